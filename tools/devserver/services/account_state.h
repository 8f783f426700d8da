#pragma once
// The account service's state file (<state>/accounts/<host>.json) as the world writes it, and
// its strict reading: every member present with its type, none besides them.

#include "support/result.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace veltra::devserver {

/// A state file larger than this is refused unread, and the world takes back a change that
/// would make its file larger. Per account the world writes about 0.6 KiB and its skin, of up to
/// 262,144 bytes (349,528 in Base64): room for 23 accounts that all carry the largest skin, and
/// for over a thousand with usual skins of a few KiB.
inline constexpr std::uint64_t kMaxAccountStateBytes = 8'388'608;

struct StoredSkin {
    std::string png;  ///< the PNG bytes (Base64 in the file)
    std::string model;
    std::int64_t revision = 0;
    bool custom = false;
};
struct StoredAccount {
    std::string id;
    std::string email;
    std::string nickname;
    std::string password_salt;
    std::string password_hash;
    std::string game_uuid;
    std::int64_t created_at = 0;
    StoredSkin skin;
};
struct StoredSession {
    std::string refresh_key;
    std::string email;
    std::string access_key;
};
struct StoredAccess {
    std::string key;
    std::string email;
    std::int64_t expires_at = 0;
};
struct StoredState {
    std::int64_t format = 0;
    std::uint64_t next_id = 0;
    std::vector<StoredAccount> accounts;
    std::vector<StoredSession> sessions;
    std::vector<StoredAccess> access_tokens;
};

/// Reads the text of a state file in the world's own form: strict JSON (no member twice), format
/// 1, each account's address once and its skin in Base64. The error says what is wrong, naming
/// the member and what it should be where there is one ("member accounts[0].nickname: expected
/// text, found 7").
[[nodiscard]] Result<StoredState, std::string> parse_account_state(std::string_view text);

}  // namespace veltra::devserver
