/*
 * Turns the text of an account state file into a StoredState, or into one sentence naming the
 * first member that is wrong. The text is parsed into a JSON tree first, then the overloads of
 * `read` walk it from the root: records go through read_record, lists through the vector reader,
 * and both call `read` again for what they hold. Each step down lengthens the `where` path, so a
 * fault found deep inside already carries its full place and is passed up unchanged. Rules that
 * span members, the format number and unique addresses, are checked last, on the filled state.
 */
#include "devserver/services/account_state.h"

#include "support/base64.h"
#include "support/json.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <iterator>
#include <limits>
#include <set>
#include <type_traits>

namespace veltra::devserver {
namespace {

using nlohmann::json;
using Read = Result<void, std::string>;

/// A member's place in the file: "accounts[0].skin.model".
std::string inside(const std::string& where, std::string_view name) {
    return where.empty() ? std::string(name) : where + "." + std::string(name);
}

/// A found value as a fault shows it: short values as they are, text and containers by their
/// kind (a skin or a digest has no place in the log).
std::string found(const json& value) {
    // Numbers, true, false and null reach the default branch and are shown as written, such as 3.5
    // or null.
    switch (value.type()) {
        case json::value_t::string: return "text";
        case json::value_t::array: return "a list";
        case json::value_t::object: return "an object";
        default: return value.dump();
    }
}

// An empty `where` means the root value. A text in place of a number reads "member
// accounts[0].created_at: expected a whole number from ..., found text".
Read wrong(const std::string& where, const json& value, std::string_view expected) {
    return fail((where.empty() ? std::string("the file") : "member " + where) + ": expected " + std::string(expected) +
                ", found " + found(value));
}

// Every reader is declared before any is defined: the list and record readers call them all.
Read read(const json& value, const std::string& where, std::string& out);
Read read(const json& value, const std::string& where, bool& out);
template <typename T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
Read read(const json& value, const std::string& where, T& out);
template <typename T>
Read read(const json& value, const std::string& where, std::vector<T>& out);
Read read(const json& value, const std::string& where, StoredSkin& out);
Read read(const json& value, const std::string& where, StoredAccount& out);
Read read(const json& value, const std::string& where, StoredSession& out);
Read read(const json& value, const std::string& where, StoredAccess& out);
Read read(const json& value, const std::string& where, StoredState& out);

// The type test comes first because get() throws on a value of another type; here a mismatch
// becomes a returned fault instead.
Read read(const json& value, const std::string& where, std::string& out) {
    if (!value.is_string()) return wrong(where, value, "text");
    out = value.get<std::string>();
    return {};
}

Read read(const json& value, const std::string& where, bool& out) {
    if (!value.is_boolean()) return wrong(where, value, "true or false");
    out = value.get<bool>();
    return {};
}

template <typename T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
Read read(const json& value, const std::string& where, T& out) {
    using Limits = std::numeric_limits<T>;
    // Stays false for fractions and for values that are not numbers, so 1.0 is refused even where
    // 1 is accepted.
    bool fits = false;
    // A parsed number that is not negative is held as unsigned, so it is compared as 64-bit
    // unsigned: 18446744073709551615 fails for a signed 64-bit member instead of wrapping to -1.
    if (value.is_number_unsigned()) {
        fits = value.get<std::uint64_t>() <= static_cast<std::uint64_t>(Limits::max());
    } else if (value.is_number_integer()) {
        // Only negative numbers of the parsed text get here, so the lower limit is enough. For an
        // unsigned T that limit is 0, and -1 is refused.
        fits = value.get<std::int64_t>() >= static_cast<std::int64_t>(Limits::min());
    }
    if (!fits) {
        return wrong(where, value,
                     "a whole number from " + std::to_string(Limits::min()) + " to " + std::to_string(Limits::max()));
    }
    out = value.get<T>();
    return {};
}

template <typename T>
Read read(const json& value, const std::string& where, std::vector<T>& out) {
    if (!value.is_array()) return wrong(where, value, "a list");
    // One by one: a long list of anything else ends at its first item, not after making a
    // record for each.
    for (std::size_t i = 0; i < value.size(); ++i) {
        T item{};
        // The index becomes part of the path, as in "sessions[2]". Items read before a fault stay
        // in `out`, so the caller must drop it on failure.
        if (auto read_item = read(value[i], where + "[" + std::to_string(i) + "]", item); !read_item) return read_item;
        out.push_back(std::move(item));
    }
    return {};
}

template <typename T>
struct Member {
    std::string_view name;
    T& out;
};
// Deduces T from the variable, which later selects the matching `read` overload. The result holds
// a reference, so the variable must outlive the read_record call.
template <typename T>
Member<T> member(std::string_view name, T& out) {
    return {name, out};
}

/// A record: an object with exactly these members, read in this order; the first fault wins.
template <typename... T>
Read read_record(const json& value, const std::string& where, Member<T>... members) {
    if (!value.is_object()) return wrong(where, value, "an object");
    // Unknown members are looked for before any value is read, so they are reported ahead of
    // missing or mistyped ones.
    const std::string_view names[] = {members.name...};
    for (const auto& item : value.items()) {
        if (std::find(std::begin(names), std::end(names), item.key()) == std::end(names)) {
            return fail("member " + inside(where, item.key()) + " is not one the world writes");
        }
    }
    Read result;
    auto one = [&](auto& field) {
        const auto found_member = value.find(field.name);
        // Absence is a fault and no default steps in, so adding a member to a record makes files
        // without it unreadable.
        result = found_member == value.end() ? Read(fail("member " + inside(where, field.name) + " is missing"))
                                             : read(*found_member, inside(where, field.name), field.out);
        // False stops the && fold below, leaving the first fault in `result`; later members are
        // not read.
        return result.has_value();
    };
    (one(members) && ...);
    return result;
}

Read read(const json& value, const std::string& where, StoredSkin& out) {
    // The file holds Base64 but StoredSkin holds the bytes, so the text lands in a local and
    // `out.png` is set only once decoding succeeds.
    std::string png_base64;
    if (auto record = read_record(value, where, member("png_base64", png_base64), member("model", out.model),
                                  member("revision", out.revision), member("custom", out.custom));
        !record) {
        return record;
    }
    auto png = base64_decode_to_string(png_base64);
    if (!png) return fail("member " + inside(where, "png_base64") + ": expected Base64, found other text");
    out.png = std::move(*png);
    return {};
}

Read read(const json& value, const std::string& where, StoredAccount& out) {
    return read_record(value, where, member("id", out.id), member("email", out.email), member("nickname", out.nickname),
                       member("password_salt", out.password_salt), member("password_hash", out.password_hash),
                       member("game_uuid", out.game_uuid), member("created_at", out.created_at),
                       member("skin", out.skin));
}

Read read(const json& value, const std::string& where, StoredSession& out) {
    return read_record(value, where, member("refresh_key", out.refresh_key), member("email", out.email),
                       member("access_key", out.access_key));
}

Read read(const json& value, const std::string& where, StoredAccess& out) {
    return read_record(value, where, member("key", out.key), member("email", out.email),
                       member("expires_at", out.expires_at));
}

Read read(const json& value, const std::string& where, StoredState& out) {
    return read_record(value, where, member("format", out.format), member("next_id", out.next_id),
                       member("accounts", out.accounts), member("sessions", out.sessions),
                       member("access_tokens", out.access_tokens));
}

}  // namespace

Result<StoredState, std::string> parse_account_state(std::string_view text) {
    auto parsed = parse_json_strict(text, JsonReadOptions{.max_bytes = kMaxAccountStateBytes});
    if (!parsed) return fail(std::move(parsed.error().description));
    StoredState state;
    if (auto read_state = read(*parsed, "", state); !read_state) return fail(std::move(read_state.error()));
    // Reached only when the record has exactly the members listed above; a file with other members
    // has already failed in read_record.
    if (state.format != 1) return fail("member format: expected 1, found " + std::to_string(state.format));
    // The views point into the e-mails in `state.accounts`, so that list must not change while the
    // set is in use.
    std::set<std::string_view> addresses;
    for (std::size_t i = 0; i < state.accounts.size(); ++i) {
        // Addresses are compared byte for byte. With a, b, a the third insert fails and
        // accounts[2] is named; the service keys accounts by e-mail, so it could not hold both.
        if (!addresses.insert(state.accounts[i].email).second) {
            return fail("member accounts[" + std::to_string(i) + "].email: the address of an earlier account");
        }
    }
    return state;
}

}  // namespace veltra::devserver
