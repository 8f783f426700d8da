#pragma once
// Checks of paths that come from outside the launcher (metadata, manifests, archive
// entries, a chosen folder) before anything is created, opened or deleted under a managed
// folder. Relative paths must also be valid on Windows, and no link is ever passed through.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "game/error.h"

namespace veltra::game {

/// What `ensure_no_link_in_path` learnt of an existing entry (the entry itself, no link).
struct EntryInfo {
    bool is_directory = false;
    std::uint64_t size = 0;
};

/// The longest relative path `validate_relative_path` accepts, in bytes.
inline constexpr std::size_t kMaxRelativePathBytes = 1024;
/// The most names such a path can hold (one byte each, "/" between them).
inline constexpr std::size_t kMaxRelativePathSegments = (kMaxRelativePathBytes + 1) / 2;

/// Accepts a relative path of 1 to 1024 bytes of UTF-8 with "/" as the only separator
/// whose every name is a plain, valid Windows file name, and returns it unchanged.
/// `Invalid` with "Недопустимый относительный путь." (empty, too long, NUL, ":", "\",
/// not UTF-8), "Путь выходит за папку профиля." (root, network prefix, leading ".",
/// ".."), "Недопустимое имя файла Windows." or "Недопустимые сегменты пути." (empty or
/// "." pieces), checked in that order.
[[nodiscard]] GameResult<std::filesystem::path> validate_relative_path(std::string_view relative);

/// `path` in the one form a root is kept in: no repeated separator, no "." piece and no
/// separator at the end ("/srv//veltra/./" is "/srv/veltra"), so that the system reads the
/// last name itself rather than what a link of that name leads to, and path arithmetic meets
/// only names. ".." pieces stay (where one leads depends on the links before it); "/" stays
/// "/", and a path of "." pieces alone becomes ".".
[[nodiscard]] std::filesystem::path normal_path_form(const std::filesystem::path& path);

/// The refusal of a link met in a managed folder: `Invalid` "Переход через ссылку в управляемой
/// папке запрещён.".
[[nodiscard]] GameError link_in_managed_folder_error();

/// The entry's information read without following a link; nothing when it does not
/// exist; `Invalid` "Переход через ссылку в управляемой папке запрещён." when it is a link.
/// The entry is the last name of `path`'s normal form: "lnk/" and "lnk/." are `lnk` itself.
[[nodiscard]] GameResult<std::optional<EntryInfo>> ensure_no_link_in_path(
    const std::filesystem::path& path);

/// `root` (in its normal form) joined with the validated `relative`, after checking that
/// neither the root nor any folder or file on the way below it is a link (missing ones are
/// accepted). Folders above the root are not examined. A link created after the check is not
/// detected.
[[nodiscard]] GameResult<std::filesystem::path> join_managed_path(const std::filesystem::path& root,
                                                                  std::string_view relative);

/// `base` (in its normal form) joined with the validated `relative`, nothing looked at: for a
/// path then reached from a root held open (`RootAnchor`), which refuses a link on the way
/// when it is used.
[[nodiscard]] GameResult<std::filesystem::path> join_validated_path(const std::filesystem::path& base,
                                                                    std::string_view relative);

/// The path as text without a Windows extended-length prefix: "\\?\UNC\srv\x" becomes
/// "\\srv\x", "\\?\C:\x" becomes "C:\x", anything else is returned unchanged. Bytes that are
/// not UTF-8 become replacement characters.
[[nodiscard]] std::string strip_verbatim_prefix(const std::filesystem::path& path);

}  // namespace veltra::game
