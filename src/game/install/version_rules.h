#pragma once
// Reading Mojang-style version documents for this system (Linux x64): required fields,
// download records, library rules and the libraries to download and unpack.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "game/download/download_job.h"
#include "game/error.h"
#include "game/download/metadata.h"

namespace veltra::game {

/// The text of `key` when `value` is an object whose member is a string; else `Invalid`
/// "В метаданных нет поля " + key + ".".
[[nodiscard]] GameResult<std::string> json_string_field(const nlohmann::json& value, std::string_view key);

/// Reads an `Artifact`: "Некорректные метаданные: …" when it is not such a record (null
/// included), "Некорректная контрольная сумма." when sha1 is not 40 hex digits.
[[nodiscard]] GameResult<Artifact> library_artifact(const nlohmann::json& value);

/// The download job of an official download record: size and SHA-1 from the record.
[[nodiscard]] DownloadJob artifact_job(const Artifact& artifact, std::filesystem::path target);

/// Whether the whole `subject` matches `pattern` (false for a bad or over-long pattern).
[[nodiscard]] bool regex_full_match(std::string_view pattern, std::string_view subject);

/// Whether a library or argument with this "rules" member applies on this system.
[[nodiscard]] bool library_rules_allow(const nlohmann::json* rules);

/// A native archive to unpack and the entry-name prefixes its library keeps out of the
/// natives folder ("extract" / "exclude", "META-INF/" in older documents).
struct NativeArchive {
    std::filesystem::path path;
    std::vector<std::string> exclude;

    friend bool operator==(const NativeArchive&, const NativeArchive&) = default;
};

/// Download jobs of the allowed libraries and the native archives among them (sorted by
/// path, without duplicate paths).
struct LibrarySelection {
    std::vector<DownloadJob> jobs;
    std::vector<NativeArchive> natives;
};

/// Sorts native archives by path (component by component) and drops later ones of an equal
/// path.
void sort_native_archives(std::vector<NativeArchive>& archives);

/// Selects from a list of library values, targets under `libraries`.
[[nodiscard]] GameResult<LibrarySelection> select_libraries(const nlohmann::json& library_list,
                                                            const std::filesystem::path& libraries);

/// `select_libraries` of a document's own "libraries" ("Не найден список библиотек." when
/// it has none).
[[nodiscard]] GameResult<LibrarySelection> version_libraries(const nlohmann::json& document,
                                                             const std::filesystem::path& libraries);

}  // namespace veltra::game
