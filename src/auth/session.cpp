/*
 * Turns the account service's JSON answers into User and Session values and refuses what does not
 * fit. Reading has two stages: the JSON readers check presence and types, then parse_session
 * applies the limits on tokens, nickname and expiry and folds every failure into one local error.
 * Objects are read by member name and arrays by position, through the same helpers. No state is
 * kept, and the caller supplies the current time.
 */
#include "auth/session.h"

#include <chrono>
#include <limits>

namespace veltra::auth {
namespace {

using nlohmann::json;

/// The member of an object, or element `index` of an array; nothing when absent.
const json* field(const json& value, const char* name, std::size_t index) {
    // Call this only after shape_ok: nlohmann reports size 1 for a string or a number, so index 0
    // would pass the bound below and the indexing would throw.
    if (value.is_object()) {
        auto it = value.find(name);
        return it == value.end() ? nullptr : &*it;
    }
    return index < value.size() ? &value[index] : nullptr;
}

// An array needs exactly `count` elements because only position identifies them. An object passes
// even when empty: missing members surface later as null pointers, and unknown ones are ignored.
bool shape_ok(const json& value, std::size_t count) {
    return value.is_object() || (value.is_array() && value.size() == count);
}

std::optional<std::string> required_string(const json* value) {
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

/// Absent or null: an empty optional inside; a wrong type: nothing at all.
template <class T, class Read>
std::optional<std::optional<T>> optional_member(const json* value, Read read) {
    // Filled in place: GCC 12 takes a returned empty inner optional for an uninitialized one.
    std::optional<std::optional<T>> member;
    // Absent and null both give a filled outer optional around an empty inner one; an empty outer
    // optional rejects the whole record.
    if (value == nullptr || value->is_null()) {
        member.emplace();
        return member;
    }
    auto out = read(*value);
    if (!out) return member;
    member.emplace(std::move(*out));
    return member;
}

bool is_token(std::string_view text) {
    if (text.size() != 43) return false;
    for (unsigned char c : text) {
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_')) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool is_nickname(std::string_view text) {
    if (text.size() < 3 || text.size() > 16) return false;
    // Bytes from 0x80 up fall outside these ranges, so non-ASCII letters are refused.
    for (unsigned char c : text) {
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    }
    return true;
}

std::optional<std::int64_t> parse_account_json_value(const json& value) {
    // nlohmann counts unsigned values as integers too, so they are left to the range check below:
    // 9223372036854775807 is accepted, while 9223372036854775808 does not fit and is refused.
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    return std::nullopt;
}

std::optional<User> parse_user_json(const json& value) {
    if (!shape_ok(value, 8)) return std::nullopt;
    User user;
    auto id = required_string(field(value, "id", 0));
    auto nickname = required_string(field(value, "nickname", 2));
    auto email = required_string(field(value, "email", 3));
    auto provider = required_string(field(value, "provider", 4));
    // The index follows the order of User's members, not the order of these reads; changing one
    // breaks only the array form.
    auto game_uuid = optional_member<std::string>(field(value, "game_uuid", 1), [](const json& v) {
        return v.is_string() ? std::optional<std::string>(v.get<std::string>()) : std::nullopt;
    });
    auto created_at = optional_member<std::int64_t>(field(value, "created_at", 5), parse_account_json_value);
    auto read_bool = [](const json& v) { return v.is_boolean() ? std::optional<bool>(v.get<bool>()) : std::nullopt; };
    auto email_verified = optional_member<bool>(field(value, "email_verified", 6), read_bool);
    auto has_password = optional_member<bool>(field(value, "has_password", 7), read_bool);
    // Only the outer optionals are tested: a null email_verified passes and stays empty, while the
    // string "true" fails the whole record.
    if (!id || !nickname || !email || !provider || !game_uuid || !created_at || !email_verified || !has_password) {
        return std::nullopt;
    }
    user.id = std::move(*id);
    user.game_uuid = std::move(*game_uuid);
    user.nickname = std::move(*nickname);
    user.email = std::move(*email);
    user.provider = std::move(*provider);
    user.created_at = *created_at;
    user.email_verified = *email_verified;
    user.has_password = *has_password;
    return user;
}

std::optional<Session> parse_session_json(const json& value) {
    if (!shape_ok(value, 4)) return std::nullopt;
    const json* access = field(value, "access_token", 0);
    const json* refresh = field(value, "refresh_token", 1);
    const json* expires = field(value, "expires_at", 2);
    const json* user = field(value, "user", 3);
    if (access == nullptr || !access->is_string() || refresh == nullptr || !refresh->is_string() ||
        expires == nullptr || user == nullptr) {
        return std::nullopt;
    }
    auto expires_at = parse_account_json_value(*expires);
    auto parsed_user = parse_user_json(*user);
    if (!expires_at || !parsed_user) return std::nullopt;
    Session session;
    // get_ref lends the JSON's own string, so no extra plain copy of the token is made here.
    session.access_token = SecretText(access->get_ref<const std::string&>());
    session.refresh_token = SecretText(refresh->get_ref<const std::string&>());
    session.expires_at = *expires_at;
    session.user = std::move(*parsed_user);
    return session;
}

AuthResult<Session> parse_session(const json& value, std::int64_t now) {
    auto session = parse_session_json(value);
    // The empty optional must be ruled out before it is dereferenced. With now = 1000 the latest
    // accepted expiry is 1000 + 3600 + 300 = 4900; 4901 is refused.
    const bool ok = session && session->expires_at <= now + kMaxSessionSeconds + kClockSkewSeconds &&
                    is_nickname(session->user.nickname) && is_token(session->access_token.view()) &&
                    is_token(session->refresh_token.view());
    if (!ok) return fail(local_error("Некорректный ответ сессии."));
    return std::move(*session);
}

std::int64_t unix_now_secs() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return secs < 0 ? 0 : static_cast<std::int64_t>(secs);
}

}  // namespace veltra::auth
