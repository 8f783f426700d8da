#include "game/install/pack_sync.h"

#include <algorithm>
#include <set>
#include <vector>

#include "game/download/download.h"
#include "game/download/download_batch.h"
#include "game/errors.h"
#include "game/files/json_file.h"
#include "game/files/layout.h"
#include "game/files/paths.h"
#include "game/files/profile.h"
#include "game/folder_names.h"
#include "game/install/install.h"
#include "game/pack/manifest_rules.h"
#include "game/pack/pack_apply.h"
#include "game/pack/pack_cache_file.h"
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

constexpr const char* kOtherSource = "Сборка сохранена для другого источника. Выберите отдельную игровую папку.";

GameError damaged_local_file(const PackFile& file) {
    return game_error(GameErrorKind::Integrity, "Повреждён локальный файл сборки: " + file.local.value_or(file.path));
}

// A saved state checked against the current source, as `read_source_state` says.
GameResult<PackSourceState> checked_source_state(const PackSource& source, GameResult<PackSourceState> state) {
    if (!state) return fail(state.error());
    if (state->source == source.text) {
        if (auto checked = check_published_manifest(state->manifest, source.url); !checked) return fail(checked.error());
        return state;
    }
    if (source.url.scheme != "https") return fail(invalid(kOtherSource));
    auto own = validate_pack_source(state->source, false);
    if (!own) return fail(invalid(kOtherSource));
    if (auto checked = check_published_manifest(state->manifest, own->url); !checked) return fail(checked.error());
    return state;
}

// The installed pack's files into the pack cache, as `restore_installed_pack_files` says.
GameResult<void> gather_installed_pack_files(const ProgressReporter& progress, const RootAnchor& anchor,
                                             const GameFiles& files, const PackSource& source,
                                             const Receipt& installed, const CancelSignal& cancel,
                                             const CurlHandleHook& hook) {
    const fs::path& root = anchor.path();
    const fs::path cache = pack_cache_dir(root);
    const PackManifest& pack = installed.manifest;
    std::vector<const PackFile*> missing;
    std::vector<DownloadJob> addressed;
    for (const PackFile& file : pack.files) {
        if (auto running = ensure_not_cancelled(cancel); !running) return running;
        auto cached = cached_copy_path(cache, file);
        if (!cached) return fail(cached.error());
        auto held = holds_pack_content(anchor, *cached, file, cancel);
        if (!held) return fail(held.error());
        if (*held) continue;
        if (!file.local) {
            if (!file.url) return fail(invalid("Нет источника файла."));
            addressed.push_back(
                DownloadJob{*file.url, *cached, file.size, {ChecksumAlgorithm::Sha256, file.sha256}, &anchor});
            continue;
        }
        // The folder beside an imported manifest lies outside the root: read as the player's; one
        // below the root is read from the root.
        const bool below_root = anchor.relative(installed.source_dir).has_value();
        auto beside = join_local_source(anchor, installed.source_dir, *file.local);
        if (beside && *beside != *cached) {
            held = below_root ? holds_pack_content(anchor, *beside, file, cancel)
                              : holds_pack_content(*beside, file, cancel);
            if (!held) return fail(held.error());
            if (*held) continue;
        }
        missing.push_back(&file);
    }
    if (!addressed.empty()) {
        if (auto downloaded = download_files(std::move(addressed), files.client, "Файлы сборки", cancel, progress);
            !downloaded) {
            return downloaded;
        }
    }
    if (missing.empty()) return {};

    // Only the confirmed state of this source knows where the files of the installed pack are.
    const fs::path confirmed_path = distribution_path(root);
    if (!pack_record_exists(anchor, confirmed_path)) return fail(damaged_local_file(*missing.front()));
    auto confirmed = read_source_state(anchor, source, confirmed_path);
    if (!confirmed) return fail(confirmed.error());
    if (confirmed->source != source.text) return fail(damaged_local_file(*missing.front()));
    auto same = same_local_manifest(pack, confirmed->manifest);
    if (!same) return fail(same.error());
    if (!*same) return fail(damaged_local_file(*missing.front()));
    auto jobs = collect_pack_download_jobs(confirmed->manifest.files, anchor, cache);
    if (!jobs) return fail(jobs.error());
    std::erase_if(*jobs, [&](const DownloadJob& job) {
        return std::ranges::none_of(missing, [&](const PackFile* file) { return job.target.filename() == file->sha256; });
    });
    auto client = pack_http_client(source, hook);
    if (!client) return fail(client.error());
    return download_files(std::move(*jobs), *client, "Загрузка модпака", cancel, progress);
}

}  // namespace

