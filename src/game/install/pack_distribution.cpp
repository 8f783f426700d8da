// The distribution check: one run, step by step, from the saved states to a confirmed,
// prepared or installed pack, ending on the way a staged transaction that can no longer
// finish.

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "addon_archive/below_root.h"
#include "game/diagnostics.h"
#include "game/download/download.h"
#include "game/download/download_batch.h"
#include "game/download/metadata.h"
#include "game/errors.h"
#include "game/files/layout.h"
#include "game/files/profile.h"
#include "game/folder_names.h"
#include "game/install/pack_sync.h"
#include "game/pack/manifest_rules.h"
#include "game/pack/pack_apply.h"
#include "game/pack/pack_download_jobs.h"
#include "game/pack/pack_needed.h"
#include "game/pack/pack_records.h"
#include "game/pack/pack_temporaries.h"
#include "game/pack/pack_transaction.h"
#include "game/pack/pack_undo.h"
#include "game/pack/pack_verify.h"

namespace veltra::game {
namespace fs = std::filesystem;
namespace {

constexpr const char* kPackDownloadStage = "Загрузка модпака";

// The state file at `path` below the root held open when it exists, else nothing.
GameResult<std::optional<PackSourceState>> read_optional_state(const RootAnchor& root, const PackSource& source,
                                                               const fs::path& path) {
    if (!pack_record_exists(root, path)) return std::optional<PackSourceState>();
    auto state = read_source_state(root, source, path);
    if (!state) return fail(state.error());
    return std::optional<PackSourceState>(std::move(*state));
}

bool installed_matches(const std::optional<Receipt>& installed, const Published& manifest) {
    return installed && installed->manifest.id == manifest.pack_id && installed->manifest.version == manifest.version;
}

// A published version refused for its content while no game file has changed: its staged
// transaction, the cache files that failed and, last, its pending state go, so that a run
// stopped halfway still finds the pending state and forgets the rest again. The caller holds
// the game-folder lock.
GameResult<void> forget_refused_version(const RootAnchor& anchor, const std::vector<fs::path>& failed,
                                        PackFileChanges& changes) {
    const fs::path& root = anchor.path();
    if (pack_record_exists(anchor, pending_pack_path(root))) {
        if (auto removed = changes.remove(anchor, pending_pack_path(root)); !removed) return removed;
    }
    for (const fs::path& path : failed) {
        if (auto removed = changes.remove(anchor, path); !removed) return removed;
    }
    return changes.remove(anchor, distribution_pending_path(root));
}

// The partial files the download of `jobs` leaves beside their targets.
std::vector<fs::path> partial_files(const std::vector<DownloadJob>& jobs) {
    std::vector<fs::path> out;
    for (const DownloadJob& job : jobs) {
        if (auto partial = partial_path(job.target)) out.push_back(std::move(*partial));
    }
    return out;
}

// The add-on check of every archive of the pack on its cached copy, before anything is staged;
// `refused` names the cached copy of an archive the check refuses. Only the archive's own bytes
// can refuse it: a copy that cannot be opened (a link on the way, a folder in its place) fails
// the run as it is, and the version stays.
GameResult<void> inspect_pack_archives(const RootAnchor& root, const PackManifest& pack, const fs::path& cache,
                                       std::optional<fs::path>& refused) {
    for (const PackFile& file : pack.files) {
        if (pack_archive_kind(file.path) == PackArchiveKind::None) continue;
        auto cached = root.join(cache, file.sha256);
        if (!cached) return fail(cached.error());
        auto opened = addon_archive::open_regular_file_below(root, *cached);
        if (!opened) return fail(opened.error());
        auto inspected = inspect_opened_pack_archive(opened->get(), file.path);
        if (!inspected) {
            if (inspected.error().kind == GameErrorKind::Invalid) refused = *cached;
            return inspected;
        }
    }
    return {};
}

// pending-pack.json when it is a transaction being given up. An unreadable record is left to
// the check, which reports it where it reads the record.
std::optional<PendingPackInstall> staged_version_given_up(const RootAnchor& root) {
    if (!pack_record_exists(root, pending_pack_path(root.path()))) return std::nullopt;
    auto pending = read_pending_pack(root);
    if (!pending || !pending->given_up) return std::nullopt;
    return std::move(*pending);
}

/// One run of `check_pack_distribution`, a function per step.
class DistributionCheck {
public:
    DistributionCheck(const ProgressReporter& progress, const GameFiles& files, const PackSource& source,
                      const CancelSignal& cancel, bool after_install, bool force, const CurlHandleHook& hook,
                      const PackRoad& road)
        : progress_(progress),
          files_(files),
          root_(files.root),
          source_(source),
          cancel_(cancel),
          after_install_(after_install),
          force_(force),
          hook_(hook),
          road_(road),
          changes_(*road.changes) {}

