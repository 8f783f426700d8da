/*
 * Converts the managed Java record between JSON text and `ManagedRuntime`, and decides whether a
 * java path belongs to a managed folder. Reading goes through the strict parser and then
 * `decode_json`; writing builds one ordered JSON object. Path questions are settled on lists of
 * components rather than on raw text, so spelling differences such as doubled slashes do not
 * matter. There are two levels of strictness: `is_managed_runtime_path` looks only at the folder's
 * prefix, while `validate_managed_java_dir` demands the whole layout and ties it to the package
 * checksum.
 */
#include "game/java/java_runtime.h"


#include <nlohmann/json.hpp>

#include "game/errors.h"
#include "game/files/files.h"
#include "game/files/json_file.h"
#include "game/files/paths.h"
#include "platform/fs_ops.h"
#include "support/hex.h"
#include "support/json.h"
#include "support/utf8.h"

namespace veltra::game {
namespace {

// A path split into its components: a leading "/" is one component; empty and "."
// components (other than a leading ".") are dropped.
std::vector<std::string> components(const std::string& text) {
    std::vector<std::string> parts;
    std::string_view rest(text);
    if (rest.starts_with('/')) parts.emplace_back("/");
    while (!rest.empty()) {
        auto slash = rest.find('/');
        std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
        if (part.empty()) continue;
        // "/a//./b/" becomes "/", "a", "b", while "./a" keeps its "." because nothing stands
        // before it. A ".." is kept like a normal name; it is not resolved here.
        if (part == "." && !parts.empty()) continue;
        parts.emplace_back(part);
    }
    return parts;
}

// Compares whole components, so "/g/runtime2/x" is not below "/g/runtime", as a plain text prefix
// test would claim. A path equal to the base gives an empty list, not nullopt, so a caller must
// check for that before it takes the first element.
std::optional<std::vector<std::string>> strip_components(const std::vector<std::string>& base,
                                                         const std::vector<std::string>& path) {
    if (path.size() < base.size()) return std::nullopt;
    for (std::size_t i = 0; i < base.size(); ++i) {
        if (base[i] != path[i]) return std::nullopt;
    }
    return std::vector<std::string>(path.begin() + static_cast<std::ptrdiff_t>(base.size()),
                                    path.end());
}

// The components of `path` below <root>/runtime, as written or in the resolved form of the root
// held open (the system's name for it, then "runtime"): below the root no name is a link.
std::optional<std::vector<std::string>> components_below_runtime(const RootAnchor& root,
                                                                 const std::filesystem::path& path) {
    auto target = components(path.native());
    // The system is asked for the root's resolved name only when the path does not match the root
    // as written.
    if (auto rest = strip_components(components((root.path() / "runtime").native()), target)) return rest;
    auto resolved = platform::path_of_open(root.fd());
    if (!resolved) return std::nullopt;
    return strip_components(components((*resolved / "runtime").native()), target);
}

}  // namespace

Result<void, JsonError> decode_json(const nlohmann::json& value, ManagedRuntime& out) {
    RecordReader reader(value, "struct Runtime");
    // The number is only read here; `read_selected_runtime` is where a format other than 1 is
    // turned away.
    reader.required("format", out.runtime.format);
    reader.required("java", out.runtime.java);
    reader.required("version", out.runtime.version);
    reader.required("architecture", out.runtime.architecture);
    reader.optional("package_sha256", out.runtime.package_sha256);
    reader.with_default("files", out.files);
    return reader.finish();
}

bool same_path_components(const std::filesystem::path& a, const std::filesystem::path& b) {
    return components(a.native()) == components(b.native());
}

GameResult<std::string> write_managed_runtime(const ManagedRuntime& record) {
    const Runtime& r = record.runtime;
    if (!is_valid_utf8(r.java.native())) {
        return fail(invalid_metadata_error("path contains invalid UTF-8 characters"));
    }
    try {
        nlohmann::ordered_json json = nlohmann::ordered_json::object();
        json["format"] = r.format;
        json["java"] = r.java.native();
        json["version"] = r.version;
        json["architecture"] = r.architecture;
        // A missing checksum is written as an explicit null, so the key is present in every
        // record.
        json["package_sha256"] = r.package_sha256 ? nlohmann::ordered_json(*r.package_sha256)
                                                  : nlohmann::ordered_json(nullptr);
        json["files"] = nlohmann::ordered_json::array();
        for (const auto& f : record.files) {
            nlohmann::ordered_json file = nlohmann::ordered_json::object();
            file["path"] = f.path;
            file["size"] = f.size;
            file["sha256"] = f.sha256;
            json["files"].push_back(std::move(file));
        }
        // The library throws while dumping a string that is not valid UTF-8, so a bad version or
        // file name ends in the catch below instead of escaping as an exception.
        return json.dump(2);
    } catch (const nlohmann::json::exception& e) {
        return fail(invalid_metadata_error(e.what()));
    }
}

GameResult<ManagedRuntime> read_managed_runtime(std::string_view text) {
    auto parsed = parse_json_strict(text);
    if (!parsed) return fail(invalid_metadata_error(parsed.error()));
    auto record = from_json_value<ManagedRuntime>(*parsed);
    if (!record) return fail(invalid_metadata_error(record.error()));
    return std::move(*record);
}

GameResult<ManagedRuntime> read_managed_runtime_json(const RootAnchor& root, const std::filesystem::path& path) {
    return read_json_file<ManagedRuntime>(root, path);
}

GameResult<void> write_managed_runtime_json(const RootAnchor& root, const std::filesystem::path& path,
                                            const ManagedRuntime& record) {
    auto text = write_managed_runtime(record);
    if (!text) return fail(text.error());
    return write_file_atomic(root, path, *text);
}

std::optional<ManagedRuntime> read_selected_runtime(const RootAnchor& root) {
    auto record = read_managed_runtime_json(root, root.path() / "runtime" / "selected.json");
    if (!record) return std::nullopt;
    const auto& sha = record->runtime.package_sha256;
    if (!sha || record->runtime.format != 1) return std::nullopt;
    // `validate_managed_java_dir` builds the folder name from the first 16 digits, so a malformed
    // checksum is stopped before it gets that far.
    if (!is_hex(*sha, 64)) return std::nullopt;
    return std::optional<ManagedRuntime>(std::move(*record));
}

// Deliberately wider than the full folder rules: a damaged or misnamed folder with this prefix
// still counts as managed, so the callers in the Java selection do not probe it as an ordinary
// Java. Only ASCII letters are folded, so "Temurin21-x" matches too.
bool is_managed_runtime_path(const RootAnchor& root, const std::filesystem::path& java) {
    auto rest = components_below_runtime(root, java);
    // An empty rest means the path is the runtime folder itself, which has no folder name to look
    // at.
    if (!rest || rest->empty()) return false;
    std::string name = to_valid_utf8((*rest)[0]);
    for (char& c : name) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return name.size() >= 10 && name.starts_with("temurin21-");
}

GameResult<std::pair<std::filesystem::path, std::string>> validate_managed_java_dir(
    const RootAnchor& root, const std::filesystem::path& java, const std::string& package_sha256) {
    const std::filesystem::path base = root.path() / "runtime";
    // The record names the java in the resolved form the probe gave it.
    auto rest = components_below_runtime(root, java);
    if (!rest) {
        return fail(game_error(GameErrorKind::Invalid, "Путь управляемой Java 21 вне папки клиента."));
    }
    std::string name;
    // A name that is missing or not valid UTF-8 stays empty here and so fails the prefix test
    // below.
    if (!rest->empty() && is_valid_utf8((*rest)[0])) name = (*rest)[0];
    // For a checksum starting with "0123456789abcdef" the folder must be
    // "temurin21-0123456789abcdef-" plus 16 more hex digits. Unlike the test in
    // `is_managed_runtime_path`, the prefix must match in letter case.
    const std::string expected = "temurin21-" + package_sha256.substr(0, 16) + "-";
    if (!name.starts_with(expected) || !is_hex(std::string_view(name).substr(expected.size()), 16)) {
        return fail(game_error(GameErrorKind::Invalid, "Некорректная папка управляемой Java 21."));
    }
    std::string relative;
    for (std::size_t i = 1; i < rest->size(); ++i) {
        if (i > 1) relative += '/';
        relative += to_valid_utf8((*rest)[i]);
    }
    // The four components are the runtime folder, one top folder, "bin" and "java": "jdk/bin/java"
    // passes, while "bin/java" or "a/b/bin/java" has the wrong depth.
    if (rest->size() != 4 || !relative.ends_with("/bin/java")) {
        return fail(game_error(GameErrorKind::Invalid, "Некорректный путь управляемой Java 21."));
    }
    // The folder is rebuilt from the root as written, so the result has one spelling even when the
    // record used the resolved form. The second join is made only for its check; its path is not
    // needed.
    auto folder = root.join(base, name);
    if (!folder) return fail(folder.error());
    if (auto joined = root.join(*folder, relative); !joined) return fail(joined.error());
    return std::pair{*folder, relative};
}

}  // namespace veltra::game
