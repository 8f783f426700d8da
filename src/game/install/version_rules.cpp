/*
 * Turns the parsed JSON of a version document into what this Linux machine needs: download jobs,
 * native archives and launch arguments. Libraries and conditional arguments pass through the same
 * rule evaluation, which compares their `os` and `features` conditions with fixed platform names,
 * the kernel release and a feature set in which everything is off. Two documents can be combined
 * with `merge_version_libraries`, whose array has the form `select_libraries` takes. The first
 * malformed entry that is actually used ends the call with an error, so no partial selection is
 * returned.
 */
#include "game/install/version_rules.h"

#include <sys/utsname.h>

#include <algorithm>
#include <map>
#include <regex>

#include "game/errors.h"
#include "game/files/paths.h"

namespace veltra::game {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view kOsName = "linux";
constexpr std::string_view kArch = "amd64";
constexpr std::string_view kNativesMarker = ":natives-linux";

// The kernel release, such as "6.8.0-45-generic", or an empty text when `uname` fails.
std::string os_version() {
    struct utsname names {};
    if (uname(&names) != 0) return {};
    return names.release;
}

// Every condition present must hold. A missing or non-string field sets no condition, and neither
// does an `os` that is not an object. `name` is compared literally, while `arch` and `version` are
// patterns that must cover the whole text: "x86" does not match "amd64".
bool os_matches(const json& os) {
    if (!os.is_object()) return true;
    if (auto it = os.find("name"); it != os.end() && it->is_string() && it->get_ref<const std::string&>() != kOsName) {
        return false;
    }
    if (auto it = os.find("arch"); it != os.end() && it->is_string() &&
        !regex_full_match(it->get_ref<const std::string&>(), kArch)) {
        return false;
    }
    if (auto it = os.find("version"); it != os.end() && it->is_string() &&
        !regex_full_match(it->get_ref<const std::string&>(), os_version())) {
        return false;
    }
    return true;
}

// Treats every optional feature as switched off: {"is_demo_user": true} does not match,
// {"is_demo_user": false} does. A value that is not a boolean cannot be satisfied either.
bool features_match(const json& features) {
    if (!features.is_object()) return true;
    for (const auto& [name, value] : features.items()) {
        if (!value.is_boolean() || value.get<bool>()) return false;
    }
    return true;
}

// By the whole key: a classifier from the document may hold a NUL, and must not find the member
// its text before the NUL names.
const json* member(const json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    auto it = value.find(std::string(key));
    return it == value.end() ? nullptr : &*it;
}

}  // namespace

// A value that is not an object, a missing key and a non-string member all give the same error. An
// empty string is accepted, so callers that need content must check for it.
GameResult<std::string> required_string_field(const json& value, std::string_view key) {
    if (value.is_object()) {
        auto it = value.find(std::string(key));
        if (it != value.end() && it->is_string()) return it->get<std::string>();
    }
    return fail(game_error(GameErrorKind::Invalid, "В метаданных нет поля " + std::string(key) + "."));
}

GameResult<Artifact> library_artifact(const json& value) {
    auto artifact = parse_artifact(value);
    if (!artifact) return fail(artifact.error());
    // The digest is checked before a target path or job is made from the artifact, so a refused
    // one fails the selection and not a later download.
    if (auto check = validate_checksum(Checksum{ChecksumAlgorithm::Sha1, artifact->sha1}); !check) {
        return fail(check.error());
    }
    return artifact;
}

// Leaves `job.root` unset; `select_libraries` fills it in for its own jobs.
DownloadJob artifact_job(const Artifact& artifact, fs::path target) {
    DownloadJob job;
    job.url = artifact.url;
    job.target = std::move(target);
    job.size = artifact.size;
    job.checksum = Checksum{ChecksumAlgorithm::Sha1, artifact.sha1};
    return job;
}

// A pattern over 511 bytes or one that does not compile counts as no match. In `os_matches` this
// makes the rule not apply, whether it would allow or disallow.
bool regex_full_match(std::string_view pattern, std::string_view subject) {
    if (pattern.size() > 511) return false;
    try {
        const std::regex compiled("^(?:" + std::string(pattern) + ")$");
        return std::regex_match(std::string(subject), compiled);
    } catch (const std::regex_error&) {
        return false;
    }
}

