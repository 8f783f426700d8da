/*
 * Saves downloading by copying unchanged files from the previous installation, and clears away
 * partial downloads. place_library_files works on the same job list as the download: it fills what
 * it can and leaves the rest missing for the download to fetch. clean_unfinished_downloads stands
 * apart from it and takes the game-folder lock itself, whereas place_library_files expects its
 * caller to hold that lock.
 */
#include "game/install/library_placement.h"

#include <system_error>

#include "game/download/download.h"
#include "game/errors.h"
#include "game/files/files.h"
#include "game/files/folder.h"
#include "game/files/layout.h"
#include "game/files/paths.h"
#include "game/progress.h"
#include "platform/fs_ops.h"
#include "support/utf8.h"

namespace veltra::game {
namespace fs = std::filesystem;

GameResult<void> place_library_files(const RootAnchor& root, const std::string& previous_directory,
                                     const fs::path& staging, const std::vector<DownloadJob>& jobs,
                                     const CancelSignal& cancel) {
    auto previous = root.join(profile_dir(root.path()), previous_directory);
    if (!previous) return fail(previous.error());
    for (const auto& job : jobs) {
        if (cancel.is_cancelled()) return fail(cancelled_error());
        // Whatever stands at the target is the download's to judge; a failed look is an empty place.
        if (auto present = root.status(job.target); present && *present) continue;
        // The same relative path is looked up in the old installation: <staging>/libraries/a/b.jar
        // is sought as <previous>/libraries/a/b.jar. A target outside staging has no such
        // counterpart and is an error.
        const auto relative = job.target.lexically_relative(staging);
        if (relative.empty() || *relative.begin() == "..") {
            return fail(game_error(GameErrorKind::Invalid, "Библиотека вне установки."));
        }
        auto candidate = root.join(*previous, path_to_utf8(relative.generic_string()));
        if (!candidate) return fail(candidate.error());
        auto status = root.status(*candidate);
        // A failed look, a missing file or something other than a regular file just means there is
        // nothing to reuse, so the job is left to the download.
        if (!status || !*status || !(*status)->is_regular_file) continue;
        auto matches = file_matches_checksum(root, job.checksum, *candidate, cancel);
        // Failing to read the old file stops the whole run, while a digest that merely differs
        // skips this one file.
        if (!matches) return fail(matches.error());
        if (!*matches) continue;
        if (auto copied = copy_file_atomic(root, *candidate, job.target, cancel, true); !copied) {
            return fail(copied.error());
        }
    }
    return {};
}

GameResult<std::uint64_t> clean_unfinished_downloads(const fs::path& root, const CancelSignal& cancel) {
    auto lock = lock_game_files(root);
    if (!lock) return fail(lock.error());
    auto anchor = open_root_anchor(root);
    if (!anchor) return fail(anchor.error());
    std::uint64_t freed = 0;
    // Both folders are built from the anchor's own path, so the files listed below them can be
    // reached through that anchor again.
    for (const auto& folder : {cache_dir(anchor->path()), profile_dir(anchor->path()) / "installations"}) {
        auto files = list_files_recursive(*anchor, folder, cancel, LinksBelow::Refuse);
        if (!files) return fail(files.error());
        for (const auto& file : *files) {
            if (cancel.is_cancelled()) return fail(cancelled_error());
            const auto name = file.filename().string();
            const auto dot = name.rfind('.');
            // The text after the last dot must be exactly "part": "a.jar.part" qualifies, while
            // "a.part.tmp", "part" and a bare ".part" (dot at position 0) are kept.
            if (dot == std::string::npos || dot == 0 || name.substr(dot + 1) != "part") continue;
            auto at = anchor->entry(file, false);
            if (!at) return fail(at.error());
            // The size has to be read before the removal. Both calls use the same open folder and
            // name, so a folder replaced in between cannot redirect the removal.
            auto status = platform::entry_status_at(at->folder.get(), at->name);
            if (!status) return fail(io_error_to_game_error(status.error()));
            // A file that vanished after the listing is reported as an error, not passed over.
            if (!*status) return fail(io_error_to_game_error(std::make_error_code(std::errc::no_such_file_or_directory)));
            if (auto removed = platform::remove_file_at(at->folder.get(), at->name); !removed) {
                return fail(io_error_to_game_error(removed.error()));
            }
            // Counted once the removal has succeeded. If a later file fails, the error replaces
            // the total, but files already removed stay removed.
            freed += (*status)->size;
        }
    }
    return freed;
}

std::string cleaned_downloads_message(std::uint64_t freed_bytes) {
    return "Удалены незавершённые загрузки: " + mebibytes_text(freed_bytes) +
           " МБ. Следующая загрузка начнётся заново.";
}

}  // namespace veltra::game