GameResult<PackSourceState> read_source_state(const RootAnchor& root, const PackSource& source, const fs::path& path) {
    return checked_source_state(source, read_json_file<PackSourceState>(root, path));
}

GameResult<void> restore_installed_pack_files(const ProgressReporter& progress, const GameFiles& files,
                                             const PackSource& source, const CancelSignal& cancel,
                                             const CurlHandleHook& hook) {
    const fs::path& root = files.root;
    auto anchor = open_root_anchor(root);
    if (!anchor) return fail(anchor.error());
    if (pack_record_exists(*anchor, pending_pack_path(root))) return {};
    auto installed = read_installed_pack(*anchor);
    if (!installed) return fail(installed.error());
    if (!*installed) return {};
    auto lock = lock_game_files(root);
    if (!lock) return fail(lock.error());
    return gather_installed_pack_files(progress, *anchor, files, source, **installed, cancel, hook);
}

GameResult<void> verify_installed_pack_locked(const RootAnchor& root, const CancelSignal& cancel) {
    auto lock = lock_game_files(root.path());
    if (!lock) return fail(lock.error());
    return verify_installed_pack(root, cancel);
}

GameResult<std::optional<UnobtainablePackFile>> download_needed_pack_files(std::vector<DownloadJob> jobs,
                                                                           const std::vector<std::string>& paths,
                                                                           const DownloadClient& client,
                                                                           std::string_view label,
                                                                           const CancelSignal& cancel,
                                                                           const ProgressReporter& progress) {
    using Missing = std::optional<UnobtainablePackFile>;
    // Also with no jobs: the stage's progress shows once every file is at hand.
    auto downloaded = download_files(jobs, client, label, cancel, progress);
    if (downloaded) return Missing();
    if (!is_content_failure(downloaded.error())) return fail(downloaded.error());
    // The batch stops at its first failure: each file still missing is tried alone, so that
    // the one the server refuses is named and an outage on another still counts as one.
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        auto alone = download_files({jobs[i]}, client, label, cancel, progress);
        if (alone) continue;
        if (!is_content_failure(alone.error())) return fail(alone.error());
        return Missing(UnobtainablePackFile{paths[i], alone.error()});
    }
    return Missing();
}

GameResult<std::optional<UnobtainablePackFile>> gather_staged_pack_files(const ProgressReporter& progress,
                                                                         const RootAnchor& root,
                                                                         const GameFiles& files,
                                                                         const PendingPackInstall& pending,
                                                                         const CancelSignal& cancel,
                                                                         PackFileChanges& changes) {
    using Missing = std::optional<UnobtainablePackFile>;
    auto uncached = uncached_pack_files(root, pending, cancel, changes);
    if (!uncached) return fail(uncached.error());
    // Two entries of one content share a cached copy. A content that some entry has beside the
    // manifest is copied from there, whichever entry comes first: its copy needs no server.
    std::set<std::string, std::less<>> at_hand;
    for (const PackFile* file : *uncached) {
        if (file->local) at_hand.insert(file->sha256);
    }
    std::vector<DownloadJob> jobs;
    std::vector<std::string> paths;
    std::set<std::string, std::less<>> brought;
    for (const PackFile* file : *uncached) {
        if (!file->local && at_hand.contains(file->sha256)) continue;
        if (!brought.insert(file->sha256).second) continue;
        auto target = cached_copy_path(pack_cache_dir(root.path()), *file);
        if (!target) return fail(target.error());
        if (file->local) {
            auto copied = copy_local_pack_file(root, pending.source_dir, *file, *target, cancel, changes);
            if (copied) continue;
            if (copied.error().kind != GameErrorKind::Integrity) return fail(copied.error());
            return Missing(UnobtainablePackFile{file->path, copied.error()});
        }
        if (!file->url) return fail(invalid("Нет источника файла."));
        jobs.push_back(DownloadJob{*file->url, *target, file->size, {ChecksumAlgorithm::Sha256, file->sha256}, &root});
        paths.push_back(file->path);
    }
    return download_needed_pack_files(std::move(jobs), paths, files.client, "Файлы сборки", cancel, progress);
}

