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

// Size, then digest, of a file already known to be regular.
GameResult<bool> matches_entry(const fs::path& path, const PackFile& entry, const CancelSignal& cancel) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec) return fail(io_error_to_game_error(ec));
    if (size != entry.size) return false;
    return file_matches_checksum(Checksum{ChecksumAlgorithm::Sha256, entry.sha256}, path, cancel);
}

// The entry's `local` file in a source folder below the root held open (the pack cache of a
// channel version), opened there as a plain file: every folder on the way reached from the
// root, a link on the way the link refusal as the guarded join gives it, the file itself read
// through the descriptor it was measured by.
GameResult<void> check_local_source_below(const RootAnchor& root, const fs::path& source, const PackFile& entry,
                                          const GameError& damaged, const CancelSignal& cancel) {
    auto found = root.find(source);
    if (!found) return fail(found.error());
    if (!*found) return fail(damaged);
    auto fd = platform::open_no_follow_at((*found)->folder.get(), (*found)->name, O_RDONLY | O_NONBLOCK);
    if (!fd) return fail(damaged);
    auto status = platform::open_file_status(fd->get());
    if (!status || !status->is_regular_file || status->size != entry.size) return fail(damaged);
    auto digest = sha256_open_file(fd->get(), cancel);
    if (!digest) return fail(digest.error());
    if (!same_digest(*digest, entry.sha256)) return fail(damaged);
    return {};
}

}  // namespace

GameResult<bool> holds_pack_content(const fs::path& path, const PackFile& entry, const CancelSignal& cancel) {
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    if (ec || !fs::is_regular_file(status)) return false;
    return matches_entry(path, entry, cancel);
}

GameResult<fs::path> cached_copy_path(const fs::path& cache, const PackFile& entry) {
    auto name = validate_relative_path(entry.sha256);
    if (!name) return fail(name.error());
    return cache / *name;
}

GameResult<void> check_cached_pack_file(const RootAnchor& root, const fs::path& path, const PackFile& entry,
                                        const CancelSignal& cancel) {
    auto holds = holds_pack_content(root, path, entry, cancel);
    if (!holds) return fail(holds.error());
    if (!*holds) return fail(game_error(GameErrorKind::Integrity, "Повреждён кэш сборки; повторите восстановление."));
    return {};
}

GameResult<bool> holds_pack_content(const RootAnchor& root, const fs::path& path, const PackFile& entry,
                                    const CancelSignal& cancel) {
    auto found = root.find(path);
    if (!found) return fail(found.error());
    if (!*found) return false;
    auto status = platform::entry_status_at((*found)->folder.get(), (*found)->name);
    if (!status) return fail(io_error_to_game_error(status.error()));
    if (!*status || !(*status)->is_regular_file || (*status)->size != entry.size) return false;
    auto file = platform::open_for_reading_at((*found)->folder.get(), (*found)->name);
    if (!file) {
        // Replaced by something else since the look: not the entry's file.
        if (platform::is_not_found(file.error()) || platform::is_link_refused(file.error())) return false;
        return fail(io_error_to_game_error(file.error()));
    }
    auto opened = platform::open_file_status(file->get());
    if (!opened) return fail(io_error_to_game_error(opened.error()));
    if (opened->size != entry.size) return false;
    auto digest = sha256_open_file(file->get(), cancel);
    if (!digest) return fail(digest.error());
    return same_digest(*digest, entry.sha256);
}

GameResult<bool> anything_at(const RootAnchor& root, const fs::path& path) {
    auto status = root.status(path);
    if (!status) return fail(status.error());
    return status->has_value();
}

GameResult<fs::path> join_local_source(const RootAnchor& root, const fs::path& source_dir, std::string_view local) {
    if (root.relative(source_dir)) return root.join(source_dir, local);
    return join_managed_path(source_dir, local);
}

GameResult<void> copy_local_pack_file(const RootAnchor& root, const fs::path& source_dir, const PackFile& entry,
                                      const fs::path& target, const CancelSignal& cancel, PackFileChanges& changes) {
    const std::string local = entry.local.value_or("");
    const GameError damaged = game_error(GameErrorKind::Integrity, "Повреждён локальный файл сборки: " + local);
    // The folders on the way go through the guarded join; the last name is judged by the
    // plain-file open below, so a link there is a damaged source like any other.
    auto relative = validate_relative_path(local);
    if (!relative) return fail(relative.error());
    if (root.relative(source_dir)) {
        const fs::path source = source_dir / *relative;
        if (auto checked = check_local_source_below(root, source, entry, damaged, cancel); !checked) return checked;
        return changes.copy(root, source, target, true, cancel);
    }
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
    auto matches = matches_entry(source, entry, cancel);
    if (!matches) return fail(matches.error());
    if (!*matches) return fail(damaged);
    return changes.copy(root, source, target, true, cancel);
}

}  // namespace veltra::game
