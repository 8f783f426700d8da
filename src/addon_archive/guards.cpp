/*
 * Checks paths and names of add-on files, opens them only as regular files, and writes new ones
 * under a temporary name. The path functions walk a whole path, while the ones ending in _at take
 * an open folder and a name, and so depend on no path that could change meaning. The name rules
 * build on each other: one component, then the ZIP rules, then the rules of the add-on kind. Both
 * staging functions hand the caller the name of a finished file, which the caller must then move
 * or remove; when writing fails they remove it themselves.
 */
#include "addon_archive/guards.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

#include "addon_archive/totem_pack.h"
#include "game/errors.h"
#include "game/files/files.h"
#include "game/files/paths.h"
#include "support/unicode_text.h"
#include "support/utf8.h"

namespace veltra::addon_archive {

namespace fs = std::filesystem;
using game::GameErrorKind;
using game::GameResult;

namespace {

constexpr const char* kNotPlainFile = "Требуется обычный файл без ссылки.";
// Counted in bytes, not letters: a Cyrillic letter takes two in UTF-8, so 118 of them plus ".zip"
// give exactly 240.
constexpr std::size_t kMaxAddonNameBytes = 240;

// Changes only A to Z and ignores the locale, so the bytes of multi-byte UTF-8 characters stay as
// they are.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// next_code_point moves pos forward, which is why the loop has no step of its own. A code point
// above 0xFFFF needs a surrogate pair: "a" followed by one emoji is 5 bytes but 3 units.
std::size_t utf16_units(std::string_view text) {
    std::size_t units = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        units += next_code_point(text, pos) > 0xFFFF ? 2 : 1;
    }
    return units;
}

}  // namespace

GameResult<fs::path> check_plain_path(const fs::path& path) {
    // Must run on the path as given: lexically_normal below would fold "a/../b" into "b" and hide
    // the step up.
    for (const auto& piece : path) {
        if (piece == "..") return fail(invalid("Путь содержит переход в родительскую папку."));
    }
    if (path.empty()) {
        return fail(game::io_error_to_game_error(std::make_error_code(std::errc::invalid_argument)));
    }
    // A path holding a NUL cannot be made absolute: every system call would read it only up
    // to the NUL, and so reach another file.
    if (holds_nul(path)) {
        return fail(
            game::io_error_to_game_error(std::make_error_code(std::errc::invalid_argument)));
    }
    std::error_code error;
    fs::path absolute = fs::absolute(path, error);
    if (error) return fail(game::io_error_to_game_error(error));
    absolute = absolute.lexically_normal();
    if (absolute.has_filename() == false && absolute != absolute.root_path()) {
        absolute = absolute.parent_path();  // "a/b/" names the folder a/b
    }
    // Grows by one component per round so that every existing prefix gets its own look: for /a/b/c
    // these are /a, /a/b and /a/b/c. Looking only at the full path would miss a link in the
    // middle, since the system follows those silently.
    fs::path built = absolute.root_path();
    for (auto it = absolute.begin(); it != absolute.end(); ++it) {
        // The root is already in built, so its pieces are skipped.
        if (*it == absolute.root_name() || *it == absolute.root_directory()) continue;
        built /= *it;
        auto status = platform::entry_status_no_follow(built);
        if (!status) return fail(game::io_error_to_game_error(status.error()));
        if (!*status) break;  // the rest is still to be created
        if ((*status)->is_link) {
            return fail(invalid(kLinkRefused));
        }
    }
    return absolute;
}

GameResult<platform::UniqueFd> open_regular_file(const fs::path& path) {
    auto checked = check_plain_path(path);
    if (!checked) return fail(checked.error());
    // The checked path is absolute, so the folder argument has no effect on the open.
    return open_regular_file_at(AT_FDCWD, checked->string());
}

GameResult<platform::UniqueFd> open_regular_file_at(int folder, const std::string& name) {
    // The type is known only after the open, and opening a FIFO without a writer would hang if
    // O_NONBLOCK were not set.
    auto fd = platform::open_no_follow_at(folder, name, O_RDONLY | O_NONBLOCK, 0);
    if (!fd) {
        if (platform::is_link_refused(fd.error())) return fail(invalid(kNotPlainFile));
        return fail(game::io_error_to_game_error(fd.error()));
    }
    // Asked of the descriptor, not the name, so the type belongs to the very file that is returned
    // even if the name has since been replaced.
    auto status = platform::open_file_status(fd->get());
    if (!status) return fail(game::io_error_to_game_error(status.error()));
    // Opening a folder for reading succeeds here, where a file open of it is refused: the
    // failure is the system's own for a folder given as a file.
    if (status->is_directory) {
        return fail(game::io_error_to_game_error(std::error_code(EISDIR, std::system_category())));
    }
    if (!status->is_regular_file) return fail(invalid(kNotPlainFile));
    return std::move(*fd);
}

GameResult<std::optional<platform::EntryStatus>> plain_file_metadata_at(int folder,
                                                                        const std::string& name) {
    auto status = platform::entry_status_at(folder, name);
    if (!status) return fail(game::io_error_to_game_error(status.error()));
    if (!*status) return std::optional<platform::EntryStatus>();
    // A link at the name is what the path guard's walk would have met there.
    if ((*status)->is_link) return fail(invalid(kLinkRefused));
    if (!(*status)->is_regular_file) return fail(invalid(kNotPlainFile));
    return *status;
}

GameResult<void> check_file_name_component(std::string_view name) {
    // The slash is refused here because the check that follows judges whole relative paths, in
    // which a slash is a normal separator.
    if (name.empty() || name.find('/') != std::string_view::npos || utf16_units(name) > 255) {
        return fail(invalid("Недопустимое имя файла."));
    }
    auto valid = game::validate_relative_path(name);
    if (!valid) return fail(valid.error());
    return {};
}

