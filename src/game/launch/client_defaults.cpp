/*
 * Completes the player's options and server list without replacing what is already chosen there.
 * ensure_client_defaults takes the lock, opens the root and runs the two passes one after the
 * other; a failure in the first does not stop the second. Each pass reads its file, builds the
 * whole new content in memory and hands it to write_if_unchanged together with the first read. A
 * pass with nothing to change returns false and writes nothing.
 */
#include "game/launch/client_defaults.h"

#include <fcntl.h>

#include <array>
#include <utility>

#include "game/diagnostics.h"
#include "game/errors.h"
#include "game/download/sources.h"
#include "game/files/files.h"
#include "game/files/json_file.h"
#include "game/files/layout.h"
#include "game/files/paths.h"
#include "game/folder_names.h"
#include "platform/fs_ops.h"
#include "support/url.h"
#include "support/utf8.h"

namespace veltra::game {
namespace fs = std::filesystem;
using nbt::Tag;
using nbt::Value;

namespace {

constexpr std::uint64_t kMaxSettingsBytes = 4'194'304;
// These names are both given to new entries and used by is_local_test_entry to recognise old ones,
// so after a rename, entries saved under the former name are no longer cleaned up.
constexpr std::string_view kOfficialServerName = "VeltraMine";
constexpr std::string_view kLocalTestServerName = "Veltra Local Test";
constexpr std::string_view kOtherServerName = "Veltra";

struct OptionDefault {
    std::string_view key;
    std::string_view value;
};
// Missing lines are appended in this order; a key already in the file is skipped whatever its
// value.
constexpr std::array<OptionDefault, 6> kOptionDefaults = {{
    {"lang", "ru_ru"},
    {"soundCategory_master", "0.5"},
    {"soundCategory_music", "0.2"},
    {"soundCategory_weather", "0.7"},
    {"renderDistance", "8"},
    {"onboardAccessibility", "false"},
}};

GameError server_list_format_error() {
    return invalid("Файл servers.dat не соответствует формату Minecraft 1.21.1.");
}

// Only the first line break decides: "a\r\nb\n" gives "\r\n", a lone "\r" gives "\r", and text
// without a break gives "\n".
std::string_view newline_of(std::string_view text) {
    const auto at = text.find_first_of("\r\n");
    if (at == std::string_view::npos) return "\n";
    if (text[at] == '\r') return text.substr(at + 1, 1) == "\n" ? "\r\n" : "\r";
    return "\n";
}

// The whole text before the first colon must equal the key, so "lang" is not found in
// "language:x". A "\r\n" pair merely yields an extra empty line, which has no colon and cannot
// match.
bool has_key(std::string_view body, std::string_view key) {
    for (std::size_t start = 0; start <= body.size();) {
        auto end = body.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = body.size();
        const std::string_view line = body.substr(start, end - start);
        if (const auto colon = line.find(':'); colon != std::string_view::npos && line.substr(0, colon) == key) {
            return true;
        }
        // After the last line `end` is body.size(), so this step goes one past it and ends the
        // loop.
        start = end + 1;
    }
    return false;
}

// The second read must find what the first found; then the output replaces the file.
GameResult<void> write_if_unchanged(const RootAnchor& root, const fs::path& path,
                                    const std::optional<std::string>& first, std::string_view output) {
    auto second = read_settings_file(root, path);
    if (!second) return fail(second.error());
    // The optionals are compared whole: absent differs from empty, so a file created or removed
    // between the two reads also stops the write.
    if (*second != first) return fail(invalid("Файл уже изменился. Настройки оставлены без изменений."));
    return write_file_atomic(root, path, output);
}



// Null covers both a missing key and a value of another type. The pointer leads into the entry, so
// use it before that entry is changed.
const std::string* string_member(const Value& entry, std::string_view key) {
    const Value* value = entry.find(key);
    return value && value->tag == Tag::String ? &value->bytes : nullptr;
}

// An entry without a string "ip", or with one that does not parse, has no address and so matches
// neither the configured server nor a local test entry.
std::optional<ServerAddress> entry_address(const Value& entry) {
    const std::string* ip = string_member(entry, "ip");
    if (!ip) return std::nullopt;
    return parse_server_address(trim_unicode_space(*ip));
}

// Only a byte tag with a non-zero value hides an entry; a missing "hidden" or one of another type
// counts as shown.
bool shown(const Value& entry) {
    const Value* hidden = entry.find("hidden");
    return !hidden || hidden->tag != Tag::Byte || hidden->bits == 0;
}

std::string_view server_name(const GameAuthConfig& config) {
    if (config.server_id == "veltramine") return kOfficialServerName;
    if (config.server_id == "veltra-working-local-test") return kLocalTestServerName;
    return kOtherServerName;
}

const char* outcome(const GameResult<bool>& result) {
    if (!result) return "unavailable_or_invalid";
    return *result ? "updated" : "preserved";
}

}  // namespace

std::optional<ServerAddress> parse_server_address(std::string_view address) {
    // Rejected before the URL is built, so "host/" fails just as "host/x" does.
    if (address.find('/') != std::string_view::npos) return std::nullopt;
    const auto url = parse_url("minecraft://" + std::string(address));
    if (!url || url->has_user || url->has_password || url->has_query || url->has_fragment || !url->path.empty()) {
        return std::nullopt;
    }
    // Trailing dots are dropped so that "example.org." and "example.org:25565" both become host
    // "example.org" with port 25565 and compare equal.
    std::string host = url->host;
    while (!host.empty() && host.back() == '.') host.pop_back();
    // The opaque host once more as the host of a special URL, in its normalised form.
    const auto normal = Url::parse_host(host);
    if (!normal) return std::nullopt;
    return ServerAddress{*normal, url->port.value_or(25565)};
}

// Compares parsed addresses rather than text, so a differently written "ip" still matches and no
// second entry is added for the same server.
bool is_configured_server_entry(const ServerAddress& configured, const Value& entry) {
    const auto address = entry_address(entry);
    return address && *address == configured;
}

// Both the name and the loopback address are required: a player's own localhost entry under
// another name is kept, and so is a "Veltra" entry with a remote address.
bool is_local_test_entry(const Value& entry) {
    const std::string* name = string_member(entry, "name");
    if (!name || (*name != kLocalTestServerName && *name != kOfficialServerName && *name != kOtherServerName)) {
        return false;
    }
    const auto address = entry_address(entry);
    return address && is_loopback_host(address->host);
}

void append_setting_line(std::string& output, std::string_view key, std::string_view value,
                         std::string_view newline) {
    // Without this, adding "lang" to "a:1" would give "a:1lang:ru_ru" and spoil both settings.
    // Empty output gets no leading break.
    if (!output.empty() && output.back() != '\r' && output.back() != '\n') output += newline;
    output.append(key).append(":").append(value).append(newline);
}

GameResult<std::optional<std::string>> read_settings_file(const RootAnchor& root, const fs::path& path) {
    auto found = root.find(path);
    if (!found) return fail(found.error());
    if (!*found) return std::optional<std::string>();
    // Opened without blocking so that a FIFO under this name cannot hang the launcher; the status
    // check on the open file then rejects it.
    auto file = platform::open_no_follow_at((*found)->folder.get(), (*found)->name, O_RDONLY | O_NONBLOCK);
    if (!file) {
        if (platform::is_not_found(file.error())) return std::optional<std::string>();
        // The lookup and the open can each meet a link; this gives both the same refusal.
        if (platform::is_link_refused(file.error())) return fail(link_in_managed_folder_error());
        return fail(io_error_to_game_error(file.error()));
    }
    auto status = platform::open_file_status(file->get());
    if (!status) return fail(io_error_to_game_error(status.error()));
    if (!status->is_regular_file || status->size > kMaxSettingsBytes) {
        return fail(invalid("Недопустимый файл настроек Minecraft."));
    }
    // The size checked above can grow during the read, so the read has its own cap.
    auto bytes = read_capped(file->get(), kMaxSettingsBytes);
    if (!bytes) return fail(io_error_to_game_error(bytes.error()));
    if (!*bytes) return fail(invalid("Слишком большой файл настроек Minecraft."));
    return std::move(*bytes);
}

GameResult<bool> ensure_options_defaults(const RootAnchor& root, const fs::path& game_directory,
                                         std::string_view file_name) {
    auto path = root.join(game_directory, file_name);
    if (!path) return fail(path.error());
    auto first = read_settings_file(root, *path);
    if (!first) return fail(first.error());
    const std::string text = first->value_or("");
    // Checked before anything is appended, so a file in another encoding is left as it is.
    if (!is_valid_utf8(text)) return fail(invalid("Файл options.txt должен быть в UTF-8."));
    std::string_view body = text;
    // The byte order mark is skipped for the key search only, as it would otherwise become part of
    // the first key and hide it. `text` keeps it, so it is written back.
    if (body.size() > 2 && body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
    const std::string_view newline = newline_of(text);

    // Created at the first missing key; if it stays empty, every default was present and no write
    // is needed.
    std::optional<std::string> output;
    for (const auto& option : kOptionDefaults) {
        if (has_key(body, option.key)) continue;
        if (!output) {
            output = text;
            // The version line goes only into a file that is absent, empty or just a byte order
            // mark; existing content is not given one.
            if (body.empty()) output->append("version:3955").append(newline);
        }
        append_setting_line(*output, option.key, option.value, newline);
    }
    if (!output) return false;
    if (auto written = write_if_unchanged(root, *path, *first, *output); !written) return fail(written.error());
    return true;
}

GameResult<bool> update_server_list(const RootAnchor& root, const fs::path& game_directory, std::string_view file_name,
                                    const GameAuthConfig& config) {
    auto path = root.join(game_directory, file_name);
    if (!path) return fail(path.error());
    auto first = read_settings_file(root, *path);
    if (!first) return fail(first.error());
    nbt::Root document;
    // Tests for presence, not content: an existing empty file still goes to the parser, while an
    // absent one starts from a new document.
    if (*first) {
        auto parsed = nbt::read_root(**first);
        if (!parsed) return fail(server_list_format_error());
        document = std::move(*parsed);
    }
    if (!document.compound.find("servers")) document.compound.set("servers", Value::list(Tag::Compound));
    Value& servers = *document.compound.find("servers");
    if (servers.tag != Tag::List) return fail(server_list_format_error());
    // An empty NBT list may carry End as its element type; it is replaced so that a compound can
    // be added.
    if (servers.element == Tag::End) {
        servers = Value::list(Tag::Compound);
    } else if (servers.element != Tag::Compound) {
        return fail(server_list_format_error());
    }
    const auto configured = parse_server_address(config.address);
    if (!configured) return fail(server_list_format_error());

    const bool official = is_official_server(config);
    auto& entries = servers.items;
    const std::size_t count = entries.size();
    // Must come before `found` is set, because erasing shifts the entries and would leave that
    // pointer on the wrong one. Other servers' configurations keep these entries.
    if (official) std::erase_if(entries, [](const Value& entry) { return is_local_test_entry(entry); });
    const bool removed = entries.size() != count;

    // A shown match wins over a hidden one: with a hidden match at index 0 and a shown one at 2,
    // entry 2 is used and entry 0 stays hidden. The second loop runs only when every match is
    // hidden.
    Value* found = nullptr;
    for (auto& entry : entries) {
        if (is_configured_server_entry(*configured, entry) && shown(entry)) {
            found = &entry;
            break;
        }
    }
    if (!found) {
        for (auto& entry : entries) {
            if (is_configured_server_entry(*configured, entry)) {
                found = &entry;
                break;
            }
        }
    }
    if (found) {
        const bool hidden = !shown(*found);
        const std::string* name = string_member(*found, "name");
        const std::string* ip = string_member(*found, "ip");
        // All comparisons are finished before the first set(), since `name` and `ip` point into
        // the entry about to change. For a server that is not official, the player's own name and
        // address text stay.
        const bool fix_name = official && (!name || *name != kOfficialServerName);
        const bool fix_address = official && (!ip || *ip != config.address);
        if (hidden) found->set("hidden", Value::byte(0));
        if (fix_name) found->set("name", Value::string(kOfficialServerName));
        if (fix_address) found->set("ip", Value::string(config.address));
        // Removed leftovers count as a change too, so the list is written even when the entry
        // itself was already right.
        if (!hidden && !fix_name && !fix_address && !removed) return false;
    } else {
        Value entry = Value::compound();
        entry.set("name", Value::string(server_name(config)));
        entry.set("ip", Value::string(config.address));
        entry.set("hidden", Value::byte(0));
        // A new entry goes to the end, leaving the player's order intact.
        entries.push_back(std::move(entry));
    }
    auto bytes = nbt::write_root(document);
    if (!bytes) return fail(server_list_format_error());
    if (auto written = write_if_unchanged(root, *path, *first, *bytes); !written) return fail(written.error());
    return true;
}

void ensure_client_defaults(const fs::path& root) {
    auto lock = lock_game_files(root);
    // Without the lock neither file is touched; only the kind of the error is logged.
    if (!lock) {
        record_diagnostic(root, "client_defaults.skipped",
                          nlohmann::json{{"reason", std::string(kind_name(lock.error().kind))}});
        return;
    }
    // Once the lock is taken, both files are reached from the root held open.
    auto anchor = open_root_anchor(root);
    // Gives each pass the root's own error when the root could not be opened, so the log still
    // gets an outcome for it.
    const auto unreachable = [&]() -> GameResult<bool> { return fail(anchor.error()); };
    const fs::path game_directory = game_dir(anchor ? anchor->path() : root);
    const auto options = anchor ? ensure_options_defaults(*anchor, game_directory, "options.txt") : unreachable();
    // Stays in the log when no server configuration loads; the options pass has already run by
    // then.
    std::string servers = "server_not_configured";
    if (auto config = load_game_auth_config()) {
        servers = outcome(anchor ? update_server_list(*anchor, game_directory, "servers.dat", *config) : unreachable());
    }
    const nlohmann::json fields{{"options", outcome(options)}, {"servers", servers}};
    // Once the root is held open the record goes through it; the path form is the fallback when
    // opening failed.
    if (anchor) {
        record_diagnostic_at(anchor->fd(), anchor->path(), "client_defaults.checked", fields);
    } else {
        record_diagnostic(root, "client_defaults.checked", fields);
    }
}

}  // namespace veltra::game
