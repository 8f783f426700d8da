#pragma once
// The records the account worker, its requests, the UI side and the game side share.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "auth/channel.h"
#include "auth/error.h"
#include "auth/form_rules.h"
#include "auth/profile_slot.h"
#include "auth/secret_text.h"
#include "auth/session.h"

namespace veltra::auth {

/// What the game side asks the account worker for.
struct GameAuthRequest {
    struct FetchIdentity {};
    struct FetchPermit {
        std::string server_id;
    };
    struct Prove {
        std::string server_id;
        std::string connection_id;
        std::string challenge_id;
        std::string nonce;
        std::string server_public_key;
        std::string client_public_key;
        SecretText permit;
    };
    std::variant<FetchIdentity, FetchPermit, Prove> value;
};

/// The answer to a game authorisation request: the parsed 2xx body or the error.
using GameAuthAnswer = AuthResult<nlohmann::json>;

/// One request of the account worker. Texts are owned copies of the window's strings;
/// passwords wipe themselves.
struct AccountRequest {
    struct GameAuthorize {
        GameAuthRequest request;
        Sender<GameAuthAnswer> reply;
    };
    struct Profile {
        std::shared_ptr<ProfileTask> task;
    };
    struct CheckSession {};
    struct Login {
        std::string email;
        SecretText password;
    };
    struct Register {
        std::string nickname;
        std::string email;
        SecretText password;
    };
    struct VerifyEmail {
        std::string code;
    };
    struct ResendEmailCode {};
    struct RequestPasswordReset {
        std::string email;
    };
    struct VerifyResetCode {
        std::string code;
    };
    struct ResetPassword {
        SecretText password;
        SecretText confirmation;
    };
    struct Logout {};
    struct SwitchScreen {};
    struct Shutdown {};

    using Variant = std::variant<GameAuthorize, Profile, CheckSession, Login, Register, VerifyEmail, ResendEmailCode,
                                 RequestPasswordReset, VerifyResetCode, ResetPassword, Logout, SwitchScreen, Shutdown>;
    Variant value;
};

/// What the request channel carries.
struct AccountEnvelope {
    AccountRequest request;
    /// Number given on the UI thread; 0 for Shutdown; the counter's current value for a game
    /// request.
    std::uint64_t sequence = 0;
    /// `auth_page` at submission; the target screen for SwitchScreen; 8 for a game request.
    std::int32_t screen = 0;
};

/// What the worker posts to the UI thread.
struct AccountEvent {
    struct ProfileUpdate {
        std::shared_ptr<const ProfileOutcome> outcome;
        bool done = true;
    };
    struct SignedIn {
        User user;
    };
    struct SignedOut {
        std::string notice;
    };
    struct CheckScreen {
        std::string message;
    };
    struct ScreenChange {
        std::string notice;
        std::int32_t screen = 0;
        std::int32_t resend_seconds = 0;
    };
    struct RequestFailed {
        AuthMessages messages;
        std::int32_t screen = 0;
    };
    struct BusyChanged {
        bool busy = false;
    };

    using Variant =
        std::variant<ProfileUpdate, SignedIn, SignedOut, CheckScreen, ScreenChange, RequestFailed, BusyChanged>;
    Variant value;
};

/// The shared request counter: incremented on the UI thread only, read everywhere.
using SequenceCounter = std::shared_ptr<std::atomic<std::uint64_t>>;

/// Hands an event to the UI thread. `sequence` is the number of the request it answers;
/// `checked` false skips the stale-event rule (the worker's own failed address check).
/// Called on the worker thread; must not block.
using EventPoster = std::function<void(std::uint64_t sequence, bool checked, AccountEvent event)>;

}  // namespace veltra::auth
