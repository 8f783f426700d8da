#pragma once
// The modpack channel of the profile: the distribution check that keeps the profile in step
// with the published manifest.json (confirm, prepare, or stage and install a version in the
// same run, ending a staged one that can no longer finish), and the sync step that installs
// the pack's client, brings the files its apply reads into the pack cache and applies the
// staged transaction.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "game/download/download_client.h"
#include "game/download/download_job.h"
#include "game/error.h"
#include "game/pack/pack_changes.h"
#include "game/pack/pack_records.h"
#include "game/pack/pack_source.h"
#include "game/pack/published_manifest.h"
#include "game/progress.h"
#include "support/cancel.h"
#include "support/curl_hook.h"

namespace veltra::game {

/// A confirmed state is reused by a play request while it is at most this old (seconds).
inline constexpr std::uint64_t kPackCheckReuseSeconds = 59;

/// The outage's answer when nothing was ever confirmed (kind `Network`).
inline constexpr std::string_view kPackServerUnreachable =
    "Сервер обновлений недоступен. Установка модпака будет подготовлена после восстановления связи.";

/// What the road of one run works with besides its inputs: the clock of the saved states,
/// the door of every file change, and where to tell that a failure refused the published
/// content. Production uses the defaults for the first two.
struct PackRoad {
    std::function<std::uint64_t()> now = unix_now_secs;
    PackFileChanges* changes = &disk_pack_file_changes();
    /// When set, made true if the run fails because the published version itself is refused: a
    /// pack file the server answers with a 4xx (not 408, 416, 429), of another size or digest
    /// than the manifest says, or an archive the add-on check refuses.
    bool* content_refused = nullptr;
    /// When set, made true if the run fails because the server could not be reached (the
    /// manifest fetch failed with kind `Network`) and no installed pack of the confirmed
    /// state could stand in: the fetch failure itself, the outage's answer
    /// `kPackServerUnreachable`, or the installed pack that failed its check (`Integrity`).
    bool* server_unreachable = nullptr;
};

/// One saved state file at `path` below the game root held open, reached from it without
/// following a link, checked against the current source. A state of another https source is
/// kept when that source is still acceptable; otherwise `Invalid` "Сборка сохранена для другого
/// источника. Выберите отдельную игровую папку.".
[[nodiscard]] GameResult<PackSourceState> read_source_state(const RootAnchor& root, const PackSource& source,
                                                            const std::filesystem::path& path);

/// Keeps the profile's pack in step with the channel and returns the status text for the
/// player. `after_install`: stage the pack even when the client is not installed yet;
/// `force`: contact the server even when the last confirmed check is recent. `hook` is the
/// test hook of the pack client; production passes an empty one. A published version whose
/// content is refused before any game file changed is forgotten (its pending state, its
/// staged transaction and the failed cache files go), so the next run asks the server again.
/// A staged transaction that can no longer finish (a file its apply reads is neither cached,
/// nor in the game directory, nor obtainable from its source) is dropped or undone
/// (`end_unfinishable_pack`), and the same run goes on with the channel, asking the server
/// what it publishes now when it was the channel's version; a stop while undoing resumes the
/// undoing. A staged transaction of another version that can still finish is left for
/// «Продолжить». Every other failure keeps the pending state, and the next run resumes it.
[[nodiscard]] GameResult<std::string> check_pack_distribution(const ProgressReporter& report, const GameFiles& files,
                                                              const PackSource& source, const CancelSignal& cancel,
                                                              bool after_install, bool force,
                                                              const CurlHandleHook& hook);
[[nodiscard]] GameResult<std::string> check_pack_distribution(const ProgressReporter& report, const GameFiles& files,
                                                              const PackSource& source, const CancelSignal& cancel,
                                                              bool after_install, bool force,
                                                              const CurlHandleHook& hook, const PackRoad& road);

/// Whether the staged transaction is one the distribution check finishes: being undone, or
/// the version of the pending state of `source`. Such a transaction is continued through the
/// check, which can end it; any other (an imported pack, a repair) through the sync.
[[nodiscard]] bool pack_transaction_from_channel(const std::filesystem::path& root, const PackSource& source);

/// `verify_installed_pack` of the game root held open, under the game-folder lock.
[[nodiscard]] GameResult<void> verify_installed_pack_locked(const RootAnchor& root, const CancelSignal& cancel);

/// Before a repair stages the installed pack again: every file of the installed pack brought
/// into the pack cache unless it is cached already or lies beside its manifest, so that a
/// deleted cache comes back from the server while the pack is still installed, and a failure
/// leaves the installed pack as it is. A `url` file comes from its own address through
/// `files.client`, a `local` file from the address the confirmed state of this source gives
/// it when that state describes the installed pack (else Integrity "Повреждён локальный файл
/// сборки: <local>"). Nothing to do while a transaction is staged or without a pack.
[[nodiscard]] GameResult<void> restore_installed_pack_files(const ProgressReporter& progress, const GameFiles& files,
                                                            const PackSource& source, const CancelSignal& cancel,
                                                            const CurlHandleHook& hook);

/// A needed file of a staged transaction that nothing can give: not the pack cache, not its
/// source (beside the manifest, or its address ending in a content failure) and not the game
/// directory. `failure` is what its source answered.
struct UnobtainablePackFile {
    std::string path;
    GameError failure;
};

/// Downloads `jobs`, each for the pack file at `paths[i]`; an empty list still reports the
/// stage `label`. A content failure (the bad-publish rule) names the file it belongs to, tried
/// alone; any other failure is returned.
[[nodiscard]] GameResult<std::optional<UnobtainablePackFile>> download_needed_pack_files(
    std::vector<DownloadJob> jobs, const std::vector<std::string>& paths, const DownloadClient& client,
    std::string_view label, const CancelSignal& cancel, const ProgressReporter& progress);

/// Brings into the pack cache every file the apply of `pending` reads (`uncached_pack_files`):
/// from the game directory, from beside its manifest (`local`) or from its address (`url`,
/// through `files.client`); a content that any entry has beside the manifest is copied from
/// there, never downloaded. Nothing when all are there, else the first needed file that none
/// of them can give. A network failure, a cancel or a file error is returned, and the
/// transaction stays staged. The caller holds the game-folder lock.
[[nodiscard]] GameResult<std::optional<UnobtainablePackFile>> gather_staged_pack_files(
    const ProgressReporter& progress, const RootAnchor& root, const GameFiles& files,
    const PendingPackInstall& pending, const CancelSignal& cancel, PackFileChanges& changes);

/// How a run of the staged transaction ended: applied, or, when a needed file could not be
/// had (`missing`), dropped or undone (`end_unfinishable_pack`).
struct StagedPackEnd {
    enum class Kind { Applied, Dropped, Undone };
    Kind kind = Kind::Applied;
    std::optional<UnobtainablePackFile> missing;
};

/// Runs the staged transaction of pending-pack.json (the caller saw that it exists): the
/// pack's NeoForge client installed when the profile has another one, the writers' temporary
/// files of a killed run removed, every file the apply reads brought into the pack cache,
/// then applied: pack.json written, pending-pack.json gone. A transaction that cannot finish
/// is dropped or undone instead. A transaction being given up is refused ("Сначала завершите
/// существующую установку сборки."): the distribution check finishes it.
[[nodiscard]] GameResult<StagedPackEnd> run_staged_pack(const ProgressReporter& progress, const GameFiles& files,
                                                        const CancelSignal& cancel,
                                                        PackFileChanges& changes = disk_pack_file_changes());

/// `run_staged_pack` as one result: an undone transaction is Invalid "Файл сборки <path>
/// недоступен; установка отменена, прежняя сборка восстановлена.", a dropped one the failure
/// of its missing file. `hook` is accepted for the pack client's callers; the files come
/// through `files.client`.
[[nodiscard]] GameResult<void> sync_pack_files(const ProgressReporter& report, const GameFiles& files,
                                               const CancelSignal& cancel, const CurlHandleHook& hook);
[[nodiscard]] GameResult<void> sync_pack_files(const ProgressReporter& report, const GameFiles& files,
                                               const CancelSignal& cancel, PackFileChanges& changes);

/// The failure `sync_pack_files` gives for a transaction that ended without being applied.
[[nodiscard]] GameError staged_pack_end_error(const StagedPackEnd& end);

}  // namespace veltra::game
