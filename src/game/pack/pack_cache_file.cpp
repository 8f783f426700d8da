#include "game/pack/pack_cache_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <system_error>

#include "game/download/download.h"
#include "game/errors.h"
#include "game/files/files.h"
#include "game/files/paths.h"
#include "platform/fs_ops.h"

namespace veltra::game {
namespace fs = std::filesystem;
namespace {

// Size, then digest, of a file already known to be regular; `damaged` for any mismatch.
GameResult<void> check_content(const fs::path& path, const PackFile& entry, const CancelSignal& cancel,
                               const GameError& damaged) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec) return fail(io_error_to_game_error(ec));
    if (size != entry.size) return fail(damaged);
    auto matches = file_matches_checksum(Checksum{ChecksumAlgorithm::Sha256, entry.sha256}, path, cancel);
    if (!matches) return fail(matches.error());
    if (!*matches) return fail(damaged);
    return {};
}

}  // namespace

GameResult<void> check_cached_pack_file(const fs::path& path, const PackFile& entry, const CancelSignal& cancel) {
    const GameError damaged =
        game_error(GameErrorKind::Integrity, "Повреждён кэш сборки; повторите восстановление.");
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    if (ec || !fs::is_regular_file(status)) return fail(damaged);
    return check_content(path, entry, cancel, damaged);
}

GameResult<void> copy_local_pack_file(const fs::path& source_dir, const PackFile& entry, const fs::path& target,
                                      const CancelSignal& cancel, PackFileChanges& changes) {
    const std::string local = entry.local.value_or("");
    const GameError damaged = game_error(GameErrorKind::Integrity, "Повреждён локальный файл сборки: " + local);
    // The folders on the way go through the guarded join; the last name is judged by the
    // plain-file open below, so a link there is a damaged source like any other.
    auto relative = validate_relative_path(local);
    if (!relative) return fail(relative.error());
    fs::path folder = source_dir;
    if (relative->has_parent_path()) {
        auto joined = join_managed_path(source_dir, relative->parent_path().generic_string());
        if (!joined) return fail(joined.error());
        folder = std::move(*joined);
    }
    const fs::path source = folder / relative->filename();
    // A plain file: a link as the last name fails to open, a FIFO opens without waiting for
    // a writer, and anything but a regular file is refused by its own status.
    auto fd = platform::open_no_follow(source, O_RDONLY | O_NONBLOCK);
    if (!fd) return fail(damaged);
    struct stat info {};
    if (::fstat(fd->get(), &info) != 0 || !S_ISREG(info.st_mode)) return fail(damaged);
    if (auto content = check_content(source, entry, cancel, damaged); !content) return content;
    return changes.copy(source, target, true, cancel);
}

}  // namespace veltra::game