    GameResult<std::string> run();

private:
    /// The status text, or nothing when the run ended the staged version and asks the channel
    /// again.
    using Outcome = GameResult<std::optional<std::string>>;

    Outcome check_channel();
    GameResult<void> load_states();
    [[nodiscard]] bool take_saved_state();
    GameResult<void> ask_server();
    GameResult<void> accept_published(Published published);
    GameResult<void> keep_confirmed_offline(const GameError& fetch_failure);
    GameResult<void> check_against_profile();
    GameResult<void> end_other_transaction_if_unfinishable();
    Outcome record_prepared();
    Outcome confirm_intact();
    Outcome install_current();
    GameResult<bool> download_current(const fs::path& cache, const PackManifest& local, const fs::path& auto_manifest);
    Outcome stage_and_apply(const fs::path& auto_manifest, std::size_t file_count);
    GameResult<bool> gather_staged_version(const fs::path& cache);
    GameError refuse_content(const GameError& error, const std::vector<fs::path>& failed);
    GameError unreachable(const GameError& error);
    GameResult<void> end_unfinishable(const PendingPackInstall& pending);

    const ProgressReporter& progress_;
    const GameFiles& files_;
    const fs::path& root_;
    const PackSource& source_;
    const CancelSignal& cancel_;
    const bool after_install_;
    const bool force_;
    const CurlHandleHook& hook_;
    const PackRoad& road_;
    PackFileChanges& changes_;
    // The game root held open for the whole run: every record it acts on is read, and every
    // change made, from it.
    std::optional<RootAnchor> anchor_;

