#pragma once
// The guards every add-ons file operation goes through: a path outside the game root (the file
// the player chose) made absolute and walked for links, files opened only when they are regular
// files, the rules for add-on file names, and new add-on files staged under a temporary name in
// their target folder held open. Below the game root the same guards work from the root held
// open (below_root.h).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "addon_archive/addon_kind.h"
#include "game/error.h"
#include "platform/fs_ops.h"
#include "platform/unique_fd.h"

namespace veltra::addon_archive {

/// A `GameError` of kind `Invalid` with `text`: how the add-ons code refuses what it is given.
[[nodiscard]] inline game::GameError invalid(std::string text) {
    return game::game_error(game::GameErrorKind::Invalid, std::move(text));
}

/// Largest add-on file (ZIP or JAR) that is copied or checked: 256 MiB.
inline constexpr std::uint64_t kMaxAddonBytes = 268'435'456;

/// "Ссылки и точки повторной обработки для оформления не поддерживаются.": a link on the way.
inline constexpr const char* kLinkRefused =
    "Ссылки и точки повторной обработки для оформления не поддерживаются.";

/// The path made absolute without resolving anything ("." pieces dropped); every existing
/// component below "/" is read with lstat and a symbolic link anywhere is refused. A ".."
/// component is refused before anything else; an empty path, or one holding a NUL, cannot be
/// made absolute ("Ошибка файлов: " and the system's text for EINVAL). Missing trailing
/// components are accepted.
[[nodiscard]] game::GameResult<std::filesystem::path> check_plain_path(const std::filesystem::path& path);

/// `check_plain_path`, then an open for reading that never follows a link and never blocks
/// (O_NOFOLLOW | O_NONBLOCK), then fstat: a folder fails as its open would elsewhere
/// ("Ошибка файлов: " and the system's text for EISDIR), anything else but a regular file is
/// "Требуется обычный файл без ссылки.". The caller owns the descriptor.
[[nodiscard]] game::GameResult<platform::UniqueFd> open_regular_file(const std::filesystem::path& path);

/// `open_regular_file` of `name` in the open folder `folder`: the same open that never follows
/// a link, with the same errors.
[[nodiscard]] game::GameResult<platform::UniqueFd> open_regular_file_at(int folder,
                                                                        const std::string& name);

/// The status of `name` in the open folder `folder` without following a link: nothing when it
/// does not exist; a link is the link refusal `check_plain_path` gives (`kLinkRefused`), a
/// folder or other special entry "Требуется обычный файл без ссылки.".
[[nodiscard]] game::GameResult<std::optional<platform::EntryStatus>> plain_file_metadata_at(
    int folder, const std::string& name);

/// One file name: not empty, no '/', at most 255 UTF-16 code units ("Недопустимое имя
/// файла."), then the relative path rules of the game files.
[[nodiscard]] game::GameResult<void> check_file_name_component(std::string_view name);
/// A ZIP add-on name: the component rules, at most 240 bytes and ".zip" in any ASCII case
/// after a non-empty stem ("Выберите файл с расширением .zip.").
[[nodiscard]] game::GameResult<void> check_zip_file_name(std::string_view name);
/// The ZIP rules for packs; for mods the component rules, at most 240 bytes, ".jar" in any
/// ASCII case and not the launcher's auth mod.
[[nodiscard]] game::GameResult<void> check_addon_file_name(AddonKind kind, std::string_view name);

/// True when both texts are equal with ASCII letters compared without case.
[[nodiscard]] bool ascii_equal_ignoring_case(std::string_view a, std::string_view b);

/// True when the name in ASCII lower case holds "veltra-auth" or "veltra_auth".
[[nodiscard]] bool is_auth_mod_name(std::string_view name);

/// The text in full Unicode lower case (one character may become several: "İ" is "i̇").
/// Invalid UTF-8 reads as U+FFFD. The one folding of names, ids and search texts.
[[nodiscard]] std::string lower_case_full(std::string_view text);

/// Equal bytes, or equal after `lower_case_full` of both; no other folding.
[[nodiscard]] bool same_name_ignoring_case(std::string_view a, std::string_view b);

/// True when the name ends with `extension` in any ASCII case after a non-empty stem.
[[nodiscard]] bool has_extension_ascii(std::string_view name, std::string_view extension);

/// Writes the built-in totem pack to a new ".appearance-<id>.tmp" in the open folder `folder`
/// (created new, never following a link, flushed); returns the new file's name there. A write
/// that fails removes the file again.
[[nodiscard]] game::GameResult<std::string> stage_totem_file_at(int folder);

/// Copies the open `source` (always closed) into a new ".appearance-<id>.tmp" in the open folder
/// `folder`; more than 256 MiB is "ZIP должен занимать до 256 МБ." and leaves no file. Returns
/// the new file's name there.
[[nodiscard]] game::GameResult<std::string> stage_addon_copy_at(int folder,
                                                                platform::UniqueFd source);

/// Copies from `source` into the new file `name` (created exclusively, never through a link) in
/// the open folder `folder`, at most `limit` + 1 bytes, flushing it; returns the bytes copied.
/// On failure the new file is removed. Shared by staging and the import copy.
[[nodiscard]] game::GameResult<std::uint64_t> copy_into_new_file_at(int source, int folder, const std::string& name,
                                                                    std::uint64_t limit);

}  // namespace veltra::addon_archive
