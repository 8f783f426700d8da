#pragma once
// The launcher's defaults in the game's own files before it starts: options.txt gets the
// Russian language, moderate volumes, a render distance and a finished onboarding where
// those are missing, and servers.dat gets the configured game server. Values the player set
// are never overridden, and a file that changed meanwhile is never rewritten.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "game/error.h"
#include "game/files/root_anchor.h"
#include "game/launch/game_auth_config.h"
#include "game/launch/nbt.h"

namespace veltra::game {

/// A server address in comparable form: normalised host and port (25565 when none).
struct ServerAddress {
    std::string host;
    std::uint16_t port = 25565;

    friend bool operator==(const ServerAddress&, const ServerAddress&) = default;
};

/// Parses "host[:port]" as the authority of a "minecraft://" address; nothing when it does
/// not parse or carries a user, password, path, query or fragment.
[[nodiscard]] std::optional<ServerAddress> parse_server_address(std::string_view address);

/// Whether the entry's "ip" (trimmed) names the configured server.
[[nodiscard]] bool is_configured_server_entry(const ServerAddress& configured, const nbt::Value& entry);

/// Whether the entry is a leftover local test entry: one of the launcher's own names with a
/// loopback address.
[[nodiscard]] bool is_local_test_entry(const nbt::Value& entry);

/// Appends "key:value" + newline, first ending an unfinished last line with the newline.
void append_setting_line(std::string& output, std::string_view key, std::string_view value,
                         std::string_view newline);

/// The bytes of the settings file of the game at `path` below the game root held open; nothing
/// when absent. `Invalid` "Недопустимый файл настроек Minecraft." when it is not a regular file
/// or above 4 MiB, "Слишком большой файл настроек Minecraft." when it grew past that while
/// read; a link at its name or on the way is refused.
[[nodiscard]] GameResult<std::optional<std::string>> read_settings_file(const RootAnchor& root,
                                                                        const std::filesystem::path& path);

/// Adds the missing default lines to options.txt in `game_directory` below the game root held
/// open: true when written, false when every default was present. Read, read again and written
/// from the root, never through a link.
[[nodiscard]] GameResult<bool> ensure_options_defaults(const RootAnchor& root,
                                                       const std::filesystem::path& game_directory,
                                                       std::string_view file_name);

/// Makes servers.dat in `game_directory` below the game root held open list the configured
/// server (shown, and for the official server under its name and address text, without local
/// test leftovers): true when written. Read and written as options.txt is.
[[nodiscard]] GameResult<bool> update_server_list(const RootAnchor& root, const std::filesystem::path& game_directory,
                                                  std::string_view file_name, const GameAuthConfig& config);

/// The whole pass under the game files lock, with the root held open once the lock is taken;
/// best effort, its outcome goes to the diagnostics log only.
void ensure_client_defaults(const std::filesystem::path& root);

}  // namespace veltra::game
