/*
 * Chooses a NeoForge build from the repository's version list and turns an installer's JSON into
 * concrete paths and arguments. newest_neoforge_version scans the metadata text and keeps the
 * highest build number. installer_data_variables builds a table of names and values, which
 * expand_processor_argument puts into processor arguments and from which mojang_mappings_job takes
 * its target. The staging folder and the installer jar must exist before that table can be built.
 * No state is kept between calls, so whatever a step needs is passed in.
 */
#include "game/install/neoforge.h"

#include <system_error>

#include "game/errors.h"
#include "game/download/metadata.h"
#include "game/files/paths.h"
#include "game/install/version_rules.h"
#include "game/files/zip_archive.h"
#include "support/decimal.h"
#include "support/json_record.h"
#include "support/unicode_text.h"
#include "support/utf8.h"

namespace veltra::game {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

/// The line whose builds are stable versions: "21.1." and the build number.
constexpr std::string_view kStableLine = "21.1.";

// The final path of the existing `path` below `root`, whose own path is the system's final one:
// the same path once the look from the root finds it there, reached without a link.
GameResult<fs::path> resolve_existing(const RootAnchor& root, const fs::path& path) {
    auto status = root.status(path);
    if (!status) return fail(status.error());
    // The look succeeded but found nothing; this is turned into the ordinary "no such file" error
    // so that callers see one kind of failure for a missing path.
    if (!*status) return fail(io_error_to_game_error(std::make_error_code(std::errc::no_such_file_or_directory)));
    if ((*status)->is_link) return fail(link_in_managed_folder_error());
    return fs::path(strip_verbatim_prefix(normal_path_form(path)));
}

// Removes every apostrophe at both ends, not just one pair: "''a'b'" becomes "a'b". A value made
// of apostrophes alone becomes empty, since the second scan stops at `begin`.
std::string strip_apostrophes(std::string value) {
    std::size_t begin = 0;
    std::size_t end = value.size();
    while (begin < end && value[begin] == '\'') ++begin;
    while (end > begin && value[end - 1] == '\'') --end;
    return value.substr(begin, end - begin);
}

// The length test keeps a lone "[" from counting as both ends. "[]" does count and yields an empty
// coordinate.
bool is_bracketed(std::string_view text) {
    return text.size() >= 2 && text.front() == '[' && text.back() == ']';
}

// Replaces every `needle` in `text` by `value`; false, with `text` unchanged, once the
// result would grow past `max_size`.
bool replace_all(std::string& text, const std::string& needle, const std::string& value,
                 std::size_t max_size = std::string::npos) {
    // The result grows in a second string, so `text` is intact if the limit is hit. Inserted
    // values are not searched again in the same call: replacing "{X}" by "{X}{X}" in "a{X}b" gives
    // "a{X}{X}b" and stops. `needle` must not be empty, or the search would not advance.
    std::string out;
    std::size_t from = 0;
    while (true) {
        const auto at = text.find(needle, from);
        if (at == std::string::npos) break;
        // Tested before anything is appended: with a limit of 10, 4 characters already written, 3
        // before the match and a value of 4 make 11, which is refused.
        if (out.size() + (at - from) + value.size() > max_size) return false;
        out.append(text, from, at - from);
        out.append(value);
        from = at + needle.size();
    }
    // Zero means that nothing matched, as even a match at position 0 moves `from` past the needle.
    // Unchanged text is accepted whatever its length.
    if (from == 0) return true;
    if (out.size() + (text.size() - from) > max_size) return false;
    out.append(text, from, std::string::npos);
    text = std::move(out);
    return true;
}

// Accepts ASCII letters, "_" and "$" anywhere, and digits and dots after the first character.
// Spaces, slashes and an empty name are refused.
bool valid_class_name(std::string_view name) {
    auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '$'; };
    if (name.empty() || !letter(name.front())) return false;
    for (char c : name.substr(1)) {
        if (!letter(c) && !(c >= '0' && c <= '9') && c != '.') return false;
    }
    return true;
}

}  // namespace

// Expects the coordinate without its square brackets; callers cut them off first. Joining through
// the anchor lets a refused path come back as an error.
GameResult<fs::path> maven_library_path(const RootAnchor& root, const fs::path& libraries,
                                        std::string_view coordinate) {
    auto relative = maven_coordinate_to_path(coordinate);
    if (!relative) return fail(relative.error());
    return root.join(libraries, *relative);
}

