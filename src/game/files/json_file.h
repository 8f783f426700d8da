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

namespace detail {
/// The state file at `path` opened for reading, once its size (links followed) was found
/// within the cap: `Io` / `NoSpace` "Ошибка файлов: ..." when it cannot be looked at or
/// opened, `Invalid` "Слишком большой файл метаданных." over the cap, never opened.
[[nodiscard]] GameResult<platform::UniqueFd> open_state_file(const std::filesystem::path& path);
/// The same of `path` below the game root held open, reached from it without following a link.
[[nodiscard]] GameResult<platform::UniqueFd> open_state_file(const RootAnchor& root,
                                                             const std::filesystem::path& path);
/// The bytes of the open state file `fd`, read piece by piece; more than the cap sets
/// `oversized` and stops the reading.
[[nodiscard]] JsonByteSource state_file_bytes(int fd, bool& oversized);
/// The reader's options for state files (the cap; no byte-order mark; depth 127).
[[nodiscard]] JsonReadOptions state_file_options();
/// What the reader refused, as the helpers report it: "Некорректные метаданные: " + its
/// description (a read error mid-way by the system's text alone), or the size refusal.
[[nodiscard]] GameError state_file_error(const JsonError& error, bool oversized);
}  // namespace detail

/// Reads a value of type T from the open state file `fd`, parsed from the file as it is read.
template <class T>
[[nodiscard]] GameResult<T> read_opened_json_file(int fd) {
    bool oversized = false;
    auto value = read_json_text<T>(detail::state_file_bytes(fd, oversized), detail::state_file_options());
    if (!value) return fail(detail::state_file_error(value.error(), oversized));
    return std::move(*value);
}

/// A state file as a JSON document, read as `read_json_file` reads; `keep_later_duplicates`
/// gives the generic JSON value's rule for repeated members.
[[nodiscard]] GameResult<nlohmann::json> read_json_document(const std::filesystem::path& path,
                                                            bool keep_later_duplicates);
/// The same of `path` below the game root held open, reached from it without following a link.
[[nodiscard]] GameResult<nlohmann::json> read_json_document(const RootAnchor& root, const std::filesystem::path& path,
                                                            bool keep_later_duplicates);

/// Reads a state record of type T. A missing file is an error like any other (`Io`). The
/// size is judged before the file is opened; the file is parsed as it is read, never held
/// whole; a fault of its content is `Invalid` "Некорректные метаданные: " + the reader's
/// description ("missing field `pid` at line 3 column 1").
template <class T>
[[nodiscard]] GameResult<T> read_json_file(const std::filesystem::path& path) {
    auto file = detail::open_state_file(path);
    if (!file) return fail(std::move(file.error()));
    return read_opened_json_file<T>(file->get());
}

/// The same of `path` below the game root held open.
template <class T>
[[nodiscard]] GameResult<T> read_json_file(const RootAnchor& root, const std::filesystem::path& path) {
    auto file = detail::open_state_file(root, path);
    if (!file) return fail(std::move(file.error()));
    return read_opened_json_file<T>(file->get());
}

/// Stores finished JSON text with `write_file_atomic`; a writer fault is `Invalid`
/// "Некорректные метаданные: " + its description, and nothing is written.
[[nodiscard]] GameResult<void> store_json_text(const std::filesystem::path& path,
                                               Result<std::string, JsonError> text);

/// The same of `path` below the game root held open (`write_file_atomic` of the root).
[[nodiscard]] GameResult<void> store_json_text(const RootAnchor& root, const std::filesystem::path& path,
                                               Result<std::string, JsonError> text);

/// Writes a record in the indented layout (two spaces, no final line break) through a
/// temporary file and a rename; on failure the target is left as it was.
template <class T>
[[nodiscard]] GameResult<void> write_json_file(const std::filesystem::path& path,
                                               const T& value) {
    return store_json_text(path, record_to_json_text(value));
}

/// The same of `path` below the game root held open.
template <class T>
[[nodiscard]] GameResult<void> write_json_file(const RootAnchor& root, const std::filesystem::path& path,
                                               const T& value) {
    return store_json_text(root, path, record_to_json_text(value));
}

}  // namespace veltra::game
