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
#include "game/files/root_anchor.h"
#include "game/download/metadata.h"

namespace veltra::game {

/// The text of `key` when `value` is an object whose member is a string; else `Invalid`
/// "В метаданных нет поля " + key + ".".
[[nodiscard]] GameResult<std::string> required_string_field(const nlohmann::json& value, std::string_view key);

/// Reads an `Artifact`: "Некорректные метаданные: …" when it is not such a record (null
/// included), "Некорректная контрольная сумма." when sha1 is not 40 hex digits.
[[nodiscard]] GameResult<Artifact> library_artifact(const nlohmann::json& value);

/// The download job of an official download record: size and SHA-1 from the record.
[[nodiscard]] DownloadJob artifact_job(const Artifact& artifact, std::filesystem::path target);

/// Whether the whole `subject` matches `pattern` (false for a bad or over-long pattern).
[[nodiscard]] bool regex_full_match(std::string_view pattern, std::string_view subject);

/// Whether a library or argument with this "rules" member applies on this system.
[[nodiscard]] bool library_rules_allow(const nlohmann::json* rules);

/// Download jobs of the allowed libraries and the native archives among them (sorted by
/// path, without duplicate paths).
struct LibrarySelection {
    std::vector<DownloadJob> jobs;
    std::vector<std::filesystem::path> natives;
};

/// Sorts native archive paths component by component and drops repeated ones.
void sort_native_archives(std::vector<std::filesystem::path>& archives);

/// Selects from a list of library values, targets under `libraries`, below `root` (a folder held
/// open above it): every target is looked at from there (`RootAnchor::join`) and its job
/// reaches it from there.
[[nodiscard]] GameResult<LibrarySelection> select_libraries(const nlohmann::json& library_list,
                                                            const std::filesystem::path& libraries,
                                                            const RootAnchor& root);

/// `select_libraries` of a document's own "libraries" ("Не найден список библиотек." when
/// it has none).
[[nodiscard]] GameResult<LibrarySelection> version_libraries(const nlohmann::json& document,
                                                             const std::filesystem::path& libraries,
                                                             const RootAnchor& root);

/// The argument texts of "arguments"/`kind` ("jvm" or "game") that apply on this system, in
/// order: texts as they are, objects whose rules allow them by their "value" (a text or a
/// list of texts, else `Invalid` "Некорректный аргумент версии."), anything else skipped.
/// A document without such a list gives an empty list. Placeholders are left in place.
[[nodiscard]] GameResult<std::vector<std::string>> version_arguments(const nlohmann::json& document,
                                                                     std::string_view kind);

/// The merge key of a library name: group:artifact:classifier@extension ("jar" when the
/// name has no "@"), the version left out.
[[nodiscard]] std::string library_merge_key(std::string_view name);

/// The libraries of `first` and then `second` (documents without a "libraries" list give
/// none), one per merge key, a later one replacing an earlier one, listed in ascending key
/// order. A library without a text "name" fails as `required_string_field` does.
[[nodiscard]] GameResult<nlohmann::json> merge_version_libraries(const nlohmann::json& first,
                                                                 const nlohmann::json& second);

}  // namespace veltra::game
