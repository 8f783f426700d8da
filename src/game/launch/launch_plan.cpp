/*
 * Turns a checked, installed client into the plan from which the game is started.
 * build_launch_plan runs the file check and passes the resulting profile to plan_checked_client,
 * which reads the two version documents, builds the class path, fills one placeholder table and
 * expands the documents' arguments with it. The player's placeholders stay in the plan as text, so
 * launch-plan.json is written before any player value is filled in. Each failing step returns its
 * error at once and no plan comes back. protected_classpath and escape_jvm_argfile work on
 * arguments that are already expanded.
 */
#include "game/launch/launch_plan.h"

#include <algorithm>
#include <array>
#include <set>

#include "game/diagnostics.h"
#include "game/errors.h"
#include "game/folder_names.h"
#include "game/files/json_file.h"
#include "game/files/layout.h"
#include "game/files/paths.h"
#include "game/install/launch_check.h"
#include "game/install/version_rules.h"
#include "game/launch/client_defaults.h"
#include "support/url.h"
#include "support/utf8.h"

namespace veltra::game {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view kBootstrapLauncherClass = "cpw.mods.bootstraplauncher.BootstrapLauncher";
constexpr std::string_view kLauncherName = "VeltraLauncher";
constexpr std::string_view kLauncherVersion = "0.1.9";

// The search resumes behind the inserted text, so a value that contains `from` itself is not
// expanded again and the loop ends. `from` must not be empty; the caller here passes at least
// "${}".
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The closing brace is part of the searched text, so "${classpath}" does not match inside
// "${classpath_separator}". Because the table is walked in name order, a value holding a later
// name is expanded too: "${version_name}" inside the value of "classpath" is filled,
// "${assets_root}" there is not.
std::string substitute(std::string_view argument, const PlaceholderTable& table) {
    std::string text(argument);
    for (const auto& [name, value] : table) text = replace_all(std::move(text), "${" + name + "}", value);
    return text;
}

// Empty pieces are kept: "a::b" gives "a", "" and "b", and an empty text gives one empty piece.
// The pieces are views into `text`, so they must be used before that text is changed or destroyed.
std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> pieces;
    for (std::size_t start = 0;;) {
        const auto at = text.find(separator, start);
        pieces.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return pieces;
        start = at + separator.size();
    }
}

// The components of `path` below `root`, or nothing when it is not at or below it. Both are
// compared in their normal form, so a separator at the end or a "." piece is no component.
std::optional<std::vector<fs::path>> components_below(const fs::path& root, const fs::path& path) {
    const fs::path normal_root = normal_path_form(root);
    const fs::path normal_path = normal_path_form(path);
    // Walks both paths in step, so a match needs whole components: with root /g, /g/a/b leaves "a"
    // and "b", /games is refused, and /g itself gives an empty list rather than nothing.
    auto p = normal_path.begin();
    for (const auto& component : normal_root) {
        if (p == normal_path.end() || component != *p) return std::nullopt;
        ++p;
    }
    return std::vector<fs::path>(p, normal_path.end());
}

// Whether a regular file stands at `path` below the root; a link on the way is the link
// refusal.
GameResult<bool> is_plain_file(const RootAnchor& root, const fs::path& path) {
    // Three outcomes stay apart: an error while looking is passed on, an empty status is false,
    // and so is anything that is not a regular file, such as a directory.
    auto status = root.status(path);
    if (!status) return fail(status.error());
    return *status && (*status)->is_regular_file;
}

// The ids come from profile.json: one with a ".." piece is refused, and the document is read
// from the root held open, so no link on the way can have the launch read one from outside the
// installation.
GameResult<json> read_version_document(const RootAnchor& root, const fs::path& installation, const std::string& id) {
    // The id is both folder and file name: "1.21.1" becomes "versions/1.21.1/1.21.1.json".
    auto relative = validate_relative_path("versions/" + id + "/" + id + ".json");
    if (!relative) return fail(relative.error());
    return read_json_document(root, installation / *relative, true);
}

// Appends the document's `kind` arguments, each expanded.
GameResult<void> append_arguments(const json& document, std::string_view kind, const PlaceholderTable& table,
                                  std::vector<std::string>& out) {
    // Stops at the first argument that cannot be expanded and leaves those already appended in
    // `out`, so a caller has to drop the list on failure.
    auto arguments = version_arguments(document, kind);
    if (!arguments) return fail(arguments.error());
    for (const auto& argument : *arguments) {
        auto expanded = expand_launch_template(argument, table);
        if (!expanded) return fail(expanded.error());
        out.push_back(std::move(*expanded));
    }
    return {};
}

}  // namespace

