#include "game/install/pack_sync.h"

#include <vector>

#include "game/download/download.h"
#include "game/download/download_batch.h"
#include "game/errors.h"
#include "game/files/layout.h"
#include "game/files/paths.h"
#include "game/files/profile.h"
#include "game/folder_names.h"
#include "game/install/install.h"
#include "game/pack/pack_apply.h"
#include "game/pack/pack_cache_file.h"
#include "game/pack/pack_transaction.h"
#include "game/pack/pack_verify.h"

namespace veltra::game {
namespace fs = std::filesystem;

GameResult<void> verify_installed_pack_locked(const fs::path& root, const CancelSignal& cancel) {
    auto lock = lock_game_files(root);
    if (!lock) return fail(lock.error());
    return verify_installed_pack(root, cancel);
}

GameResult<void> sync_pack_files(const ProgressReporter& report, const GameFiles& files, const CancelSignal& cancel,
                                 const CurlHandleHook&) {
    return sync_pack_files(report, files, cancel, disk_pack_file_changes());
}

GameResult<void> sync_pack_files(const ProgressReporter& progress, const GameFiles& files, const CancelSignal& cancel,
                                 PackFileChanges& changes) {
    const fs::path& root = files.root;
    auto pending = read_pending_pack(root);
    if (!pending) return fail(pending.error());
    // A transaction being given up is finished by the distribution check, never applied.
    if (pending->given_up) return fail(invalid("Сначала завершите существующую установку сборки."));
    auto profile = read_game_profile(root);
    if (!profile) return fail(profile.error());
    const std::string& neoforge = pending->manifest.neoforge;
    if (profile->pending || !profile->installation || profile->installation->neoforge != neoforge) {
        auto installed = run_install(neoforge, progress, files, cancel);
        if (!installed) return fail(installed.error());
    }

    auto lock = lock_game_files(root);
    if (!lock) return fail(lock.error());
    auto receipt = read_installed_pack(root);
    if (!receipt) return fail(receipt.error());
    auto cache = join_managed_path(cache_dir(root), "pack");
    if (!cache) return fail(cache.error());
    std::vector<DownloadJob> jobs;
    for (const PackFile& file : pending->manifest.files) {
        if (auto running = ensure_not_cancelled(cancel); !running) return running;
        auto target = join_managed_path(*cache, file.sha256);
        if (!target) return fail(target.error());
        const Checksum checksum{ChecksumAlgorithm::Sha256, file.sha256};
        if (!file.local) {
            if (!file.url) return fail(invalid("Нет источника файла."));
            jobs.push_back(DownloadJob{*file.url, *target, file.size, checksum});
            continue;
        }
        auto cached = file_matches_checksum(checksum, *target, cancel);
        if (!cached) return fail(cached.error());
        if (*cached) continue;
        if (auto copied = copy_local_pack_file(pending->source_dir, file, *target, cancel, changes); !copied) {
            return copied;
        }
    }
    if (auto downloaded = download_files(std::move(jobs), files.client, "Файлы сборки", cancel, progress);
        !downloaded) {
        return downloaded;
    }
    return apply_pending_pack(files, *pending, *receipt, cancel, progress, changes);
}

}  // namespace veltra::game