    // The saved states.
    std::optional<PackSourceState> confirmed_;
    std::optional<PackSourceState> pending_;
    std::optional<Receipt> installed_;
    // The state this run works with and where it came from.
    std::optional<PackSourceState> current_;
    bool source_changed_ = false;
    bool offline_ = false;
    // What the profile holds besides.
    bool transaction_staged_ = false;
    bool client_installed_ = false;
    // Set once this run ended the staged version: the channel is then always asked.
    bool given_up_ = false;
};

GameResult<std::string> DistributionCheck::run() {
    if (auto layout = ensure_game_layout(root_); !layout) return fail(layout.error());
    auto anchor = open_root_anchor(root_);
    if (!anchor) return fail(anchor.error());
    anchor_.emplace(std::move(*anchor));
    {
        auto lock = lock_game_files(root_);
        if (!lock) return fail(lock.error());
        remove_pack_temporaries(*anchor_, changes_, launcher_start_time(),
                                fs::file_time_type::clock::now());
        // An undoing stopped part-way is finished before anything else, never applied.
        if (auto given_up = staged_version_given_up(*anchor_)) {
            if (auto ended = end_unfinishable(*given_up); !ended) return fail(ended.error());
        }
    }
    auto outcome = check_channel();
    // The staged version was ended: the channel is asked what it publishes now. That
    // transaction is gone, so the second pass has none to end.
    if (outcome && !*outcome) outcome = check_channel();
    if (!outcome) return fail(outcome.error());
    return outcome->value_or(std::string());
}

DistributionCheck::Outcome DistributionCheck::check_channel() {
    if (auto loaded = load_states(); !loaded) return fail(loaded.error());
    if (!take_saved_state()) {
        if (auto asked = ask_server(); !asked) return fail(asked.error());
    }
    if (auto consistent = check_against_profile(); !consistent) return fail(consistent.error());
    if (!client_installed_ && !after_install_) return record_prepared();
    if (installed_matches(installed_, current_->manifest) && !transaction_staged_) {
        auto confirmed = confirm_intact();
        if (!confirmed || *confirmed) return confirmed;
    }
    return install_current();
}

// The saved states and the installed pack.
GameResult<void> DistributionCheck::load_states() {
    auto confirmed = read_optional_state(*anchor_, source_, distribution_path(root_));
    if (!confirmed) return fail(confirmed.error());
    auto pending = read_optional_state(*anchor_, source_, distribution_pending_path(root_));
    if (!pending) return fail(pending.error());
    auto installed = read_installed_pack(*anchor_);
    if (!installed) return fail(installed.error());
    confirmed_ = std::move(*confirmed);
    pending_ = std::move(*pending);
    installed_ = std::move(*installed);
    current_.reset();
    source_changed_ = false;
    offline_ = false;
    return {};
}

// Where this run's state comes from: whether it is a saved one (a pending state of this source, or
// a confirmed one recent enough for a play request), so that the server is not asked.
bool DistributionCheck::take_saved_state() {
    if (confirmed_ && confirmed_->source != source_.text) {
        source_changed_ = true;
        return false;
    }
    if (pending_) {
        source_changed_ = pending_->source != source_.text;
        if (!source_changed_) current_ = *pending_;
        return current_.has_value();
    }
    if (confirmed_ && !force_ && !given_up_) {
        const std::uint64_t now = road_.now();
        const std::uint64_t checked = confirmed_->checked;
        const std::uint64_t age = checked > now ? 0 : now - checked;
        if (age <= kPackCheckReuseSeconds) current_ = *confirmed_;
    }
    return current_.has_value();
}

// The server's answer.
GameResult<void> DistributionCheck::ask_server() {
    report(progress_, status_update("Проверка обновлений модпака"));
    auto client = pack_http_client(source_, hook_);
    if (!client) return fail(client.error());
    auto bytes = fetch_metadata_bytes(*client, source_.text, kMaxPublishedManifestBytes, cancel_);
    if (!bytes) {
        if (bytes.error().kind != GameErrorKind::Network) return fail(bytes.error());
        if (source_changed_) return fail(unreachable(bytes.error()));
        return keep_confirmed_offline(bytes.error());
    }
    auto published = read_published_bytes(*bytes);
    if (!published) return fail(invalid_metadata_error(published.error()));
    return accept_published(std::move(*published));
}

GameResult<void> DistributionCheck::accept_published(Published published) {
    if (auto checked = check_published_manifest(published, source_.url); !checked) return fail(checked.error());
    if (source_changed_) {
        const PackSourceState& saved = pending_ ? *pending_ : *confirmed_;
        if (!same_published_content(saved.manifest, published)) {
            return fail(invalid("Новый источник не подтвердил сохранённую сборку. Игровые файлы сохранены."));
        }
    }
    if (confirmed_) {
        const Published& before = confirmed_->manifest;
        if (published.pack_id != before.pack_id) {
            return fail(invalid("Источник сменил pack_id; профиль сохранён без изменений."));
        }
        if (published.version == before.version &&
            !(source_changed_ ? same_published_content(before, published) : before == published)) {
            return fail(invalid("Содержимое опубликованной версии модпака изменено без новой версии."));
        }
    }
    current_ = PackSourceState{source_.text, road_.now(), std::move(published)};
    return {};
}

// The server is unreachable: an intact installed pack of the confirmed state plays. While a
// transaction is staged, or right after one was given up, the outage itself is the answer.
GameResult<void> DistributionCheck::keep_confirmed_offline(const GameError& fetch_failure) {
    if (given_up_ || pack_record_exists(*anchor_, pending_pack_path(root_))) {
        return fail(unreachable(fetch_failure));
    }
    if (!confirmed_) {
        return fail(unreachable(game_error(GameErrorKind::Network, std::string(kPackServerUnreachable))));
    }
    if (!installed_matches(installed_, confirmed_->manifest)) return fail(unreachable(fetch_failure));
    if (auto verified = verify_installed_pack_locked(*anchor_, cancel_); !verified) {
        if (verified.error().kind != GameErrorKind::Integrity) return fail(verified.error());
        return fail(unreachable(verified.error()));
    }
    current_ = *confirmed_;
    offline_ = true;
    return {};
}

// The error a run ends with when the server could not be reached and nothing stands in.
GameError DistributionCheck::unreachable(const GameError& error) {
    if (road_.server_unreachable) *road_.server_unreachable = true;
    return error;
}

// The state must fit the installed pack and the staged transaction.
GameResult<void> DistributionCheck::check_against_profile() {
    const Published& manifest = current_->manifest;
    if (installed_ && installed_->manifest.id != manifest.pack_id) {
        return fail(invalid("Этот профиль принадлежит другой сборке; файлы сохранены."));
    }
    if (installed_ && source_changed_ && installed_->manifest.version == manifest.version) {
        auto same = same_local_manifest(installed_->manifest, manifest);
        if (!same) return fail(same.error());
        if (!*same) return fail(invalid("Манифест нового источника не совпал с установленной сборкой."));
    }
    transaction_staged_ = pack_record_exists(*anchor_, pending_pack_path(root_));
    if (transaction_staged_) {
        auto transaction = read_pending_pack(*anchor_);
        if (!transaction) return fail(transaction.error());
        auto same = same_local_manifest(transaction->manifest, manifest);
        if (!same) return fail(same.error());
        if (!*same) {
            if (auto ended = end_other_transaction_if_unfinishable(); !ended) return fail(ended.error());
        }
    }
    auto profile = read_game_profile(*anchor_);
    if (!profile) return fail(profile.error());
    client_installed_ = profile->installation.has_value();
    return {};
}

// A staged transaction of another version (a repair, an imported pack) is the player's to
// continue while it can finish; one that can no longer finish is ended, and the run goes on.
GameResult<void> DistributionCheck::end_other_transaction_if_unfinishable() {
    auto lock = lock_game_files(root_);
    if (!lock) return fail(lock.error());
    auto transaction = read_pending_pack(*anchor_);
    if (!transaction) return fail(transaction.error());
    auto missing = gather_staged_pack_files(progress_, *anchor_, files_, *transaction, cancel_, changes_);
    if (!missing) return fail(missing.error());
    if (!*missing) return fail(invalid("Сначала завершите существующую установку сборки."));
    if (auto ended = end_unfinishable(*transaction); !ended) return ended;
    transaction_staged_ = false;
    return {};
}

// No client yet and none asked for: the published pack is only recorded.
DistributionCheck::Outcome DistributionCheck::record_prepared() {
    auto lock = lock_game_files(root_);
    if (!lock) return fail(lock.error());
    if (auto written = changes_.write_record(*anchor_, distribution_path(root_), *current_); !written) {
        return fail(written.error());
    }
    return "Подготовлена сборка " + current_->manifest.version + ". Нажмите «Установить» для первоначальной загрузки.";
}

// The installed pack is this state's and intact: confirmed; nothing when it does not verify.
DistributionCheck::Outcome DistributionCheck::confirm_intact() {
    auto lock = lock_game_files(root_);
    if (!lock) return fail(lock.error());
    if (!verify_installed_pack(*anchor_, cancel_)) return std::optional<std::string>();
    if (auto written = changes_.write_record(*anchor_, distribution_path(root_), *current_); !written) {
        return fail(written.error());
    }
    const fs::path pending_path = distribution_pending_path(root_);
    if (pack_record_exists(*anchor_, pending_path)) {
        if (auto removed = changes_.remove(*anchor_, pending_path); !removed) return fail(removed.error());
    }
    const std::string& version = current_->manifest.version;
    if (offline_) return "Сервер обновлений недоступен. Установленная сборка " + version + " проверена; доступна игра.";
    return "Сборка " + version + " актуальна. Повторная загрузка не требуется.";
}

// The state's version downloaded, staged, applied, verified and confirmed.
DistributionCheck::Outcome DistributionCheck::install_current() {
    report(progress_, status_update("Подготовка установки модпака"));
    auto cache = anchor_->join(cache_dir(root_), "pack");
    if (!cache) return fail(cache.error());
    const PackManifest local = published_to_manifest(current_->manifest);
    const fs::path auto_manifest = *cache / "auto-manifest.json";
    auto downloaded = download_current(*cache, local, auto_manifest);
    if (!downloaded) return fail(downloaded.error());
    if (!*downloaded) return std::optional<std::string>();
    return stage_and_apply(auto_manifest, local.files.size());
}

// The state's files into the pack cache and its local manifest beside them; false when the
// staged version was ended instead. The pending state marks the version as accepted first.
GameResult<bool> DistributionCheck::download_current(const fs::path& cache, const PackManifest& local,
                                                     const fs::path& auto_manifest) {
    auto lock = lock_game_files(root_);
    if (!lock) return fail(lock.error());
    if (auto written = changes_.write_record(*anchor_, distribution_pending_path(root_), *current_); !written) {
        return fail(written.error());
    }
    if (transaction_staged_) {
        auto gathered = gather_staged_version(cache);
        if (!gathered || !*gathered) return gathered;
    } else {
        auto client = pack_http_client(source_, hook_);
        if (!client) return fail(client.error());
        auto jobs = collect_pack_download_jobs(current_->manifest.files, *anchor_, cache);
        if (!jobs) return fail(jobs.error());
        const std::vector<fs::path> partials = partial_files(*jobs);
        if (auto downloaded = download_files(std::move(*jobs), *client, kPackDownloadStage, cancel_, progress_);
            !downloaded) {
            if (!is_content_failure(downloaded.error())) return fail(downloaded.error());
            return fail(refuse_content(downloaded.error(), partials));
        }
    }
    // The add-on check of the apply gives the same answer every time for the same bytes, so
    // a refused archive means that no run of this version got past the apply's checks.
    std::optional<fs::path> refused;
    if (auto inspected = inspect_pack_archives(*anchor_, local, cache, refused); !inspected) {
        if (refused) return fail(refuse_content(inspected.error(), {*refused}));
        return fail(inspected.error());
    }
    if (auto written = changes_.write_record(*anchor_, auto_manifest, local); !written) return fail(written.error());
    return true;
}

DistributionCheck::Outcome DistributionCheck::stage_and_apply(const fs::path& auto_manifest, std::size_t file_count) {
    if (!pack_record_exists(*anchor_, pending_pack_path(root_))) {
        if (auto begun = begin_pack_install(*anchor_, auto_manifest, changes_); !begun) return fail(begun.error());
    }
    if (auto synced = sync_pack_files(progress_, files_, cancel_, changes_); !synced) return fail(synced.error());
    if (auto verified = verify_installed_pack_locked(*anchor_, cancel_); !verified) return fail(verified.error());
    auto lock = lock_game_files(root_);
    if (!lock) return fail(lock.error());
    if (auto written = changes_.write_record(*anchor_, distribution_path(root_), *current_); !written) {
        return fail(written.error());
    }
    if (auto removed = changes_.remove(*anchor_, distribution_pending_path(root_)); !removed) return fail(removed.error());
    const Published& manifest = current_->manifest;
    record_diagnostic_at(
        anchor_->fd(), root_, "pack.applied",
        nlohmann::json{{"pack_id", manifest.pack_id}, {"version", manifest.version}, {"files", file_count}});
    return "Сборка " + manifest.version + " установлена и проверена. Готово к игре.";
}

// The staged version's files that its apply reads: from the game directory, else downloaded;
// false when one of them can no longer be had and the version was ended instead. The caller
// holds the game-folder lock.
GameResult<bool> DistributionCheck::gather_staged_version(const fs::path& cache) {
    auto transaction = read_pending_pack(*anchor_);
    if (!transaction) return fail(transaction.error());
    auto uncached = uncached_pack_files(*anchor_, *transaction, cancel_, changes_);
    if (!uncached) return fail(uncached.error());
    auto client = pack_http_client(source_, hook_);
    if (!client) return fail(client.error());
    auto all = collect_pack_download_jobs(current_->manifest.files, *anchor_, cache);
    if (!all) return fail(all.error());
    std::vector<DownloadJob> jobs;
    std::vector<std::string> paths;
    for (const PackFile* file : *uncached) {
        const auto job =
            std::ranges::find_if(*all, [&](const DownloadJob& j) { return j.target.filename() == file->sha256; });
        if (job == all->end()) continue;
        jobs.push_back(*job);
        paths.push_back(file->path);
    }
    auto missing = download_needed_pack_files(std::move(jobs), paths, *client, kPackDownloadStage, cancel_, progress_);
    if (!missing) return fail(missing.error());
    if (!*missing) return true;
    if (auto ended = end_unfinishable(*transaction); !ended) return fail(ended.error());
    return false;
}

// The error a run refused for the published content ends with, once the version is forgotten.
GameError DistributionCheck::refuse_content(const GameError& error, const std::vector<fs::path>& failed) {
    if (road_.content_refused) *road_.content_refused = true;
    if (auto forgotten = forget_refused_version(*anchor_, failed, changes_); !forgotten) return forgotten.error();
    return error;
}

// Ends the staged transaction that cannot finish; the run then asks the channel again. The
// caller holds the game-folder lock.
GameResult<void> DistributionCheck::end_unfinishable(const PendingPackInstall& pending) {
    auto installed = read_installed_pack(*anchor_);
    if (!installed) return fail(installed.error());
    auto ended = end_unfinishable_pack(*anchor_, pending, *installed, cancel_, progress_, changes_);
    if (!ended) return fail(ended.error());
    given_up_ = true;
    return {};
}

}  // namespace

GameResult<std::string> check_pack_distribution(const ProgressReporter& report, const GameFiles& files,
                                                const PackSource& source, const CancelSignal& cancel,
                                                bool after_install, bool force, const CurlHandleHook& hook) {
    return check_pack_distribution(report, files, source, cancel, after_install, force, hook, PackRoad{});
}

GameResult<std::string> check_pack_distribution(const ProgressReporter& progress, const GameFiles& files,
                                                const PackSource& source, const CancelSignal& cancel,
                                                bool after_install, bool force, const CurlHandleHook& hook,
                                                const PackRoad& road) {
    return DistributionCheck(progress, files, source, cancel, after_install, force, hook, road).run();
}

bool pack_transaction_from_channel(const fs::path& root, const PackSource& source) {
    auto anchor = open_root_anchor(root);
    if (!anchor) return false;
    if (!pack_record_exists(*anchor, pending_pack_path(root))) return false;
    auto transaction = read_pending_pack(*anchor);
    if (!transaction) return false;
    if (transaction->given_up) return true;
    const fs::path pending_path = distribution_pending_path(root);
    if (!pack_record_exists(*anchor, pending_path)) return false;
    auto pending = read_source_state(*anchor, source, pending_path);
    if (!pending || pending->source != source.text) return false;
    auto same = same_local_manifest(transaction->manifest, pending->manifest);
    return same && *same;
}

}  // namespace veltra::game