GameResult<StagedPackEnd> run_staged_pack(const ProgressReporter& progress, const GameFiles& files,
                                          const CancelSignal& cancel, PackFileChanges& changes) {
    const fs::path& root = files.root;
    // Every record this run acts on is read from the root held open: a profile folder swapped
    // for a link meanwhile is refused, never read as this root's.
    auto anchor = open_root_anchor(root);
    if (!anchor) return fail(anchor.error());
    auto pending = read_pending_pack(*anchor);
    if (!pending) return fail(pending.error());
    // A transaction being given up is finished by the distribution check, never applied.
    if (pending->given_up) return fail(invalid("Сначала завершите существующую установку сборки."));
    auto profile = read_game_profile(*anchor);
    if (!profile) return fail(profile.error());
    const std::string& neoforge = pending->manifest.neoforge;
    if (profile->pending || !profile->installation || profile->installation->neoforge != neoforge) {
        auto installed = run_install(neoforge, progress, files, cancel);
        if (!installed) return fail(installed.error());
    }

    auto lock = lock_game_files(root);
    if (!lock) return fail(lock.error());
    auto receipt = read_installed_pack(*anchor);
    if (!receipt) return fail(receipt.error());
    // The only removal of this step outside the pack cache, and only of the launcher's own
    // leftovers. A killed run's temporaries are swept while pending-pack.json still names the
    // transaction's folders (backups/<transaction>, its undo's aside folders, the folders of
    // destinations only its manifest has): this run ends the transaction, and the next check's
    // sweep never looks there again, so half-written copies as large as the files would stay.
    // Continue and Repair reach this step before any check has swept.
    remove_pack_temporaries(*anchor, changes, launcher_start_time(), fs::file_time_type::clock::now());
    auto missing = gather_staged_pack_files(progress, *anchor, files, *pending, cancel, changes);
    if (!missing) return fail(missing.error());
    if (*missing) {
        auto ended = end_unfinishable_pack(*anchor, *pending, *receipt, cancel, progress, changes);
        if (!ended) return fail(ended.error());
        const auto kind =
            *ended == PackTransactionEnd::Dropped ? StagedPackEnd::Kind::Dropped : StagedPackEnd::Kind::Undone;
        return StagedPackEnd{kind, std::move(*missing)};
    }
    if (auto applied = apply_pending_pack(*anchor, *pending, *receipt, cancel, progress, changes); !applied) {
        return fail(applied.error());
    }
    return StagedPackEnd{};
}

GameError staged_pack_end_error(const StagedPackEnd& end) {
    const UnobtainablePackFile missing = end.missing.value_or(UnobtainablePackFile{});
    if (end.kind == StagedPackEnd::Kind::Dropped) return missing.failure;
    return invalid("Файл сборки " + missing.path + " недоступен; установка отменена, прежняя сборка восстановлена.");
}

GameResult<void> sync_pack_files(const ProgressReporter& report, const GameFiles& files, const CancelSignal& cancel,
                                 const CurlHandleHook&) {
    return sync_pack_files(report, files, cancel, disk_pack_file_changes());
}

GameResult<void> sync_pack_files(const ProgressReporter& progress, const GameFiles& files, const CancelSignal& cancel,
                                 PackFileChanges& changes) {
    auto end = run_staged_pack(progress, files, cancel, changes);
    if (!end) return fail(end.error());
    if (end->kind != StagedPackEnd::Kind::Applied) return fail(staged_pack_end_error(*end));
    return {};
}

}  // namespace veltra::game