// The last applicable rule decides, starting from "not allowed". With [allow, disallow on "osx"]
// the first rule sets true and the second is skipped on Linux, so the result is true; had the
// second named "linux", it would be false. No rules at all means allowed, but an empty or
// non-array `rules` means refused.
bool library_rules_allow(const json* rules) {
    if (!rules) return true;
    if (!rules->is_array() || rules->empty()) return false;
    bool allowed = false;
    for (const auto& rule : *rules) {
        if (!rule.is_object()) {
            // A malformed rule withdraws what earlier rules allowed; a later valid rule can still
            // allow again.
            allowed = false;
            continue;
        }
        const auto* os = member(rule, "os");
        const auto* features = member(rule, "features");
        if ((os && !os_matches(*os)) || (features && !features_match(*features))) continue;
        const auto* action = member(rule, "action");
        allowed = action && action->is_string() && action->get_ref<const std::string&>() == "allow";
    }
    return allowed;
}

void sort_native_archives(std::vector<fs::path>& archives) {
    std::sort(archives.begin(), archives.end());
    // `unique` drops adjacent equals only, so the sort above has to come first.
    archives.erase(std::unique(archives.begin(), archives.end()), archives.end());
}

GameResult<LibrarySelection> select_libraries(const json& library_list, const fs::path& libraries,
                                              const RootAnchor& root) {
    const auto target_of = [&](std::string_view relative) { return root.join(libraries, relative); };
    const auto job_of = [&](const Artifact& artifact, fs::path target) {
        DownloadJob job = artifact_job(artifact, std::move(target));
        // The job keeps a pointer to the caller's anchor, so `root` must outlive the returned
        // selection's jobs.
        job.root = &root;
        return job;
    };
    LibrarySelection selection;
    if (!library_list.is_array()) return fail(game_error(GameErrorKind::Invalid, "Не найден список библиотек."));
    for (const auto& library : library_list) {
        // Rules come first, so an excluded library is not checked for a name, path or digest.
        if (!library_rules_allow(member(library, "rules"))) continue;
        auto name = required_string_field(library, "name");
        if (!name) return fail(name.error());
        const bool native = name->find(kNativesMarker) != std::string::npos;

        const auto* downloads = member(library, "downloads");
        if (const auto* artifact_value = downloads ? member(*downloads, "artifact") : nullptr) {
            auto artifact = library_artifact(*artifact_value);
            if (!artifact) return fail(artifact.error());
            std::string relative = artifact->path.value_or("");
            // Without a path of its own, the artifact is placed where its Maven coordinate puts
            // it.
            if (relative.empty()) {
                auto converted = maven_coordinate_to_path(*name);
                if (!converted) return fail(converted.error());
                relative = std::move(*converted);
            }
            auto full = target_of(relative);
            if (!full) return fail(full.error());
            // An artifact with an empty URL gets no job, but its path is still checked and, for a
            // native library, still listed.
            if (!artifact->url.empty()) selection.jobs.push_back(job_of(*artifact, *full));
            if (native) selection.natives.push_back(*full);
        }

        // The other way to declare natives: a map from OS name to a key in
        // `downloads.classifiers`. One library can add both its main artifact and this archive.
        const auto* natives = member(library, "natives");
        const auto* classifier_value = natives ? member(*natives, kOsName) : nullptr;
        if (classifier_value && classifier_value->is_string()) {
            std::string classifier = classifier_value->get<std::string>();
            for (auto at = classifier.find("${arch}"); at != std::string::npos; at = classifier.find("${arch}", at)) {
                classifier.replace(at, 7, "64");
                // Continues after the inserted "64": "natives-linux-${arch}" becomes
                // "natives-linux-64".
                at += 2;
            }
            const auto* classifiers = downloads ? member(*downloads, "classifiers") : nullptr;
            const auto* chosen = classifiers ? member(*classifiers, classifier) : nullptr;
            // The library names a Linux classifier but offers no download for it, so the selection
            // fails instead of continuing without the native code.
            if (!chosen) {
                return fail(game_error(GameErrorKind::Invalid, "Отсутствует native-библиотека для текущей платформы."));
            }
            auto artifact = library_artifact(*chosen);
            if (!artifact) return fail(artifact.error());
            auto full = target_of(artifact->path.value_or(""));
            if (!full) return fail(full.error());
            selection.jobs.push_back(job_of(*artifact, *full));
            selection.natives.push_back(*full);
        }
    }
    // Removes repeated archive paths; `jobs` keeps document order and any duplicates.
    sort_native_archives(selection.natives);
    return selection;
}

