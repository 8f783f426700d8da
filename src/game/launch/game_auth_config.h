#pragma once
// The game server the launcher is made for: game-auth.json (server identity at the account
// service and the address the game joins), its validity rules, the built-in default, the
// migration of old developer test files, and the refusal of the developer launch modes.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "game/error.h"
#include "game/launch/game_link.h"
#include "support/json_record.h"

namespace veltra::game {

struct GameAuthConfig {
    std::uint32_t format = 1;
    std::string server_id;
    std::string address;  ///< "host:port"

    friend bool operator==(const GameAuthConfig&, const GameAuthConfig&) = default;
};

[[nodiscard]] Result<void, JsonError> decode_json(const nlohmann::json& value, GameAuthConfig& out);
void encode_json(JsonWriter& out, const GameAuthConfig& value);

/// The built-in configuration: format 1, "veltramine", the build's game server address.
[[nodiscard]] GameAuthConfig default_game_auth_config();

/// Whether `config` is the official server (the built-in identity and address).
[[nodiscard]] bool is_official_server(const GameAuthConfig& config);

/// `VELTRA_GAME_AUTH_CONFIG` when set, else game-auth.json in the local data folder.
[[nodiscard]] GameResult<std::filesystem::path> game_auth_config_path();

/// `GameConfiguration` "Проверьте конфигурацию игрового сервера: …" unless the record has
/// format 1, a server id of 1..64 of [a-z0-9_-] and a plain "host:port" address.
[[nodiscard]] GameResult<void> validate_game_auth_config(const GameAuthConfig& config);

/// The configuration to launch with: the file, or the built-in default when no file exists
/// and `VELTRA_GAME_AUTH_CONFIG` is unset; a legacy loopback test file is replaced by the
/// default then. An unreadable file is `GameConfiguration` "Игровой сервер Veltra ещё не
/// настроен. …".
[[nodiscard]] GameResult<GameAuthConfig> load_game_auth_config();

/// Every socket address of the configured "host:port", in the order of the lookup: an IPv4
/// literal or a bracketed IPv6 literal is taken as it is, any other host is asked of the
/// system's resolver. `ConnectionAuth` "Не удалось определить адрес игрового сервера." when
/// `limit` passes first, "Адрес игрового сервера не найден." for a lookup that gives no
/// address; a failed lookup, a name the resolver does not know included, is "Ошибка файлов:
/// " and the resolver's text.
[[nodiscard]] GameResult<std::vector<GameServerAddress>> resolve_game_server(
    const std::string& address, std::chrono::milliseconds limit = std::chrono::seconds(4));

/// Refuses the developer launch modes (`VELTRA_LOCAL_TEST`, `VELTRA_SKINS_TEST`).
[[nodiscard]] GameResult<void> local_test_gate();

/// "localhost" in any case, 127.x.y.z, ::1 or ::ffff:127.x.y.z, with trailing dots and
/// brackets ignored.
[[nodiscard]] bool is_loopback_host(std::string_view host);

}  // namespace veltra::game
