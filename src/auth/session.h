#pragma once
// The signed-in session and the account's user record, and how they are read from answers
// of the account API.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "auth/error.h"
#include "auth/secret_text.h"

namespace veltra::auth {

/// The account, as the sign-in, refresh and profile answers give it.
struct User {
    std::string id;
    std::optional<std::string> game_uuid;
    std::string nickname;
    std::string email;
    std::string provider;
    std::optional<std::int64_t> created_at;
    std::optional<bool> email_verified;
    std::optional<bool> has_password;

    bool operator==(const User&) const = default;
};

/// A session: the access token lives only in the account worker's memory; the refresh token
/// also goes into the secret store.
struct Session {
    SecretText access_token;
    SecretText refresh_token;
    std::int64_t expires_at = 0;  ///< Unix seconds
    User user;
};

/// How far past the launcher's clock an `expires_at` may lie: the service issues one-hour
/// sessions, and a client clock a little behind the server's must not refuse them.
inline constexpr std::int64_t kMaxSessionSeconds = 3600;
inline constexpr std::int64_t kClockSkewSeconds = 300;

/// The value as a signed 64-bit integer; a fraction, an out-of-range number or any other
/// JSON type is nothing.
[[nodiscard]] std::optional<std::int64_t> parse_account_json_value(const nlohmann::json& value);

/// A `User` from an object with its members or an array of its eight values.
[[nodiscard]] std::optional<User> parse_user_json(const nlohmann::json& value);

/// A `Session` from an object with `access_token`, `refresh_token`, `expires_at`, `user` or
/// an array of these four values; only the shape is checked.
[[nodiscard]] std::optional<Session> parse_session_json(const nlohmann::json& value);

/// Reads and checks a session answer at the Unix time `now`: tokens of exactly 43
/// characters from A-Z a-z 0-9 - _, a nickname of 3 to 16 such characters (no "-"), and
/// `expires_at` at most one hour (plus the clock allowance) ahead. An `expires_at` in the
/// past passes here; callers check it. Every refusal: "Некорректный ответ сессии.".
[[nodiscard]] AuthResult<Session> parse_session(const nlohmann::json& value, std::int64_t now);

/// 3 to 16 bytes, each of A-Z, a-z, 0-9 and "_".
[[nodiscard]] bool is_nickname(std::string_view text);

/// The current time in whole Unix seconds; 0 before 1970.
[[nodiscard]] std::int64_t unix_now_secs();

}  // namespace veltra::auth
