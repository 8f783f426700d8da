// Play: the modpack check (a recent one reused), the launch prepared (plan, update policy,
// the player's game identity, the game server), the resource packs, the game started and
// followed, and the refreshed client status.

#include <condition_variable>
#include <memory>
#include <mutex>

#include "auth/game_auth.h"
#include "game/controller/operation_steps.h"
#include "game/diagnostics.h"
#include "game/errors.h"
#include "game/install/update_check.h"
#include "game/launch/game_auth.h"
#include "game/launch/game_auth_config.h"
#include "game/launch/launch.h"
#include "game/launch/launch_plan.h"
#include "game/pack/pack_transaction.h"

namespace veltra::game {
namespace {

using flow::Run;

/// The update check's answer, handed from its pool thread to the waiting operation.
struct UpdateCheckSlot {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<GameResult<std::optional<std::string>>> result;
    bool stopped = false;  // the operation's signal was set
};

void record_updates_unavailable(const std::filesystem::path& root, std::chrono::milliseconds limit) {
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(limit).count();
    record_diagnostic(root, "updates.unavailable", {{"policy", "keep_verified_client"}, {"timeout_seconds", seconds}});
}

GameResult<PreparedLaunch> prepare_launch(Run& run) {
    auto plan = build_launch_plan(run.files, run.progress(), run.cancel(), run.context.request.operation.memory_gb);
    if (!plan) return fail(plan.error());
    report(run.progress(), status_update("Проверка обновлений клиента"));
    auto anchor = open_root_anchor(run.root());
    if (!anchor) return fail(anchor.error());
    auto installed = read_installed_pack(*anchor);
    if (!installed) return fail(installed.error());
    auto policy = apply_update_policy(run.files, run.cancel(), *installed, run.context.pool,
                                      run.services.update_check_limit);
    if (!policy) return fail(policy.error());
    if (auto open = ensure_not_cancelled(run.cancel()); !open) return fail(open.error());
    report(run.progress(), status_update("Проверка сессии Veltra"));
    if (!run.services.account) {
        return fail(game_error(GameErrorKind::VeltraSession, "Нет действующей сессии Veltra. Войдите в лаунчер."));
    }
    auto answer = await_game_auth_service(
        [account = *run.services.account] {
            return auth::request_game_authorisation(account, auth::GameAuthRequest{auth::GameAuthRequest::FetchIdentity{}});
        },
        run.cancel());
    if (!answer) return fail(answer.error());
    auto identity = validate_game_identity(*answer);
    if (!identity) return fail(identity.error());
    record_diagnostic(run.root(), "veltra.identity.ready",
                      {{"user_id", identity->user_id},
                       {"game_uuid", identity->game_uuid},
                       {"nickname", identity->nickname}});
    auto config = load_game_auth_config();
    if (!config) return fail(config.error());
    record_diagnostic(run.root(), "veltra.server.configured",
                      {{"server_id", config->server_id}, {"address", config->address}});
    return PreparedLaunch{std::move(*plan), std::move(*identity), std::move(*config)};
}

}  // namespace

GameResult<void> apply_update_policy(const GameFiles& files, const CancelSignal& cancel,
                                     const std::optional<Receipt>& installed, TaskPool& pool,
                                     std::chrono::milliseconds limit) {
    if (installed) {
        record_diagnostic(files.root, "updates.policy", {{"policy", "pinned_pack_manifest"}});
        return {};
    }
    // The check gets a signal of its own: set when the operation stops or when it is
    // abandoned at the time limit, so its transfer ends soon and its pool thread is freed.
    const CancelSignal check_cancel;
    auto slot = std::make_shared<UpdateCheckSlot>();
    auto posted = pool.post([slot, files, check_cancel] {
        auto result = check_client_updates(files.root, files.client, check_cancel);
        {
            std::lock_guard lock(slot->mutex);
            slot->result = std::move(result);
        }
        slot->done.notify_all();
    });
    // The controller shows this refusal itself and serves no more requests.
    if (!posted) return fail(game_error(GameErrorKind::Io, pool_refused_text(posted.error())));
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The wait sleeps until the check answers, the time is over or the stop wakes it. The
    // stop only raises a flag of the slot: the wait never takes the signal's lock while
    // holding the slot's.
    const auto stop_waker = cancel.add_waker([slot] {
        {
            std::lock_guard lock(slot->mutex);
            slot->stopped = true;
        }
        slot->done.notify_all();
    });
    std::unique_lock lock(slot->mutex);
    const bool ended =
        slot->done.wait_until(lock, deadline, [&] { return slot->result || slot->stopped; });
    if (!slot->result) {
        check_cancel.request_cancel();
        if (ended) return fail(cancelled_error());
        lock.unlock();
        record_updates_unavailable(files.root, limit);
        return {};
    }
    const auto result = std::move(*slot->result);
    lock.unlock();
    if (!result) {
        if (result.error().kind == GameErrorKind::Cancelled) return fail(result.error());
        record_updates_unavailable(files.root, limit);
        return {};
    }
    record_diagnostic(files.root, "updates.checked",
                      {{"available_neoforge", *result ? nlohmann::json(**result) : nlohmann::json(nullptr)},
                       {"automatic_reinstall", false}});
    return {};
}

namespace flow {

GameResult<OperationOutcome> run_play(Run& run) {
    auto checked = check_pack_or_keep_installed(run, false);
    if (!checked) return fail(checked.error());
    run.pack_notice = std::move(*checked);
    auto prepared = prepare_launch(run);
    if (!prepared) return fail(prepared.error());
    if (auto resynced = resync_resource_packs(run); !resynced) return fail(resynced.error());
    auto launched = launch_game(run.root(), *run.services.account, std::move(*prepared), run.cancel(), run.progress());
    if (!launched) return fail(launched.error());
    return refresh(run, RefreshChecks::None);
}

}  // namespace flow
}  // namespace veltra::game
