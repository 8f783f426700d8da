/*
 * Runs a blocking account service call in a way a stop can interrupt, and turns its answer into an
 * identity that may be used for the launch. await_game_auth_service returns the raw JSON or an
 * error mapped by game_auth_error. take_identity_answer then checks the server mode, validates the
 * record, compares it with the expected identity and wipes the JSON. The worker thread, the stop
 * waker and the waiting caller share one mutex-guarded state.
 */
#include "game/launch/game_auth.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "game/errors.h"
#include "platform/random.h"
#include "platform/thread_start.h"
#include "support/wipe.h"

namespace veltra::game {
using nlohmann::json;

namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Anything but a dash must be a hex digit, so 36 characters with 32 digits leave exactly four
// dashes.
bool valid_game_uuid(const std::string& uuid) {
    if (uuid.size() != 36) return false;
    std::size_t digits = 0;
    for (const char c : uuid) {
        if (c == '-') continue;
        if (!is_hex(c)) return false;
        ++digits;
    }
    return digits == 32;
}

// Only ASCII passes, so the byte count is also the character count.
bool valid_nickname(const std::string& nickname) {
    return nickname.size() >= 3 && nickname.size() <= 16 && std::all_of(nickname.begin(), nickname.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
           });
}

}  // namespace

GameResult<json> await_game_auth_service(GameAuthCall call, const CancelSignal& cancel) {
    // Whichever comes first wakes the wait: the call's end or the stop. The thread ends within
    // the worker's own limit; a dropped answer is simply not read.
    struct Race {
        std::mutex mutex;
        std::condition_variable changed;
        bool answered = false;
        std::optional<auth::AuthResult<json>> answer;
        bool stopped = false;
    };
    // Shared ownership is needed because the detached thread may still store its answer after a
    // stop has made this function return.
    auto race = std::make_shared<Race>();
    auto thread = platform::start_thread([race, call = std::move(call)] {
        std::optional<auth::AuthResult<json>> answer;
        // An exception leaving the thread would end the whole process; here it becomes an empty
        // answer, reported below as the service having ended.
        try {
            answer = call();
        } catch (...) {
            answer.reset();
        }
        {
            // The answer and its flag are set under the mutex, so the waiter can neither see one
            // without the other nor miss the change between its check and its sleep.
            std::lock_guard lock(race->mutex);
            race->answer = std::move(answer);
            race->answered = true;
        }
        race->changed.notify_all();
    });
    if (!thread) return fail(game_error(GameErrorKind::AuthService, thread.error().message()));
    thread->detach();
    // The stop only raises a flag of the race: the wait never takes the signal's lock while
    // holding its own.
    const auto stop_waker = cancel.add_waker([race] {
        {
            std::lock_guard lock(race->mutex);
            race->stopped = true;
        }
        race->changed.notify_all();
    });
    std::unique_lock lock(race->mutex);
    // The predicate covers spurious wakeups and an answer that arrived before the wait began.
    race->changed.wait(lock, [&] { return race->answered || race->stopped; });
    // Both at once: a coin decides, so neither takes precedence.
    if (race->stopped && (!race->answered || platform::coin_flip())) return fail(cancelled_error());
    auto value = std::move(race->answer);
    lock.unlock();
    // Two levels of failure: no value means the call threw, while an error inside it is the
    // service's own reply and keeps its meaning through game_auth_error.
    if (!value) return fail(game_error(GameErrorKind::AuthService, "Служба Veltra Game Auth завершилась."));
    if (!*value) return fail(game_auth_error(std::move(value->error())));
    return std::move(**value);
}

// The order decides: the entitlement code comes first and replaces the message, then the session
// test, so an unauthorized "network" error becomes VeltraSession rather than AuthService. Codes
// not listed stay ConnectionAuth with their own message.
GameError game_auth_error(auth::Error error) {
    const auto& code = error.code;
    if (code == "minecraft_entitlement_required") {
        return game_error(GameErrorKind::GameConfiguration,
                          "Игровой API требует обновления для запуска через Veltra Accounts.");
    }
    GameErrorKind kind = GameErrorKind::ConnectionAuth;
    if (error.unauthorized || code == "veltra_session_required") {
        kind = GameErrorKind::VeltraSession;
    } else if (code == "network" || code == "service_unavailable") {
        kind = GameErrorKind::AuthService;
    } else if (code == "https_required" || code == "game_auth_unavailable" || code == "game_server_unconfigured") {
        kind = GameErrorKind::GameConfiguration;
    }
    return game_error(kind, std::move(error.message));
}

// A record of the wrong shape and one with unacceptable field values fail with different messages
// but the same error kind.
GameResult<auth::Identity> validate_game_identity(const json& value) {
    // The record as the account side reads it: an object with the five keys or an array of
    // the five values.
    auto identity = auth::parse_identity_json(value);
    if (!identity) return fail(game_error(GameErrorKind::ConnectionAuth, "Некорректный игровой профиль Veltra."));
    if (identity->user_id.size() != 43 || !valid_game_uuid(identity->game_uuid) || !valid_nickname(identity->nickname)) {
        return fail(game_error(GameErrorKind::ConnectionAuth, "Backend вернул недопустимую игровую идентичность."));
    }
    return std::move(*identity);
}

GameResult<auth::Identity> read_identity_answer(const auth::Identity& expected, const json& answer) {
    const auto mode = answer.is_object() ? answer.find("private_test") : answer.end();
    // "private_test" must be present and false; a missing field is refused, not taken as false.
    // The order matters: get<bool>() throws on another type, so the type is tested first.
    if (!answer.is_object() || mode == answer.end() || !mode->is_boolean() || mode->get<bool>()) {
        return fail(game_error(GameErrorKind::GameConfiguration,
                               "Режим сервера Veltra не совпадает с режимом запуска или API требует обновления."));
    }
    const auto identity_value = answer.find("identity");
    if (identity_value == answer.end()) {
        return fail(game_error(GameErrorKind::ConnectionAuth, "Сервер не вернул игровой профиль Veltra."));
    }
    auto identity = validate_game_identity(*identity_value);
    if (!identity) return fail(identity.error());
    // A well-formed profile is not enough: it must also be the one the launch began with.
    if (auto same = check_identity_unchanged(expected, *identity); !same) return fail(same.error());
    return identity;
}

GameResult<auth::Identity> take_identity_answer(const auth::Identity& expected, json& answer) {
    auto identity = read_identity_answer(expected, answer);
    // Runs whether the identity was accepted or refused. The caller's own object is wiped, so
    // anything else needed from it must be read beforehand.
    wipe_json(answer);
    return identity;
}

GameResult<void> check_identity_unchanged(const auth::Identity& expected, const auth::Identity& received) {
    // All three fields must match exactly; a changed nickname alone is enough to end the launch
    // with a session error.
    if (expected.user_id != received.user_id || expected.game_uuid != received.game_uuid ||
        expected.nickname != received.nickname) {
        return fail(game_error(GameErrorKind::VeltraSession, "Игровой профиль Veltra изменился. Запустите игру заново."));
    }
    return {};
}

}  // namespace veltra::game
