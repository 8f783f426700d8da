#pragma once
// The two Java archives of the launcher that every launch runs inside the game: the auth
// mod in the game's mods folder and the launch bootstrap under runtime/veltra-auth. A
// missing one is written; one on disk is accepted only when it is byte for byte the
// built-in archive; nothing there is ever overwritten or removed.

#include <filesystem>
#include <string_view>

#include "game/error.h"
#include "game/files/root_anchor.h"

namespace veltra::game {

inline constexpr std::string_view kAuthModFileName = "veltra-auth-neoforge-1.21.1-1.0.0.jar";
inline constexpr std::string_view kBootstrapFileName = "bootstrap-1.1.0.jar";
/// The main class of every launch, in the bootstrap archive.
inline constexpr std::string_view kBootstrapMainClass = "dev.veltra.auth.bootstrap.LaunchBootstrap";

/// The bytes of the two archives.
struct AuthArchives {
    std::string_view auth_mod;
    std::string_view bootstrap;
};

/// The archives built into this launcher.
[[nodiscard]] AuthArchives built_in_auth_archives();

/// Puts `archives` in place below the game root held open and returns the bootstrap's full
/// path. `GameConfiguration` "Обнаружен другой Veltra Auth Mod: <path>. …" for any other
/// "veltra-auth-*.jar" in the mods folder, "Veltra Auth Mod отличается от версии лаунчера:
/// <path>. Файл сохранён без изменений." or "Защищённый загрузчик изменён: <path>. Файл
/// сохранён без изменений." for a file that is not the archive (a link, a FIFO or a folder
/// included); "Ошибка файлов: …" when folders or files cannot be read or written. The folders
/// are made, listed, read and written from the root one name at a time: a link on the way is
/// the link refusal, and nothing outside the root is read or written.
[[nodiscard]] GameResult<std::filesystem::path> ensure_auth_jars(const RootAnchor& root,
                                                                 const AuthArchives& archives);

}  // namespace veltra::game