// A document without a library list is an error here, whereas `merge_version_libraries` treats it
// as adding nothing.
GameResult<LibrarySelection> version_libraries(const json& document, const fs::path& libraries,
                                               const RootAnchor& root) {
    const auto* list = member(document, "libraries");
    if (!list || !list->is_array()) return fail(game_error(GameErrorKind::Invalid, "Не найден список библиотек."));
    return select_libraries(*list, libraries, root);
}

// Collects the arguments in document order and leaves placeholders in them unexpanded. A missing
// list gives an empty result. An object whose rules refuse it is skipped before its `value` is
// looked at, so a malformed value fails the call only in an object that applies.
GameResult<std::vector<std::string>> version_arguments(const json& document, std::string_view kind) {
    std::vector<std::string> result;
    const auto* arguments = member(document, "arguments");
    const auto* list = arguments ? member(*arguments, kind) : nullptr;
    if (!list || !list->is_array()) return result;
    const auto bad_value = [] { return game_error(GameErrorKind::Invalid, "Некорректный аргумент версии."); };
    for (const auto& element : *list) {
        if (element.is_string()) {
            result.push_back(element.get<std::string>());
            continue;
        }
        if (!element.is_object() || !library_rules_allow(member(element, "rules"))) continue;
        const auto* value = member(element, "value");
        if (value && value->is_string()) {
            result.push_back(value->get<std::string>());
        } else if (value && value->is_array()) {
            for (const auto& piece : *value) {
                if (!piece.is_string()) return fail(bad_value());
                result.push_back(piece.get<std::string>());
            }
        } else {
            return fail(bad_value());
        }
    }
    return result;
}

// Identifies a library regardless of version: "org.ow2.asm:asm:9.7" gives "org.ow2.asm:asm:@jar".
// The classifier and extension stay in the key, so a native archive does not replace the main jar
// of the same library.
std::string library_merge_key(std::string_view name) {
    std::string_view coordinate = name;
    std::string_view extension = "jar";
    if (const auto at = name.find('@'); at != std::string_view::npos) {
        coordinate = name.substr(0, at);
        extension = name.substr(at + 1);
    }
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const auto colon = coordinate.find(':', start);
        parts.push_back(coordinate.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    // Missing parts read as empty, so a short coordinate or one without a classifier stays in
    // range.
    const auto part = [&](std::size_t index) { return index < parts.size() ? parts[index] : std::string_view{}; };
    std::string key;
    key.append(part(0)).append(":").append(part(1)).append(":").append(part(3)).append("@").append(extension);
    return key;
}

GameResult<json> merge_version_libraries(const json& first, const json& second) {
    std::map<std::string, json> merged;
    for (const json* document : {&first, &second}) {
        const auto* list = member(*document, "libraries");
        if (!list || !list->is_array()) continue;
        for (const auto& library : *list) {
            auto name = required_string_field(library, "name");
            if (!name) return fail(name.error());
            // The second document is visited last, so its entry replaces the first one's as a
            // whole: asm 9.3 there and 9.7 here leave 9.7 alone. A repeated key within one
            // document is settled the same way.
            merged.insert_or_assign(library_merge_key(*name), library);
        }
    }
    json result = json::array();
    // The map yields its entries sorted by merge key, so the result does not follow the order of
    // either document.
    for (auto& [key, library] : merged) result.push_back(std::move(library));
    return result;
}

}  // namespace veltra::game
