#include "game/install/library_placement.h"

#include <system_error>

#include "game/download/download.h"
#include "game/errors.h"
#include "game/files/files.h"
#include "game/files/folder.h"
#include "game/files/layout.h"
#include "game/files/paths.h"
#include "game/progress.h"
#include "support/utf8.h"

namespace veltra::game {
namespace fs = std::filesystem;

GameResult<void> place_library_files(const fs::path& root, const std::string& previous_directory,
                                     const fs::path& staging, const std::vector<DownloadJob>& jobs,
                                     const CancelSignal& cancel) {
    auto previous = join_managed_path(profile_dir(root), previous_directory);
    if (!previous) return fail(previous.error());
    for (const auto& job : jobs) {
        if (cancel.is_cancelled()) return fail(cancelled_error());
        std::error_code ec;
        const auto status = fs::symlink_status(job.target, ec);
        if (!ec && status.type() != fs::file_type::not_found) continue;
        const auto relative = job.target.lexically_relative(staging);
        if (relative.empty() || *relative.begin() == "..") {
            return fail(game_error(GameErrorKind::Invalid, "Библиотека вне установки."));
        }
        auto candidate = join_managed_path(*previous, path_to_utf8(relative.generic_string()));
        if (!candidate) return fail(candidate.error());
        if (!fs::is_regular_file(*candidate, ec)) continue;
        auto matches = file_matches_checksum(job.checksum, *candidate, cancel);
        if (!matches) return fail(matches.error());
        if (!*matches) continue;
        if (auto copied = copy_file_atomic(*candidate, job.target, cancel, true); !copied) {
            return fail(copied.error());
        }
    }
    return {};
}

GameResult<std::uint64_t> clean_unfinished_downloads(const fs::path& root, const CancelSignal& cancel) {
    auto lock = lock_game_files(root);
    if (!lock) return fail(lock.error());
    std::uint64_t freed = 0;
    for (const auto& folder : {cache_dir(root), profile_dir(root) / "installations"}) {
        auto files = list_files_recursive(folder, cancel);
        if (!files) return fail(files.error());
        for (const auto& file : *files) {
            if (cancel.is_cancelled()) return fail(cancelled_error());
            const auto name = file.filename().string();
            const auto dot = name.rfind('.');
            if (dot == std::string::npos || dot == 0 || name.substr(dot + 1) != "part") continue;
            std::error_code ec;
            const auto size = fs::file_size(file, ec);
            if (ec) return fail(io_error_to_game_error(ec));
            fs::remove(file, ec);
            if (ec) return fail(io_error_to_game_error(ec));
            freed += size;
        }
    }
    return freed;
}

std::string cleaned_downloads_message(std::uint64_t freed_bytes) {
    return "Удалены незавершённые загрузки: " + mebibytes_text(freed_bytes) +
           " МБ. Следующая загрузка начнётся заново.";
}

}  // namespace veltra::game
