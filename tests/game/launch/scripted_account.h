#pragma once
// The account worker's side of the game requests as the launch tests need it: answers the
// account service would give for one signed-in player, changeable per request kind, and a
// log of the requests that reached it.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "auth/records.h"
#include "game/launch/game_link_requests.h"

namespace veltra::game::launch_test {

inline nlohmann::json player_identity_json(const std::string& nickname = "Steve_01") {
    return nlohmann::json{{"user_id", std::string(43, 'u')},
                          {"game_uuid", "0f3c5a1e-9b2d-4c7e-8a6f-1d2e3f4a5b6c"},
                          {"nickname", nickname},
                          {"skin_revision", 7},
                          {"skin_sha256", ""}};
}

class ScriptedAccount {
public:
    struct Log {
        std::string kind;  ///< "identity", "permit" or "prove"
        auth::GameAuthRequest request;
    };

private:
    struct State {
        nlohmann::json identity = player_identity_json();
        nlohmann::json permit = {{"private_test", false},
                                 {"identity", player_identity_json()},
                                 {"permit", std::string(43, 'p')}};
        nlohmann::json proof = {{"identity", player_identity_json()}, {"proof", "signed"}};
        std::chrono::milliseconds identity_delay{0};
        std::mutex mutex;
        std::condition_variable gone_changed;
        bool gone = false;
        std::vector<Log> log;
    };
    // Shared with the service: a request that a cancelled launch abandoned may still reach it
    // after the test has ended.
    std::shared_ptr<State> state_ = std::make_shared<State>();

public:
    nlohmann::json& identity = state_->identity;
    nlohmann::json& permit = state_->permit;
    nlohmann::json& proof = state_->proof;
    /// How late the identity answer comes, as from a slow account server; an answer still
    /// waiting comes at once when this object goes.
    std::chrono::milliseconds& identity_delay = state_->identity_delay;

    ScriptedAccount() = default;
    ~ScriptedAccount() {
        {
            std::lock_guard lock(state_->mutex);
            state_->gone = true;
        }
        state_->gone_changed.notify_all();
    }
    ScriptedAccount(const ScriptedAccount&) = delete;
    ScriptedAccount& operator=(const ScriptedAccount&) = delete;

    /// The service; it may outlive this object.
    GameAuthService service() {
        return [state = state_](const auth::GameAuthRequest& request) -> auth::GameAuthAnswer {
            std::unique_lock lock(state->mutex);
            const char* kinds[] = {"identity", "permit", "prove"};
            state->log.push_back(Log{kinds[request.value.index()], request});
            if (request.value.index() == 0) {
                state->gone_changed.wait_for(lock, state->identity_delay,
                                             [&] { return state->gone; });
            }
            const nlohmann::json* answers[] = {&state->identity, &state->permit, &state->proof};
            return *answers[request.value.index()];
        };
    }

    std::vector<std::string> kinds() {
        std::lock_guard lock(state_->mutex);
        std::vector<std::string> out;
        for (const auto& entry : state_->log) out.push_back(entry.kind);
        return out;
    }

    std::vector<Log> log() {
        std::lock_guard lock(state_->mutex);
        return state_->log;
    }
};

}  // namespace veltra::game::launch_test