// The keys are written by hand, so a field added to LaunchPlan reaches launch-plan.json only when
// it is added here as well.
void encode_json(JsonWriter& out, const LaunchPlan& plan) {
    out.begin_object();
    out.key("java");
    encode_json(out, plan.java);
    out.key("working_directory");
    encode_json(out, plan.working_directory);
    out.key("main_class");
    encode_json(out, plan.main_class);
    out.key("jvm_arguments");
    encode_json(out, plan.jvm_arguments);
    out.key("game_arguments");
    encode_json(out, plan.game_arguments);
    out.key("classpath");
    encode_json(out, plan.classpath);
    out.key("ram_gb");
    encode_json(out, plan.ram_gb);
    out.key("veltra_session_required");
    encode_json(out, plan.veltra_session_required);
    out.end_object();
}

// A name in this list passes expand_launch_template unfilled; any other unfilled name is an error
// there. A new player placeholder therefore has to be listed here before a version document can
// use it.
bool is_player_placeholder(std::string_view name) {
    static constexpr std::array<std::string_view, 7> kNames = {
        "clientid", "auth_uuid", "auth_xuid", "user_type", "user_properties", "auth_player_name", "auth_access_token"};
    return std::find(kNames.begin(), kNames.end(), name) != kNames.end();
}

GameResult<std::string> expand_launch_template(std::string_view argument, const PlaceholderTable& table) {
    std::string text = substitute(argument, table);
    // Every "${name}" left, name one or more characters other than "}".
    for (std::size_t at = text.find("${"); at != std::string::npos; at = text.find("${", at + 1)) {
        const auto close = text.find('}', at + 2);
        // A "${" with no "}" behind it is no placeholder, and neither is any later one, so the
        // rest stays as text.
        if (close == std::string::npos) break;
        // "${}" has no name and is left as it is; the search goes on one character further.
        if (close == at + 2) continue;
        const std::string_view name = std::string_view(text).substr(at + 2, close - at - 2);
        if (!is_player_placeholder(name)) return fail(invalid("Неизвестный параметр запуска: " + std::string(name)));
        // Continues behind the brace. In "${auth_uuid}" at position 0 the brace is at 11, so the
        // next search starts at 12.
        at = close;
    }
    return text;
}

GameResult<std::string> expand_version_placeholders(std::string_view argument, const PlaceholderTable& table) {
    std::string text = substitute(argument, table);
    // Stricter than expand_launch_template: a player placeholder, "${}" and an unclosed "${" are
    // refused here too.
    if (text.find("${") != std::string::npos) return fail(invalid("Неподдерживаемый параметр версии: " + text));
    return text;
}