bool has_extension_ascii(std::string_view name, std::string_view extension) {
    // The last dot counts and extension includes its own dot: "a.b.ZIP" matches ".zip", while a
    // bare ".zip" has no stem and fails.
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    const std::string_view tail = name.substr(dot);
    if (tail.size() != extension.size()) return false;
    for (std::size_t i = 0; i < tail.size(); ++i) {
        if (ascii_lower(tail[i]) != ascii_lower(extension[i])) return false;
    }
    return true;
}

GameResult<void> check_zip_file_name(std::string_view name) {
    if (auto component = check_file_name_component(name); !component) return component;
    if (name.size() > kMaxAddonNameBytes || !has_extension_ascii(name, ".zip")) {
        return fail(invalid("Выберите файл с расширением .zip."));
    }
    return {};
}

GameResult<void> check_addon_file_name(AddonKind kind, std::string_view name) {
    if (kind != AddonKind::Mod) return check_zip_file_name(name);
    if (auto component = check_file_name_component(name); !component) return component;
    // These three refusals share one message, so the caller cannot tell which rule the name broke.
    if (name.size() > kMaxAddonNameBytes || is_auth_mod_name(name) || !has_extension_ascii(name, ".jar")) {
        return fail(invalid("Выберите допустимый JAR мода. Veltra Auth управляется лаунчером."));
    }
    return {};
}

bool is_auth_mod_name(std::string_view name) {
    std::string lower(name);
    for (char& c : lower) c = ascii_lower(c);
    // Searched anywhere in the name, so a prefix or a version suffix does not hide a match:
    // "my-Veltra-Auth-2.jar" counts.
    return lower.find("veltra-auth") != std::string::npos || lower.find("veltra_auth") != std::string::npos;
}

std::string lower_case_full(std::string_view text) {
    const std::string valid = to_valid_utf8(text);
    return unicode_lower(valid);
}

bool same_name_ignoring_case(std::string_view a, std::string_view b) {
    // Equal bytes settle the common case without building two folded copies.
    return a == b || lower_case_full(a) == lower_case_full(b);
}

// Reads from the current position of source and leaves it open. A result of limit + 1 is not a
// failure here: it means the source is too large, and the file stays in place for the caller to
// remove.
GameResult<std::uint64_t> copy_into_new_file_at(int source, int folder, const std::string& name, std::uint64_t limit) {
    auto out = platform::create_exclusive_at(folder, name);
    if (!out) return fail(game::io_error_to_game_error(out.error()));
    // Closes the new file before removing it, so a failed copy leaves neither a descriptor nor a
    // partial file.
    auto failed = [&](game::GameError error) -> GameResult<std::uint64_t> {
        out->reset();
        (void)platform::remove_file_at(folder, name);
        return fail(std::move(error));
    };
    std::array<std::uint8_t, 128 * 1024> buffer{};
    std::uint64_t copied = 0;
    while (copied <= limit) {
        // One byte past the limit is enough to prove the source too large. With limit 10 and a
        // 20-byte source, room is 11, 11 bytes are copied and the loop ends; a source of exactly
        // 10 bytes leaves room 1, and the next read returns 0.
        const std::uint64_t room = limit + 1 - copied;
        const std::size_t want = room < buffer.size() ? static_cast<std::size_t>(room) : buffer.size();
        auto got = platform::read_some(source, std::span(buffer.data(), want));
        if (!got) return failed(game::io_error_to_game_error(got.error()));
        if (*got == 0) break;
        auto written = platform::write_all(out->get(), std::string_view(reinterpret_cast<const char*>(buffer.data()), *got));
        if (!written) return failed(game::io_error_to_game_error(written.error()));
        copied += *got;
    }
    // An oversized copy is due to be thrown away, so it is not flushed.
    if (copied <= limit) {
        if (auto synced = platform::sync_file(out->get()); !synced) {
            return failed(game::io_error_to_game_error(synced.error()));
        }
    }
    return copied;
}

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    // The sizes must be compared first, because std::equal reads as many characters from b as a
    // has.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

GameResult<std::string> stage_totem_file_at(int folder) {
    auto id = game::random_id();
    if (!id) return fail(id.error());
    const std::string name = game::addon_staging_file_name(*id);
    // Exclusive creation makes a name already in use an error instead of overwriting that file.
    auto out = platform::create_exclusive_at(folder, name);
    if (!out) return fail(game::io_error_to_game_error(out.error()));
    auto written = platform::write_all(out->get(), totem_pack_bytes());
    // Flushed only after a full write; keeping both outcomes in one variable lets a single branch
    // clean up after either.
    if (written) written = platform::sync_file(out->get());
    if (!written) {
        out->reset();
        (void)platform::remove_file_at(folder, name);
        return fail(game::io_error_to_game_error(written.error()));
    }
    return name;
}

GameResult<std::string> stage_addon_copy_at(int folder, platform::UniqueFd source) {
    const platform::UniqueFd owned = std::move(source);  // closed on every path
    auto id = game::random_id();
    if (!id) return fail(id.error());
    const std::string name = game::addon_staging_file_name(*id);
    auto copied = copy_into_new_file_at(owned.get(), folder, name, kMaxAddonBytes);
    if (!copied) return fail(copied.error());
    // The copy stops at 268,435,457 bytes and reports that as success, so the size refusal and the
    // removal belong here.
    if (*copied > kMaxAddonBytes) {
        (void)platform::remove_file_at(folder, name);
        return fail(invalid("ZIP должен занимать до 256 МБ."));
    }
    return name;
}

}  // namespace veltra::addon_archive
