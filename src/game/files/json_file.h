#pragma once
// The JSON state files of the launcher (game profile, managed runtime, modpack transaction,
// launch plan, self-update journal ...): every one is read through `read_json_file` and
// written through `write_json_file`. A record type binds itself with `decode_json` and
// `encode_json` (support/json_record.h); a bare `nlohmann::json` is the generic JSON value,
// whose repeated members keep the later occurrence.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "game/error.h"
#include "game/files/root_anchor.h"
#include "platform/fs_ops.h"
#include "support/json.h"
#include "support/json_record.h"

namespace veltra::game {

/// A state file larger than this is refused unread ("Слишком большой файл метаданных.").
inline constexpr std::uint64_t kMaxStateFileBytes = 33'554'432;

/// Reads at most `max_bytes` from an open file: its content, nothing when the file holds
/// more than `max_bytes` (judged by its size when opened and by what the read finds), or
/// the system's error.
[[nodiscard]] platform::SysResult<std::optional<std::string>> read_capped(int fd,
                                                                           std::uint64_t max_bytes);

/// The text of a state file, size-checked on the opened file and read with a bound. `Io` /
/// `NoSpace` "Ошибка файлов: ..." when it cannot be opened; `Invalid` "Слишком большой
/// файл метаданных." over the cap; a read error mid-way is `Invalid` "Некорректные
/// метаданные: " + the system's text. Then parsed strictly (no byte-order mark, depth 127);
/// `keep_later_duplicates` gives the generic JSON value's rule for repeated members.
[[nodiscard]] GameResult<nlohmann::json> read_json_document(const std::filesystem::path& path,
                                                            bool keep_later_duplicates);

/// The same of `path` below the game root held open, reached from it without following a link.
[[nodiscard]] GameResult<nlohmann::json> read_json_document(const RootAnchor& root, const std::filesystem::path& path,
                                                            bool keep_later_duplicates);

/// Stores finished JSON text with `write_file_atomic`; a writer fault is `Invalid`
/// "Некорректные метаданные: " + its description, and nothing is written.
[[nodiscard]] GameResult<void> store_json_text(const std::filesystem::path& path,
                                               Result<std::string, JsonError> text);

/// The record of type T in a document that was read.
template <class T>
[[nodiscard]] GameResult<T> json_record_of(GameResult<nlohmann::json> document) {
    if (!document) return fail(std::move(document.error()));
    auto record = from_json_value<T>(*document);
    if (!record) {
        return fail(game_error(GameErrorKind::Invalid,
                               "Некорректные метаданные: " + record.error().description));
    }
    return std::move(*record);
}

/// Reads a state record of type T. A missing file is an error like any other (`Io`).
template <class T>
[[nodiscard]] GameResult<T> read_json_file(const std::filesystem::path& path) {
    return json_record_of<T>(read_json_document(path, std::is_same_v<T, nlohmann::json>));
}

/// The same of `path` below the game root held open.
template <class T>
[[nodiscard]] GameResult<T> read_json_file(const RootAnchor& root, const std::filesystem::path& path) {
    return json_record_of<T>(read_json_document(root, path, std::is_same_v<T, nlohmann::json>));
}

/// Writes a record in the indented layout (two spaces, no final line break) through a
/// temporary file and a rename; on failure the target is left as it was.
template <class T>
[[nodiscard]] GameResult<void> write_json_file(const std::filesystem::path& path,
                                               const T& value) {
    return store_json_text(path, record_to_json_text(value));
}

}  // namespace veltra::game