std::string forward_slash_path(const fs::path& path) {
    std::string text = path_to_utf8(path);
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

GameResult<std::string> relative_to_game_dir(const fs::path& root, const fs::path& game_directory,
                                             const fs::path& target) {
    // With root /g and game directory /g/game, /g/libs/a.jar becomes "../libs/a.jar". The climb
    // always goes up to the root, so a target inside the game directory comes out as "../game/x",
    // not "x".
    const auto game_rest = components_below(root, game_directory);
    const auto target_rest = components_below(root, target);
    if (!game_rest || !target_rest) return fail(invalid("Путь JVM находится вне активного игрового каталога."));
    fs::path relative;
    for (std::size_t i = 0; i < game_rest->size(); ++i) relative /= "..";
    for (const auto& part : *target_rest) relative /= part;
    return forward_slash_path(relative);
}

GameResult<void> protected_classpath(std::vector<std::string>& jvm_arguments, std::string_view first_entry) {
    const auto option = std::find_if(jvm_arguments.begin(), jvm_arguments.end(),
                                     [](const std::string& a) { return a == "--class-path" || a == "-cp"; });
    if (option == jvm_arguments.end() || option + 1 == jvm_arguments.end()) {
        return fail(invalid("Нет classpath для защищённого запуска."));
    }
    // Entries are compared as exact text, so a jar is recognised on both paths only when it is
    // spelled the same way in both.
    std::set<std::string, std::less<>> module_path;
    // The bound leaves out the last argument, which can have no value behind it.
    for (std::size_t i = 0; i + 1 < jvm_arguments.size(); ++i) {
        if (jvm_arguments[i] != "-p" && jvm_arguments[i] != "--module-path") continue;
        for (auto piece : split(jvm_arguments[i + 1], kClasspathSeparator)) module_path.emplace(piece);
    }
    // With first entry "boot.jar", class path "a.jar:b.jar" and module path "b.jar" the result is
    // "boot.jar:a.jar"; the first entry itself is not filtered. The new value is built apart
    // because the pieces still point into the old one.
    std::string value(first_entry);
    for (auto piece : split(*(option + 1), kClasspathSeparator)) {
        if (module_path.contains(piece)) continue;
        value.append(kClasspathSeparator).append(piece);
    }
    *(option + 1) = std::move(value);
    return {};
}

GameResult<std::string> require_absolute_log_config(const fs::path& path) {
    // Every byte a URL path reads another way ("\" is a separator there, "%41" is "A") is
    // encoded, so the game reads its logging configuration from this very path.
    auto url = file_url_from_path(path.native());
    // Any failure of the conversion is reported with this one message.
    if (!url) return fail(invalid("Путь конфигурации игрового журнала должен быть абсолютным."));
    return std::move(*url);
}

// Inside the quotes spaces and "#" are plain text to the Java launcher, while a backslash starts
// an escape. So a\b "c" is written as "a\\b \"c\"", and an empty argument as "", which keeps its
// place in the list. Escaped line breaks keep each argument on one line of the file.
std::string escape_jvm_argfile(std::string_view argument) {
    std::string quoted = "\"";
    for (const char c : argument) {
        switch (c) {
            case '\\': quoted += "\\\\"; break;
            case '"': quoted += "\\\""; break;
            case '\n': quoted += "\\n"; break;
            case '\r': quoted += "\\r"; break;
            default: quoted += c;
        }
    }
    quoted += '"';
    return quoted;
}

GameResult<void> write_launch_spec_json(const RootAnchor& root, const fs::path& path, const LaunchPlan& plan) {
    return write_json_file(root, path, plan);
}

GameResult<LaunchPlan> build_launch_plan(const GameFiles& files, const ProgressReporter& progress,
                                         const CancelSignal& cancel, std::uint8_t ram_gb) {
    auto profile = check_launch_files(progress, files, cancel);
    if (!profile) return fail(profile.error());
    return plan_checked_client(files.root, *profile, progress, ram_gb);
}

GameResult<LaunchPlan> plan_checked_client(const fs::path& root, const GameProfile& checked,
                                           const ProgressReporter& progress, std::uint8_t ram_gb) {
    const GameProfile* profile = &checked;
    report(progress, status_update("Подготовка параметров запуска"));
    const std::uint8_t ram = std::clamp<std::uint8_t>(ram_gb, 2, 16);
    record_diagnostic(root, "launch.parameters", json{{"ram_gb", ram}});
    // From here on paths are built from the anchor's own path, so they match the root held open.
    // `held_root` refers into the anchor and is valid only while it lives.
    auto anchor = open_root_anchor(root);
    if (!anchor) return fail(anchor.error());
    const fs::path& held_root = anchor->path();

    if (!profile->installation) return fail(invalid("Клиент не установлен."));
    const Installation& installed = *profile->installation;
    auto folder = anchor->join(profile_dir(held_root), installed.directory);
    if (!folder) return fail(folder.error());
    auto minecraft = read_version_document(*anchor, *folder, installed.minecraft);
    if (!minecraft) return fail(minecraft.error());
    auto neoforge = read_version_document(*anchor, *folder, installed.version_id);
    if (!neoforge) return fail(neoforge.error());
    // A missing key or a value that is not a string counts as a mismatch; the type is tested first
    // because get_ref throws on another type.
    const auto text_member = [&](const char* key, const std::string& expected) {
        const auto it = neoforge->find(key);
        return it != neoforge->end() && it->is_string() && it->get_ref<const std::string&>() == expected;
    };
    // Ties the document on disk to the profile before the two documents are merged: it must carry
    // the installed version id and inherit from the installed Minecraft version.
    if (!neoforge->is_object() || !text_member("inheritsFrom", installed.minecraft) ||
        !text_member("id", installed.version_id)) {
        return fail(invalid("Неверное наследование версии NeoForge."));
    }

    const fs::path libraries = *folder / "libraries";
    auto merged = merge_version_libraries(*minecraft, *neoforge);
    if (!merged) return fail(merged.error());
    auto selection = select_libraries(*merged, libraries, *anchor);
    if (!selection) return fail(selection.error());
    std::vector<fs::path> classpath;
    for (const auto& job : selection->jobs) {
        auto present = is_plain_file(*anchor, job.target);
        if (!present) return fail(present.error());
        if (!*present) return fail(invalid("В classpath отсутствует библиотека."));
        // A library selected twice keeps its first place. Order matters, since Java takes a class
        // from the first entry that has it.
        if (std::find(classpath.begin(), classpath.end(), job.target) == classpath.end()) {
            classpath.push_back(job.target);
        }
    }

    auto main_class = required_string_field(*neoforge, "mainClass");
    if (!main_class) return fail(main_class.error());
    // Only this main class is accepted; any other ends the planning before arguments are built.
    if (*main_class != kBootstrapLauncherClass) return fail(invalid("Неожиданный главный класс NeoForge."));

    const fs::path game_directory = game_dir(held_root);
    // Relative paths work because the same game directory becomes the plan's working directory
    // below. A change to one needs the same change to the other.
    const auto relative = [&](const fs::path& target) {
        return relative_to_game_dir(held_root, game_directory, target);
    };
    auto natives = relative(*folder / "natives");
    if (!natives) return fail(natives.error());
    auto library_directory = relative(libraries);
    if (!library_directory) return fail(library_directory.error());
    // The argument text gets relative entries, while plan.classpath keeps the library targets as
    // selected.
    std::string joined;
    for (const auto& entry : classpath) {
        auto text = relative(entry);
        if (!text) return fail(text.error());
        if (!joined.empty()) joined.append(kClasspathSeparator);
        joined += *text;
    }
    // The player's names are left out on purpose of this table's role: they must survive expansion
    // and be filled at launch.
    PlaceholderTable table = {
        {"natives_directory", *natives},
        {"library_directory", *library_directory},
        {"classpath_separator", std::string(kClasspathSeparator)},
        {"classpath", joined},
        {"launcher_name", std::string(kLauncherName)},
        {"launcher_version", std::string(kLauncherVersion)},
        {"version_name", installed.version_id},
        {"version_type", "release"},
        {"game_directory", forward_slash_path(game_directory)},
        {"assets_root", forward_slash_path(shared_assets_dir(held_root))},
        {"assets_index_name", installed.assets_index},
    };

    LaunchPlan plan;
    // The heap starts at 512 MB, below the smallest maximum of 2 GB that the clamp allows; a
    // request for 0 gives "-Xmx2G", one for 32 gives "-Xmx16G".
    plan.jvm_arguments = {"-Xmx" + std::to_string(ram) + "G", "-Xms512M", "-Dfile.encoding=UTF-8"};
    // Minecraft's arguments come before NeoForge's in both lists, the inherited document first.
    for (const json* document : {&*minecraft, &*neoforge}) {
        if (auto r = append_arguments(*document, "jvm", table, plan.jvm_arguments); !r) return fail(r.error());
        if (auto r = append_arguments(*document, "game", table, plan.game_arguments); !r) return fail(r.error());
    }
    if (const json::json_pointer pointer("/logging/client"); minecraft->is_object() && minecraft->contains(pointer)) {
        const json& client = minecraft->at(pointer);
        // A missing "file" becomes a JSON null, so the lookup of "id" deals with it instead of
        // at() throwing.
        const auto file = client.is_object() && client.contains("file") ? client.at("file") : json();
        auto id = required_string_field(file, "id");
        if (!id) return fail(id.error());
        auto config = anchor->join(*folder, "log_configs/" + *id);
        if (!config) return fail(config.error());
        auto url = require_absolute_log_config(*config);
        if (!url) return fail(url.error());
        // "path" joins the table only now, so "${path}" is known in the logging argument alone; in
        // the arguments expanded above it is refused as unknown.
        table.insert_or_assign("path", *url);
        auto argument = required_string_field(client, "argument");
        if (!argument) return fail(argument.error());
        auto expanded = expand_launch_template(*argument, table);
        if (!expanded) return fail(expanded.error());
        plan.jvm_arguments.push_back(std::move(*expanded));
    }

    plan.java = profile->java_override ? *profile->java_override : installed.java;
    plan.working_directory = game_directory;
    plan.main_class = *main_class;
    plan.classpath = std::move(classpath);
    plan.ram_gb = ram;
    plan.veltra_session_required = true;
    // A plan that cannot be written down is not returned either.
    if (auto written = write_launch_spec_json(*anchor, logs_dir(held_root) / "launch-plan.json", plan); !written) {
        return fail(written.error());
    }
    record_diagnostic_at(anchor->fd(), held_root, "launch.plan.ready",
                         json{{"java", path_to_utf8(plan.java)},
                              {"working_directory", path_to_utf8(plan.working_directory)},
                              {"classpath_entries", plan.classpath.size()},
                              {"main_class", plan.main_class}});
    // Comes after every step that can fail, so a refused plan does not reach the client defaults.
    ensure_client_defaults(root);
    return plan;
}

}  // namespace veltra::game
