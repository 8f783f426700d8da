/*
 * Decides whether the installed client may start, stopping at the first step that fails.
 * check_launch_files goes from the stored profile to Java, then to the recorded files and last to
 * the modpack, holding one game-folder lock throughout. The file step is
 * verify_installation_files, which takes no lock itself and leaves that to its caller. The profile
 * handed back is the one read at the start, with the Java path filled in.
 */
#include "game/install/launch_check.h"

#include <chrono>

#include "game/diagnostics.h"
#include "game/errors.h"
#include "game/files/installation_files.h"
#include "game/java/java_download.h"
#include "game/files/folder.h"
#include "game/files/layout.h"
#include "game/pack/pack_verify.h"
#include "game/files/paths.h"
#include "support/utf8.h"

namespace veltra::game {
namespace fs = std::filesystem;

GameResult<void> verify_installation_files(const RootAnchor& root, const Installation& installation,
                                           const fs::path& folder,
                                           const fs::path& assets, const ProgressReporter& progress,
                                           const CancelSignal& cancel) {
    // Each check points into `installation` and at the two folder paths instead of copying them,
    // so those must stay alive and unchanged until the parallel run returns.
    std::vector<FileCheck> checks;
    checks.reserve(installation.files.size() + installation.assets.size());
    std::uint64_t total_bytes = 0;
    for (const auto& file : installation.files) checks.push_back({&folder, &file});
    for (const auto& file : installation.assets) checks.push_back({&assets, &file});
    for (const auto& check : checks) total_bytes += check.file->size;

    using Clock = std::chrono::steady_clock;
    auto last_report = Clock::now();
    std::uint64_t verified_bytes = 0;
    // The callback changes plain locals and reports index + 1 as the number of files done, so it
    // depends on being called one at a time and in list order.
    return verify_files_in_parallel(root, checks, cancel, [&](std::size_t index) {
        verified_bytes += checks[index].file->size;
        const auto now = Clock::now();
        const bool last = index + 1 == checks.size();
        // Skipped files still count in verified_bytes. If files finish 90, 180 and 250 ms after
        // the start, the first two are silent and the third reports three files with the bytes of
        // all three. The last file is reported however soon it comes.
        if (!last && now - last_report <= std::chrono::milliseconds(200)) return;
        ProgressUpdate update;
        update.determinate = true;
        update.total = total_bytes;
        update.status = "Проверка игровых файлов";
        update.detail = checks[index].file->path;
        update.done = verified_bytes;
        update.files_done = index + 1;
        update.files_total = checks.size();
        report(progress, update);
        last_report = now;
    });
}

GameResult<GameProfile> check_launch_files(const ProgressReporter& progress, const GameFiles& files,
                                           const CancelSignal& cancel) {
    // Taken before the profile is read, so that another operation using this lock cannot change
    // the profile or files between the read and the checks.
    auto lock = lock_game_files(files.root);
    if (!lock) return fail(lock.error());
    auto root = open_root_anchor(files.root);
    if (!root) return fail(root.error());
    auto profile = read_game_profile(*root);
    if (!profile) return fail(profile.error());

    // Recorded before the refusals below, so a launch turned down for a missing or pending
    // installation still leaves its state in the diagnostics.
    record_diagnostic(files.root, "launch.profile",
                      {{"game", path_to_utf8(game_dir(files.root))},
                       {"logs", path_to_utf8(logs_dir(files.root))},
                       {"installed", profile->installation.has_value()},
                       {"pending", profile->pending}});
    if (!profile->installation) return fail(game_error(GameErrorKind::Invalid, "Клиент ещё не установлен."));
    // A recorded installation is not enough: the profile can carry one and still be marked
    // pending, and then the launch is refused.
    if (profile->pending) {
        return fail(game_error(GameErrorKind::Invalid, "Установка прервана. Продолжите её перед запуском."));
    }

    report(progress, status_update("Проверка Java 21 x64"));
    auto java = ensure_java_21(*root, files.client, cancel, progress);
    if (!java) return fail(java.error());
    profile->java_override = java->java;

    const auto& installation = *profile->installation;
    // The directory name comes from the stored profile, so it is joined through the anchor and a
    // refused name ends the check.
    auto folder = root->join(profile_dir(root->path()), installation.directory);
    if (!folder) return fail(folder.error());
    const fs::path assets = shared_assets_dir(root->path());
    // An empty list would leave nothing to compare and so could not fail; a profile lacking either
    // list is refused instead of passing unchecked.
    if (installation.files.empty() || installation.assets.empty()) {
        return fail(game_error(GameErrorKind::Invalid, "Профиль не содержит проверенного списка файлов."));
    }

    std::uint64_t total_bytes = 0;
    for (const auto& file : installation.files) total_bytes += file.size;
    for (const auto& file : installation.assets) total_bytes += file.size;
    const auto total_files = static_cast<std::uint64_t>(installation.files.size() + installation.assets.size());
    record_diagnostic(files.root, "launch.files.check",
                      {{"core", path_to_utf8(*folder)}, {"files", total_files}, {"bytes", total_bytes}});
    if (auto verified = verify_installation_files(*root, installation, *folder, assets, progress, cancel);
        !verified) {
        return fail(verified.error());
    }

    // The installed modpack, under the same lock, after every client file.
    if (auto pack = verify_installed_pack(files.root, cancel); !pack) return fail(pack.error());

    // Written after both the client files and the modpack have passed. A "launch.files.check"
    // record with no "launch.files.ready" after it therefore means that the check did not finish
    // successfully.
    record_diagnostic(files.root, "launch.files.ready", {{"files", total_files}, {"bytes", total_bytes}});
    return profile;
}

}  // namespace veltra::game
