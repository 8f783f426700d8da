/*
 * Runs the launcher's side of its own update: it looks for a release, downloads it when the user
 * agrees and hands over to an updater process. Worker threads do the network and download work and
 * do not touch the window; they post messages to a channel. A timer drains that channel and moves
 * the dialog from state to state, so `offer_`, `staged_` and `updater_` are used outside the
 * workers. Once the files are staged, each tick checks whether the launcher is idle, then starts
 * the updater and quits when it is armed. The destructor stops and joins the workers.
 */
#include "update_ui/launcher_update.h"

#include <iostream>

#include "game/files/folder.h"
#include "platform/thread_start.h"
#include "update/release_download.h"
#include "update/release_marker.h"
#include "update/registration.h"
#include "update/update_handoff.h"
#include "update/update_repository.h"

namespace veltra::update_ui {
namespace {

// Messages, the wait for an idle launcher and the watch on the updater all advance once per tick,
// so each reacts within about this time.
constexpr int kTickMs = 150;
// The window stores these numbers, so both sides must agree on them. The usual path is 1, 2, 3, 4;
// a failure leads to 5, from where a new download goes back to 2. States 2 and 4 cannot be
// dismissed.
constexpr int kNoDialog = 0, kOffered = 1, kDownloading = 2, kStaged = 3, kInstalling = 4, kFailed = 5, kFinished = 6;

/// The repository's offer for this install, under operation.lock.
Result<std::optional<update::UpdateOffer>, std::string> check_now(const std::string& url,
                                                                  const update::InstallLayout& layout,
                                                                  const update::NetworkSettings& network,
                                                                  std::optional<update::LoadedRepository>* keep) {
    auto store = update::prepare_tuf_dir(layout);
    if (!store) return fail(std::move(store.error()));
    auto loaded = update::fetch_repository(url, *store, network);
    if (!loaded) return fail(std::move(loaded.error()));
    auto registered = update::registered_version(layout);
    if (!registered) return fail(std::move(registered.error()));
    auto offer = update::check_release(loaded->repository, layout, *registered, update::release_version());
    // Moved out only after `check_release` has read it. It is filled even when there is no offer,
    // so callers look at the offer first.
    if (keep != nullptr) *keep = std::move(*loaded);
    return offer;
}

}  // namespace

// False means that the launcher is closing and the message was dropped. Safe to call from several
// threads, since the flag and the queue share one mutex.
bool UpdateChannel::send(UpdateMessage message) {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    queue_.push_back(std::move(message));
    return true;
}

std::vector<UpdateMessage> UpdateChannel::take_all() {
    std::lock_guard lock(mutex_);
    // The whole queue is taken in one go and in order, so the caller can work on the window
    // without holding the mutex and blocking senders.
    std::vector<UpdateMessage> out(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
    queue_.clear();
    return out;
}

void UpdateChannel::close() {
    std::lock_guard lock(mutex_);
    // The flag and the clearing fall under one lock, so no message can enter the queue afterwards.
    closed_ = true;
    queue_.clear();
}

LauncherUpdate::LauncherUpdate(QPointer<window::MainWindow> window, std::string repository_url,
                               update::InstallLayout layout, update::NetworkSettings network,
                               LauncherUpdateLimits limits)
    : window_(std::move(window)),
      repository_url_(std::move(repository_url)),
      layout_(std::move(layout)),
      network_(std::move(network)),
      limits_(limits) {
    // Points into this object, so it must outlive each transfer; the destructor ensures that by
    // joining the workers.
    network_.stop = &stop_;
}

// The order matters: the timer stops first, then the channel refuses messages, then the stop flag
// ends pauses and running transfers, and only then are the threads joined. Joining before the flag
// was set could wait for a whole download.
LauncherUpdate::~LauncherUpdate() {
    timer_.stop();
    channel_->close();
    {
        std::lock_guard lock(workers_mutex_);
        // Set under the mutex although it is atomic: `pause` tests it under the same mutex, so the
        // change can't fall between its test and its sleep and lose the wake-up. `spawn` adds no
        // thread after this point.
        stop_ = true;
    }
    stop_signal_.notify_all();
    std::vector<std::thread> workers;
    {
        // The list is swapped out so that the joins run without the mutex. A worker in `pause`
        // needs it to wake up, and joining while holding it would never end.
        std::lock_guard lock(workers_mutex_);
        workers.swap(workers_);
    }
    for (auto& worker : workers) worker.join();
    // A started updater outlives the launcher by design; only the handle goes.
}

std::error_code LauncherUpdate::start() {
    if (window_ != nullptr) {
        window_->on_install_update_clicked([this] { on_install_update(); });
        window_->on_update_later_clicked([this] { on_dismiss_update(); });
    }
    // If the thread is refused, the timer is not started either and the caller gets the error.
    if (const std::error_code refused = spawn([this] { check_thread(); })) return refused;
    timer_.setInterval(kTickMs);
    QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { apply_update_messages(); });
    timer_.start();
    return {};
}

// After the stop flag is set the work is not run, yet no error is returned. Threads that have
// finished stay in the list until the destructor joins them.
std::error_code LauncherUpdate::spawn(std::function<void()> work) {
    std::lock_guard lock(workers_mutex_);
    if (stop_) return {};
    auto thread = platform::start_thread(std::move(work));
    if (!thread) return thread.error();
    workers_.push_back(std::move(*thread));
    return {};
}

// True when the full delay has passed, false as soon as the launcher is stopping, even if that was
// already so on entry.
bool LauncherUpdate::pause(std::chrono::milliseconds delay) {
    std::unique_lock lock(workers_mutex_);
    return !stop_signal_.wait_for(lock, delay, [this] { return stop_.load(); });
}

void LauncherUpdate::check_thread() {
    if (!pause(limits_.check_delay)) return;
    // A placeholder that is overwritten below. The result is declared outside the block so that
    // operation.lock is released before the message goes out.
    Result<std::optional<update::UpdateOffer>, std::string> offer = fail(std::string());
    {
        auto lock = update::open_operation_lock(layout_);
        // A busy lock or a failed check only leaves a line in the log: no dialog appears, and this
        // check is not repeated until the next start.
        if (!lock) {
            std::cerr << "Launcher check: " << lock.error() << std::endl;
            return;
        }
        offer = check_now(repository_url_, layout_, network_, nullptr);
    }
    if (!offer) {
        std::cerr << "Launcher check: " << offer.error() << std::endl;
        return;
    }
    UpdateMessage message;
    message.kind = *offer ? UpdateMessage::Kind::Available : UpdateMessage::Kind::NoUpdate;
    message.offer = std::move(*offer);
    (void)channel_->send(std::move(message));
}

// Repeats the check before downloading, because the repository may have changed while the dialog
// was open. Each way out sends one final message, unless the channel is closed, so the dialog does
// not stay in the downloading state.
void LauncherUpdate::install_thread(update::UpdateOffer accepted) {
    // The details go to the log; the window shows one general text for all of these failures.
    const auto failed = [this](const std::string& text) {
        std::cerr << "Launcher download: " << text << std::endl;
        (void)channel_->send(UpdateMessage{UpdateMessage::Kind::DownloadFailed, std::nullopt, 0.0f, std::nullopt});
    };
    std::optional<update::UpdateTransaction> staged;
    {
        auto lock = update::open_operation_lock(layout_);
        if (!lock) return failed(lock.error());
        std::optional<update::LoadedRepository> loaded;
        auto offer = check_now(repository_url_, layout_, network_, &loaded);
        if (!offer) return failed(offer.error());
        if (!*offer) {
            if (!channel_->send(UpdateMessage{UpdateMessage::Kind::NoUpdate, std::nullopt, 0.0f, std::nullopt})) {
                failed("Лаунчер завершился.");
            }
            return;
        }
        // The user agreed to another release than the one now offered, so nothing is downloaded.
        // The new offer takes the dialog back from downloading to offered, to be accepted again.
        if (**offer != accepted) {
            if (!channel_->send(UpdateMessage{UpdateMessage::Kind::Available, std::move(*offer), 0.0f, std::nullopt})) {
                failed("Лаунчер завершился.");
            }
            return;
        }
        auto transaction = update::new_transaction(layout_);
        if (!transaction) return failed(transaction.error());
        auto channel = channel_;
        auto downloaded =
            update::download_and_verify(*loaded, accepted, *transaction, [channel](float value) {
                (void)channel->send(UpdateMessage{UpdateMessage::Kind::Progress, std::nullopt,
                                                  value, std::nullopt});
            });
        // The half-filled folder is removed while operation.lock is still held; an error in doing
        // so does not hide the download's own.
        if (!downloaded) {
            std::error_code ignored;
            std::filesystem::remove_all(transaction->dir, ignored);
            return failed(downloaded.error());
        }
        staged = std::move(*transaction);
    }
    // operation.lock is released first: the updater this message leads to takes it.
    if (!channel_->send(UpdateMessage{UpdateMessage::Kind::Staged, std::nullopt, 0.0f, std::move(staged)})) {
        failed("Лаунчер завершился.");
    }
}

void LauncherUpdate::on_install_update() {
    window::MainWindow* window = window_.data();
    if (window == nullptr) return;
    const int state = window->get_update_state();
    // A failure dialog can exist without an offer, for example for an earlier install that failed,
    // shown before this start's check has finished. There is nothing to download then.
    if ((state != kOffered && state != kFailed) || !offer_) return;
    // Set before the thread starts, so a second click finds the downloading state and is ignored.
    window->set_update_state(kDownloading);
    window->set_update_progress(0.0f);
    window->set_update_status_text(QStringLiteral("Скачивание обновления…"));
    if (const std::error_code refused = spawn([this, accepted = *offer_] { install_thread(accepted); })) {
        // As a download that failed: the next tick shows the failure with its retry.
        std::cerr << "Launcher download: " << refused.message() << std::endl;
        (void)channel_->send(UpdateMessage{UpdateMessage::Kind::DownloadFailed, std::nullopt, 0.0f, std::nullopt});
    }
}

void LauncherUpdate::on_dismiss_update() {
    window::MainWindow* window = window_.data();
    if (window == nullptr || window->get_update_checking()) return;
    const int state = window->get_update_state();
    // In these states a worker or the updater is using the transaction folder.
    if (state == kDownloading || state == kInstalling) return;
    // Emptied at once, so that no later tick can start the updater from a folder that is being
    // deleted.
    if (auto staged = std::exchange(staged_, std::nullopt)) {
        const auto remove = [dir = staged->dir] {
            std::error_code ignored;
            std::filesystem::remove_all(dir, ignored);
        };
        // Without a worker the folder goes here and now.
        if (spawn(remove)) remove();
    }
    window->set_update_state(kNoDialog);
}

void LauncherUpdate::update_failed(const QString& text) {
    window::MainWindow* window = window_.data();
    if (window == nullptr) return;
    window->set_update_status_text(text);
    window->set_update_state(kFailed);
    // Retry goes through `on_install_update`, which does nothing without an offer, so the button
    // follows `offer_`.
    window->set_update_can_retry(offer_.has_value());
}

// Returns the first reason to wait, or nothing when the launcher may be replaced now. The caller
// must have checked that the window still exists.
std::optional<QString> LauncherUpdate::update_wait_text() const {
    const window::MainWindow& window = *window_;
    if (window.get_operation_running() || window.get_primary_state() == 7) {
        return QStringLiteral("Обновление готово. Установка начнётся после завершения игры или подготовки клиента.");
    }
    if (window.get_profile_flag_c() ||
        (window.get_profile_has_changes() && window.get_profile_nickname_draft() != window.get_profile_nickname())) {
        return QStringLiteral("Сохраните или отмените изменения профиля, чтобы перезапустить лаунчер.");
    }
    if (window.get_auth_busy() || window.get_profile_busy() || window.get_addons_busy()) {
        return QStringLiteral("Обновление готово. Ожидаю завершения текущей операции.");
    }
    if (window.get_addons_restart_needed()) return QStringLiteral("Установка начнётся после импорта ZIP.");
    auto root = game::load_game_location();
    // The lock is a temporary that is gone after the condition: it shows that the game files are
    // free now. The updater takes the lock for itself.
    if (!root || !update::try_lock_game_files(*root)) {
        return QStringLiteral("Обновление готово. Установка начнётся после освобождения игрового клиента.");
    }
    return std::nullopt;
}

// One tick, in a fixed order: the result of an earlier install, the workers' messages, the start
// of the updater, then the watch on it. A staged message can therefore lead to a started updater
// within the same tick.
void LauncherUpdate::apply_update_messages() {
    window::MainWindow* window = window_.data();
    if (window == nullptr) return;
    // Looked for only while no dialog is open, so an old result can't replace an offer or a
    // running download.
    if (window->get_update_state() == kNoDialog) {
        if (auto result = update::take_install_result(layout_)) {
            if (result->failed) {
                window->set_update_status_text(
                    QStringLiteral("Обновление не завершилось. Можно продолжить работу с прежней версией."));
                window->set_update_state(kFailed);
            } else {
                window->set_update_status_text(QStringLiteral("Установлена версия ") +
                                               QString::fromStdString(result->installed_version) + QStringLiteral("."));
                window->set_update_state(kFinished);
            }
        }
    }
    for (UpdateMessage& message : channel_->take_all()) {
        switch (message.kind) {
            case UpdateMessage::Kind::Available:
                window->set_update_version(QString::fromStdString(message.offer->release.version.text()));
                window->set_update_notes(QString::fromStdString(message.offer->release.notes));
                window->set_update_checking(false);
                // The failure text stays in view and only the retry is enabled; otherwise a new
                // offer would wipe out the news of a failed install.
                if (window->get_update_state() == kFailed) {
                    window->set_update_can_retry(true);
                } else {
                    window->set_update_status_text(QString());
                    window->set_update_state(kOffered);
                }
                // Moved last, since the version and the notes are read from it above.
                offer_ = std::move(message.offer);
                break;
            case UpdateMessage::Kind::Progress:
                window->set_update_progress(message.progress);
                break;
            case UpdateMessage::Kind::Staged:
                staged_ = std::move(message.transaction);
                window->set_update_state(kStaged);
                break;
            case UpdateMessage::Kind::NoUpdate:
                // The check at startup also sends this, with no dialog open, and is then ignored.
                // It is shown only to a user who asked for a download.
                if (window->get_update_state() == kDownloading) {
                    window->set_update_checking(false);
                    window->set_update_status_text(QStringLiteral("Доступных обновлений больше нет."));
                    window->set_update_state(kFinished);
                }
                break;
            case UpdateMessage::Kind::DownloadFailed:
                update_failed(QStringLiteral("Не удалось скачать или проверить обновление. Повторите попытку."));
                break;
        }
    }
    // Evaluated on each tick, so the text follows the current reason and the install begins by
    // itself once none is left.
    if (window->get_update_state() == kStaged) {
        if (auto waiting = update_wait_text()) {
            window->set_update_status_text(*waiting);
        } else if (staged_) {
            // Set before the updater starts, so that the next tick does not start a second one and
            // the dialog can't be dismissed. If the start fails, a retry begins again with a new
            // download.
            window->set_update_state(kInstalling);
            window->set_update_status_text(QStringLiteral("Устанавливаю обновление и перезапускаю лаунчер…"));
            auto started = update::start_updater(*staged_, layout_);
            if (!started) {
                std::cerr << "Launcher handoff: " << started.error() << std::endl;
                update_failed(QStringLiteral("Не удалось запустить установку. Повторите попытку."));
            } else {
                updater_ = std::move(*started);
                updater_started_ = std::chrono::steady_clock::now();
            }
        }
    }
    if (updater_) {
        // An updater that ended, or did not arm within the limit, failed, even if it armed
        // just now: the launcher quits only for one that armed in time and still runs.
        auto ended = updater_->wait_for(std::chrono::milliseconds(0));
        // A wait of zero only asks whether the updater has ended. An error in asking counts as a
        // failure too.
        if (!ended || *ended || std::chrono::steady_clock::now() - updater_started_ >= limits_.armed_limit) {
            // One that has already ended needs no kill; one that still runs, or whose state is
            // unknown, is stopped so that it can't install after the failure was shown.
            if (!ended || !*ended) {
                updater_->kill();
                (void)updater_->wait();
            }
            updater_.reset();
            update_failed(QStringLiteral("Установка не подтвердилась. Повторите попытку."));
        } else if (staged_ && update::is_update_armed(*staged_)) {
            // Only the handle is dropped. The updater is waiting for this process to end, so the
            // quit request is what lets it go on.
            updater_.reset();
            window->invoke_quit_requested();
            return;
        }
    }
}

Result<std::unique_ptr<LauncherUpdate>, std::string> start_launcher_update(
    QPointer<window::MainWindow> window) {
    // Without an update source or an install layout the launcher runs on with a null pointer and
    // no updates. A check thread that can't be started is the one case returned as an error.
    auto source = update::update_source();
    if (!source) {
        std::cerr << "Launcher updates: " << source.error() << std::endl;
        return std::unique_ptr<LauncherUpdate>();
    }
    auto layout = update::install_layout();
    if (!layout) {
        std::cerr << "Launcher updates: " << layout.error() << std::endl;
        return std::unique_ptr<LauncherUpdate>();
    }
    auto update = std::make_unique<LauncherUpdate>(std::move(window), std::move(*source), std::move(*layout),
                                                   update::NetworkSettings{});
    if (const std::error_code refused = update->start()) {
        return fail("the launcher update check thread could not be started: " + refused.message());
    }
    return update;
}

}  // namespace veltra::update_ui