// Leaves a relative path to join below a folder: "//data/a.bin" becomes "data/a.bin", and text of
// slashes alone becomes empty.
std::string without_leading_slashes(std::string_view text) {
    const auto first = text.find_first_not_of('/');
    return first == std::string_view::npos ? std::string() : std::string(text.substr(first));
}

bool is_stable_version(std::string_view version) {
    // The prefix alone is not a version: "21.1." has no build number and is refused.
    if (version.size() <= kStableLine.size() || !version.starts_with(kStableLine)) return false;
    // Decimal digits of every script count, as a regular expression's \d admits them; the
    // repository has no installer for such a build, so its address is what refuses it.
    for (std::size_t pos = kStableLine.size(); pos < version.size();) {
        if (!is_unicode_decimal_digit(next_code_point(version, pos))) return false;
    }
    return true;
}

// Returns a view into `text`, so the text must outlive the result. `from` is the caller's cursor:
// pass it back unchanged to get the next version; once there are no more, it stands at the end of
// the text.
std::optional<std::string_view> next_stable_version(std::string_view text, std::size_t& from) {
    // By hand rather than with a regular expression: the library's engine recurses once per
    // digit, and a list within its size cap may hold a build number of millions of digits.
    constexpr std::string_view open = "<version>";
    constexpr std::string_view close = "</version>";
    const std::string start = std::string(open) + std::string(kStableLine);
    while (from < text.size()) {
        const auto at = text.find(start, from);
        if (at == std::string_view::npos) break;
        const auto version = at + open.size();
        const auto digits = version + kStableLine.size();
        auto end = digits;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
        // No element can begin inside the digits: the search goes on where they end.
        from = end;
        // The closing tag must follow the digits directly. "<version>21.1.95</version>" yields
        // "21.1.95", while "<version>21.1.95-beta</version>" is passed over, as is an element with
        // no digits.
        if (end == digits || text.substr(end, close.size()) != close) continue;
        from = end + close.size();
        return text.substr(version, end - version);
    }
    from = text.size();
    return std::nullopt;
}

// `version` must be at least as long as the "21.1." prefix, because substr throws for a start
// beyond the end. A build number that does not fit in 32 bits gives no candidate.
std::optional<NeoForgeCandidate> parse_neoforge_candidate(std::string_view version) {
    const auto build = parse_decimal<std::uint32_t>(version.substr(kStableLine.size()));
    if (!build) return std::nullopt;
    return NeoForgeCandidate{*build, std::string(version)};
}

// `best` carries the winner of text scanned earlier, so a scan can be continued from `from`
// instead of starting over. With no usable version in the rest, it comes back as it was.
std::optional<NeoForgeCandidate> select_latest_candidate(std::optional<NeoForgeCandidate> best,
                                                         std::string_view text, std::size_t from) {
    while (auto version = next_stable_version(text, from)) {
        auto candidate = parse_neoforge_candidate(*version);
        if (!candidate) continue;
        // Builds are compared as numbers, so 21.1.100 beats 21.1.99, which text order would
        // reverse. Of two equal builds the later one in the text wins.
        if (!best || candidate->build >= best->build) best = std::move(candidate);
    }
    return best;
}

GameResult<std::string> newest_neoforge_version(std::string_view metadata) {
    if (!is_valid_utf8(metadata)) {
        return fail(game_error(GameErrorKind::Invalid, "Некорректные метаданные NeoForge."));
    }
    auto best = select_latest_candidate(std::nullopt, metadata, 0);
    if (!best) return fail(game_error(GameErrorKind::Invalid, "Не найдена стабильная NeoForge для1.21.1."));
    return best->version;
}

// The size cap is given both to the unpacking and to the parser, so an oversized entry is refused
// before it is parsed.
GameResult<json> read_install_profile(const RootAnchor& root, const fs::path& jar, std::string_view entry) {
    auto archive = ZipArchive::open(root, jar);
    if (!archive) return fail(archive.error());
    auto bytes = archive->read_entry(
        entry, kMaxInstallerJsonBytes,
        game_error(GameErrorKind::Invalid, "Слишком большие метаданные установщика."));
    if (!bytes) return fail(bytes.error());
    JsonReadOptions options;
    options.max_bytes = kMaxInstallerJsonBytes;
    auto parsed = parse_json_value(*bytes, options);
    if (!parsed) return fail(invalid_metadata_error(parsed.error().description));
    return std::move(*parsed);
}

