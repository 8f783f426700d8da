#pragma once
// The Java runtimes the launcher knows: a probed `Runtime`, and the launcher's own managed
// runtime described by runtime/selected.json (`ManagedRuntime`), with the rules for the
// folders under runtime/.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "game/error.h"
#include "game/files/profile.h"
#include "game/files/root_anchor.h"
#include "support/json.h"

namespace veltra::game {

/// One Java runtime: the result of a probe, the choice of the selection, the first part of
/// the stored record.
struct Runtime {
    std::uint32_t format = 1;
    std::filesystem::path java;  ///< absolute, resolved path of bin/java
    std::string version;         ///< java.version as probed
    std::string architecture;    ///< os.arch as probed ("amd64" or "x86_64")
    std::optional<std::string> package_sha256;  ///< only for the managed runtime

    friend bool operator==(const Runtime&, const Runtime&) = default;
};

/// The content of runtime/selected.json: the runtime plus every file of its folder.
struct ManagedRuntime {
    Runtime runtime;
    std::vector<ManagedFile> files;

    friend bool operator==(const ManagedRuntime&, const ManagedRuntime&) = default;
};

/// Reads the record from its JSON form (the binding `read_json_file` uses), by the common
/// record rules; "files" may be left out.
[[nodiscard]] Result<void, JsonError> decode_json(const nlohmann::json& value, ManagedRuntime& out);

/// The record as JSON text: the fixed key order, two-space indentation, no trailing line
/// break; fails (kind `Invalid`, "Некорректные метаданные: ...") for a path that is not
/// valid UTF-8.
[[nodiscard]] GameResult<std::string> write_managed_runtime(const ManagedRuntime& record);
/// Parses the record from JSON text; kind `Invalid`, "Некорректные метаданные: " + reason.
[[nodiscard]] GameResult<ManagedRuntime> read_managed_runtime(std::string_view text);

/// Reads the record file at `path` below the game root held open (at most 32 MiB); errors as
/// the JSON state files report them, a link on the way or at its name the link refusal.
[[nodiscard]] GameResult<ManagedRuntime> read_managed_runtime_json(const RootAnchor& root,
                                                                   const std::filesystem::path& path);
/// Writes the record file at `path` below the game root held open, atomically.
[[nodiscard]] GameResult<void> write_managed_runtime_json(const RootAnchor& root, const std::filesystem::path& path,
                                                          const ManagedRuntime& record);

/// The stored record of the managed runtime (runtime/selected.json below the game root held
/// open) when it is usable (format 1, a 64-digit package checksum); nothing in every other
/// case, with no reason given.
[[nodiscard]] std::optional<ManagedRuntime> read_selected_runtime(const RootAnchor& root);

/// Two paths are the same when their components are: repeated separators, a trailing
/// separator and "." components (other than a leading one) count for nothing; letter case
/// counts.
[[nodiscard]] bool same_path_components(const std::filesystem::path& a,
                                        const std::filesystem::path& b);

/// True when `java` lies in a folder <root>/runtime/temurin21-* of the game root held open (also
/// when `java` names the root in its resolved form).
[[nodiscard]] bool is_managed_runtime_path(const RootAnchor& root, const std::filesystem::path& java);

/// Checks the recorded java path against the folder rules: <root>/runtime/temurin21-<first 16
/// of the checksum>-<16 hex>/<top folder>/bin/java, also in the resolved form of the root held
/// open, with no link from the root down to it (missing entries are fine). Gives the runtime
/// folder and the java path relative to it ("<top folder>/bin/java").
[[nodiscard]] GameResult<std::pair<std::filesystem::path, std::string>> validate_managed_java_dir(
    const RootAnchor& root, const std::filesystem::path& java, const std::string& package_sha256);

}  // namespace veltra::game
