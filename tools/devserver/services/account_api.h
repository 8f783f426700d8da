#pragma once
// The Veltra account API of the local world: accounts, e-mail codes written to the world's
// log, one-hour sessions with rotating refresh tokens, rate limits, and the game
// authorisation calls. With a state folder, the accounts (their skins and nicknames) and the
// live sessions are kept in <state>/accounts/<host>.json, rewritten atomically after every
// change, so a saved session outlives a restart of the world; passwords are kept as salted
// PBKDF2 digests and tokens as SHA-256 digests. Tests install their own instance to reach
// its controls.

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "devserver/service.h"

namespace veltra::devserver {

/// The host of the account API: the host of the build's account base address.
[[nodiscard]] std::string account_api_host();

class AccountApiService final : public Service {
public:
    explicit AccountApiService(std::string host = account_api_host());

    [[nodiscard]] std::string_view name() const override { return "account"; }
    Result<void, std::string> install(Server& server, const ServiceContext& context) override;

    // Controls for tests; any thread.

    /// The last e-mail code sent to the address (also written to the log).
    [[nodiscard]] std::optional<std::string> last_code(std::string_view email) const;
    /// Adds a verified account.
    void add_account(const std::string& email, const std::string& nickname, const std::string& password);
    /// Ends every session of the account: its refresh and access tokens answer 401.
    void revoke_sessions(std::string_view email);
    /// The next answer for `path` (without the "/api" prefix, e.g. "/v1/login") is this
    /// status and body instead of the real one.
    void queue_answer(const std::string& path, int status, std::string body);
    /// Lifetime of new sessions (3600 s by default).
    void set_session_seconds(std::int64_t seconds);
    /// Replaces the account's skin as another device would: a custom skin of one colour with
    /// the next revision. Returns that revision.
    std::int64_t change_skin_elsewhere(std::string_view email, std::uint8_t red, std::uint8_t green, std::uint8_t blue);
    /// The standard skin of accounts created from now on and of every return to the standard
    /// skin (a PNG of 64×64 or 64×32).
    void set_standard_skin(std::string png);
    /// How long after a code is sent a new one may be asked for (60 s by default).
    void set_resend_wait(std::chrono::seconds wait);
    /// Every access, refresh and reset token issued so far.
    [[nodiscard]] std::vector<std::string> issued_tokens() const;
    /// How many refresh tokens are live.
    [[nodiscard]] std::size_t live_sessions() const;

    /// What a game server learns of a connection and what the player's proof must be issued for.
    struct ProofClaim {
        std::string proof;
        std::string server_id;
        std::string connection_id;
        std::string challenge_id;
        std::string nonce;
        std::string server_public_key;
        std::string client_public_key;

        friend bool operator==(const ProofClaim&, const ProofClaim&) = default;
    };
    /// The game server's check of a proof: the player's game identity when this service
    /// issued the proof for exactly this claim and it was not redeemed before; each proof
    /// admits once.
    [[nodiscard]] std::optional<nlohmann::json> redeem_proof(const ProofClaim& claim);

    struct Answer {
        int status = 200;
        std::string body;
    };
    /// One call of the API (the "/api" prefix already removed); `bearer` is the token of the
    /// Authorization header, empty when none.
    Answer handle(const std::string& method, const std::string& path, const std::string& body,
                  const std::string& bearer);

private:
    struct Skin {
        std::string png;  ///< the PNG bytes
        std::string model = "classic";
        std::int64_t revision = 1;
        bool custom = false;
    };
    struct Account {
        Skin skin;
        std::string id;
        std::string email;
        std::string nickname;
        std::string password_salt;  ///< random bytes, hexadecimal
        std::string password_hash;  ///< PBKDF2-HMAC-SHA256 of the password, hexadecimal
        std::string game_uuid;
        std::int64_t created_at = 0;
    };
    struct Challenge {
        enum class Kind { Register, Recovery } kind;
        std::string email;
        std::string nickname;
        std::string password;
        std::string code;
        int failures = 0;
        std::chrono::steady_clock::time_point sent;
    };
    // Refresh and access tokens are keyed by their SHA-256 digest (`token_key`).
    struct RefreshEntry {
        std::string email;
        std::string access_token;  ///< its key
        bool rotated = false;
        std::string request_id;  ///< of the refresh that rotated it
        std::string answer;      ///< the answer of that refresh, for a replay
    };

    struct Permit {
        std::string email;
        std::string server_id;
        std::int64_t expires_at = 0;
    };
    struct IssuedProof {
        ProofClaim claim;
        std::string email;
        bool redeemed = false;
    };

    [[nodiscard]] nlohmann::json game_identity(const Account& account) const;
    void create_account(const std::string& email, const std::string& nickname, const std::string& password);
    static void set_password(Account& account, const std::string& password);
    Answer sign_in(const std::string& email);
    Answer send_code(const std::string& challenge_id, Challenge& challenge);
    Answer session_refresh(const std::string& token, const std::string& request_id);
    Answer handle_locked(const std::string& method, const std::string& path, const std::string& raw,
                         const std::string& bearer);
    [[nodiscard]] std::filesystem::path state_file() const;
    /// The state file below the state folder.
    [[nodiscard]] std::filesystem::path state_name() const;
    Result<void, std::string> load_state();
    /// Rewrites the state file when there is a state folder; a failure goes to the log. False,
    /// with nothing written, when the file would be larger than the world reads at start.
    bool save_state() const;
    const Account* account_of_bearer(const std::string& bearer) const;
    Answer handle_profile(const std::string& method, const std::string& path, const nlohmann::json& body,
                          Account& account);
    bool rate_limited(const std::string& key, int limit, std::chrono::seconds window);
    void log(const std::string& line) const;

    std::string host_;
    ServiceContext context_;
    mutable std::mutex mutex_;
    std::map<std::string, Account, std::less<>> accounts_;  // by e-mail
    std::map<std::string, Challenge> challenges_;
    std::map<std::string, std::string, std::less<>> last_codes_;
    std::map<std::string, std::string> reset_tokens_;                  // token -> e-mail
    std::map<std::string, RefreshEntry> refresh_tokens_;               // token key -> entry
    std::map<std::string, std::pair<std::string, std::int64_t>> access_tokens_;  // token key -> e-mail, expiry
    std::map<std::string, Permit> permits_;
    std::map<std::string, IssuedProof> proofs_;                        // proof -> claim
    std::map<std::string, std::deque<std::chrono::steady_clock::time_point>> hits_;
    std::map<std::string, std::deque<Answer>> queued_;
    std::vector<std::string> issued_;
    std::string standard_skin_;
    std::int64_t session_seconds_ = 3600;
    std::chrono::seconds resend_wait_{60};
    std::uint64_t next_id_ = 1;
};

}  // namespace veltra::devserver