// Starts with fixed names and then adds the installer's own `data` entries, of which the "client"
// value is used. A `data` entry with the same name as a fixed one replaces it.
GameResult<InstallerVariables> installer_data_variables(const NeoForgeInstaller& installer, const RootAnchor& root,
                                                        const fs::path& staging) {
    // Processors receive these paths as plain text, so the existing staging folder and jar are
    // looked up and brought to their final form first; either one missing ends the function.
    auto resolved_root = resolve_existing(root, staging);
    if (!resolved_root) return fail(resolved_root.error());
    const fs::path libraries = *resolved_root / "libraries";
    auto resolved_jar = resolve_existing(root, installer.installer_path);
    if (!resolved_jar) return fail(resolved_jar.error());

    InstallerVariables variables;
    variables["ROOT"] = path_to_utf8(*resolved_root);
    variables["INSTALLER"] = path_to_utf8(*resolved_jar);
    variables["LIBRARY_DIR"] = path_to_utf8(libraries);
    variables["SIDE"] = "client";
    variables["MINECRAFT_VERSION"] = "1.21.1";
    variables["MINECRAFT_JAR"] = path_to_utf8(*resolved_root) + "/versions/1.21.1/1.21.1.jar";

    const auto& profile = installer.install_profile;
    const json* data = nullptr;
    if (profile.is_object()) {
        auto it = profile.find("data");
        if (it != profile.end() && it->is_object()) data = &*it;
    }
    if (!data) return fail(game_error(GameErrorKind::Invalid, "Нет данных клиентского установщика."));

    // The sorted order makes the outcome repeatable: if several entries are bad, the first by name
    // decides the error.
    std::map<std::string, const json*> entries;  // by name in byte order
    for (auto it = data->begin(); it != data->end(); ++it) entries[it.key()] = &it.value();
    for (const auto& [name, entry] : entries) {
        const json* client = nullptr;
        if (entry->is_object()) {
            auto it = entry->find("client");
            if (it != entry->end()) client = &*it;
        }
        if (!client || !client->is_string()) {
            return fail(game_error(GameErrorKind::Invalid, "Нет клиентской переменной установщика."));
        }
        const auto value = client->get<std::string>();
        // The value's first character picks its meaning. "/data/a.bin" becomes a path below
        // staging's processor-data folder, a bracketed Maven coordinate becomes a path below
        // libraries, and anything else, such as "'abc'", is kept as text without its outer
        // apostrophes.
        if (!value.empty() && value.front() == '/') {
            auto path = root.join(*resolved_root / "processor-data", without_leading_slashes(value));
            if (!path) return fail(path.error());
            variables[name] = path_to_utf8(*path);
        } else if (is_bracketed(value)) {
            auto path = maven_library_path(root, libraries, std::string_view(value).substr(1, value.size() - 2));
            if (!path) return fail(path.error());
            variables[name] = path_to_utf8(*path);
        } else {
            variables[name] = strip_apostrophes(value);
        }
    }
    return variables;
}

// A fully bracketed argument is a library coordinate and gets no variable replacement. Other
// arguments have each "{NAME}" replaced, and the caller gets an error if a brace is left over.
GameResult<std::string> expand_processor_argument(std::string_view argument, const InstallerVariables& variables,
                                                  const RootAnchor& root, const fs::path& libraries) {
    if (is_bracketed(argument)) {
        auto path = maven_library_path(root, libraries, argument.substr(1, argument.size() - 2));
        if (!path) return fail(path.error());
        return path_to_utf8(*path);
    }
    const auto unknown = [](std::string_view text) {
        return game_error(GameErrorKind::Invalid, "Неизвестная переменная установщика: " + std::string(text));
    };
    std::string text(argument);
    // Values may themselves contain "{NAME}", hence the repeated passes. The count of 8 and the
    // size limit bound values that refer to themselves: if X is "{X}{X}", each pass doubles the
    // text until a limit ends it, and the remaining brace makes it an error.
    for (int pass = 0; pass < 8; ++pass) {
        const std::string before = text;
        for (const auto& [name, value] : variables) {
            if (!replace_all(text, "{" + name + "}", value, kMaxExpandedArgumentBytes)) {
                return fail(unknown(stored_error_text(text)));
            }
        }
        // A pass that changes nothing means that later ones would not either. With X set to "{X}"
        // this stops after the first pass.
        if (text == before) break;
    }
    // Catches unknown names as well as nesting deeper than the passes could resolve. A literal "{"
    // in an argument is refused too, since it cannot be told from a variable.
    if (text.find('{') != std::string::npos) return fail(unknown(text));
    return text;
}

GameError invalid_processor_argument_error() {
    return game_error(GameErrorKind::Invalid, "Некорректный аргумент процессора.");
}

// Each JSON string becomes exactly one argument, in the same order and without splitting at
// spaces. One bad element fails the whole list, while an empty array gives an empty list.
GameResult<std::vector<std::string>> collect_processor_arguments(const json& arguments,
                                                                 const InstallerVariables& variables,
                                                                 const RootAnchor& root, const fs::path& libraries) {
    std::vector<std::string> out;
    if (!arguments.is_array()) return fail(invalid_processor_argument_error());
    for (const auto& element : arguments) {
        if (!element.is_string()) return fail(invalid_processor_argument_error());
        auto expanded = expand_processor_argument(element.get_ref<const std::string&>(), variables, root, libraries);
        if (!expanded) return fail(expanded.error());
        out.push_back(std::move(*expanded));
    }
    return out;
}

// Without `sides` a processor runs everywhere, so it counts as a client one; a value that is no
// object is likewise not filtered out here. `sides` that is no array, or that does not list
// "client", excludes the processor.
bool is_client_processor(const json& processor) {
    if (!processor.is_object()) return true;
    auto it = processor.find("sides");
    if (it == processor.end()) return true;
    if (!it->is_array()) return false;
    for (const auto& side : *it) {
        if (side.is_string() && side.get_ref<const std::string&>() == "client") return true;
    }
    return false;
}

GameResult<std::string> manifest_main_class(std::string_view manifest) {
    std::string text(manifest);
    // Manifest lines are wrapped by a line break and one space, so "Main-Class: a.b.Ma", CR LF, "
    // in" must be joined to "a.b.Main" before the line search. CR LF goes first: removing LF and
    // space first would leave the CR inside the name.
    replace_all(text, "\r\n ", "");
    replace_all(text, "\n ", "");
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        constexpr std::string_view key = "Main-Class:";
        // The key is matched with its exact case at the start of a line. The first match decides,
        // so an invalid class name there is an error and later lines are not tried.
        if (line.substr(0, key.size()) == key) {
            const auto value = trim_unicode_space(line.substr(key.size()));
            if (!valid_class_name(value)) {
                return fail(game_error(GameErrorKind::Invalid, "Некорректный Main-Class процессора."));
            }
            return std::string(value);
        }
        // The last line may lack a line break; it has been examined by now, so the search ends
        // here.
        if (end == text.size()) break;
        start = end + 1;
    }
    return fail(game_error(GameErrorKind::Invalid, "У процессора не задан Main-Class."));
}

GameResult<std::string> read_processor_main_class(const RootAnchor& root, const fs::path& jar) {
    auto archive = ZipArchive::open(root, jar);
    if (!archive) return fail(archive.error());
    // Reads at most kMaxManifestBytes from the start of the entry, so a Main-Class line beyond
    // that is not seen.
    auto manifest = archive->read_entry_prefix("META-INF/MANIFEST.MF", kMaxManifestBytes);
    if (!manifest) return fail(manifest.error());
    if (!is_valid_utf8(*manifest)) {
        return fail(io_error_to_game_error(std::make_error_code(std::errc::illegal_byte_sequence)));
    }
    return manifest_main_class(*manifest);
}

// Combines two sources: the installer's variables say where the mappings go, and the Minecraft
// document says what to download. Both must be present, or no job is made.
GameResult<DownloadJob> mojang_mappings_job(const NeoForgeInstaller& installer, const RootAnchor& root,
                                            const fs::path& staging, const json& minecraft_document) {
    auto variables = installer_data_variables(installer, root, staging);
    if (!variables) return fail(variables.error());
    const auto mojmaps = variables->find("MOJMAPS");
    if (mojmaps == variables->end()) {
        return fail(game_error(GameErrorKind::Invalid, "Не задан путь Mojang mappings."));
    }
    json record;  // null unless both levels exist
    if (minecraft_document.is_object()) {
        auto downloads = minecraft_document.find("downloads");
        if (downloads != minecraft_document.end() && downloads->is_object()) {
            auto mappings = downloads->find("client_mappings");
            if (mappings != downloads->end()) record = *mappings;
        }
    }
    auto artifact = library_artifact(record);
    if (!artifact) return fail(artifact.error());
    // The MOJMAPS value is used as it stands in the table, without the replacement of "{NAME}"
    // that processor arguments go through.
    DownloadJob job = artifact_job(*artifact, fs::path(mojmaps->second));
    // The job keeps this pointer, so `root` must stay open until the download is done.
    job.root = &root;
    return job;
}

}  // namespace veltra::game
