/*
 * Hashes many files on several threads while the caller sees the outcome of a one-by-one walk.
 * Workers claim indices from a shared counter, and the calling thread takes the results strictly
 * in index order. Checking a recorded list and building a new one both run on this engine and
 * reach their files through the held root. Building fixes the names and their order first and lets
 * the workers fill in only sizes and digests, so thread timing cannot change the list.
 */
#include "game/files/installation_files.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "game/errors.h"
#include "game/files/files.h"
#include "game/files/paths.h"
#include "platform/cores.h"
#include "platform/fs_ops.h"
#include "platform/thread_start.h"
#include "support/utf8.h"

namespace veltra::game {
namespace fs = std::filesystem;

namespace {

// A `requested` of 0 means the usable cores. The result is capped by the item count, because a
// further worker would find nothing to claim: 8 cores and 3 files give 3 workers.
unsigned worker_count(unsigned requested, std::size_t items) {
    unsigned threads = requested ? requested : platform::usable_cores();
    return static_cast<unsigned>(std::min<std::size_t>(threads, std::max<std::size_t>(items, 1)));
}

// Runs `work(i, stop)` for every index on a few workers; hands each result to the caller's
// thread in index order through `done(i)` and returns the first failure in index order.
// `stop` is set for the workers once the outcome is known or `cancel` is set.
GameResult<void> run_in_order(std::size_t count, const CancelSignal& cancel, unsigned threads,
                              const std::function<GameResult<void>(std::size_t, const CancelSignal&)>& work,
                              const std::function<void(std::size_t)>& done) {
    // An empty list succeeds even when `cancel` is already set.
    if (count == 0) return {};
    CancelSignal stop;
    std::mutex mutex;
    std::condition_variable changed;
    // An empty slot means that the item is not finished. `mutex` guards the slots and `cancelled`,
    // while `next` is atomic and needs no lock.
    std::vector<std::optional<GameResult<void>>> results(count);
    bool cancelled = false;  // `cancel` was set
    std::atomic<std::size_t> next{0};
    // The caller's stop reaches the workers and the wait below at once. It raises a flag
    // rather than being read under `mutex`, so no thread takes the signal's lock while
    // holding `mutex`.
    const auto stop_waker = cancel.add_waker([&] {
        stop.request_cancel();
        {
            // Changing the flag under `mutex` keeps the waiting thread from testing its condition
            // just before the change and then sleeping through the notification. The workers store
            // their results under it for the same reason.
            std::lock_guard lock(mutex);
            cancelled = true;
        }
        changed.notify_all();
    });

    auto worker = [&] {
        // `stop` is tested before a claim and not between claim and work, so every claimed index
        // below `count` gets a result. Claims only go up: once index 5 is taken, 0 to 4 are taken
        // too, and the ordered wait below can count on their results.
        while (!stop.is_cancelled()) {
            const auto index = next.fetch_add(1);
            if (index >= count) return;
            auto result = work(index, stop);
            {
                std::lock_guard lock(mutex);
                results[index] = std::move(result);
            }
            changed.notify_all();
        }
    };
    std::vector<std::thread> workers;
    const auto n = worker_count(threads, count);
    for (unsigned i = 0; i < n; ++i) {
        auto thread = platform::start_thread(worker);
        if (!thread) {
            if (!workers.empty()) break;  // fewer workers than wished; the running ones take every item
            // Reached only when the first thread fails to start. Returning with threads already
            // running would destroy joinable `std::thread` objects, which ends the program.
            return fail(io_error_to_game_error(thread.error()));
        }
        workers.push_back(std::move(*thread));
    }

    GameResult<void> outcome;
    for (std::size_t index = 0; index < count; ++index) {
        std::unique_lock lock(mutex);
        // Waits for this index alone, while later slots may fill early. If item 2 fails while 0
        // and 1 are still running, its failure is returned only after both have passed; a failure
        // of 1 would be returned instead.
        changed.wait(lock, [&] { return results[index] || cancelled; });
        // Tested before the slot, so a cancel wins over a result that is already there, even a
        // failure.
        if (cancelled) {
            outcome = fail(cancelled_error());
            break;
        }
        if (!*results[index]) {
            outcome = std::move(*results[index]);
            break;
        }
        // `done` runs without the lock, so a slow callback does not keep the workers from storing
        // their results.
        lock.unlock();
        if (done) done(index);
    }
    // After a failure this keeps the workers from claiming more items. The joins must come before
    // the return, since the workers use this function's local variables by reference.
    stop.request_cancel();
    for (std::thread& thread : workers) thread.join();
    return outcome;
}

// The regular file `path` below `root` opened for reading: nothing when no regular file stands
// there (missing, a folder, a FIFO); a link on the way or at its name is the link refusal.
GameResult<std::optional<platform::UniqueFd>> open_recorded_file(const RootAnchor& root, const fs::path& path) {
    using Opened = std::optional<platform::UniqueFd>;
    auto found = root.find(path);
    if (!found) return fail(found.error());
    if (!*found) return Opened();
    // The name is opened relative to the folder handle that `find` gave, so the path is not walked
    // a second time.
    auto file = platform::open_for_reading_at((*found)->folder.get(), (*found)->name);
    if (file) return Opened(std::move(*file));
    const auto& error = file.error();
    if (platform::is_link_refused(error)) return fail(link_in_managed_folder_error());
    // These errors become an empty value, which `verify_held` turns into the repair failure.
    // Others, such as denied access, stay I/O errors, as they do not show that the file is
    // damaged.
    if (platform::is_not_found(error) || error == std::errc::is_a_directory || error == std::errc::invalid_argument) {
        return Opened();
    }
    return fail(io_error_to_game_error(error));
}

GameResult<void> verify_held(const RootAnchor& root, const FileCheck& check, const fs::path& path,
                             const CancelSignal& cancel, const std::function<GameError()>& repair) {
    auto file = open_recorded_file(root, path);
    if (!file) return fail(file.error());
    if (!*file) return fail(repair());
    // Size and digest come from the same open file, so both describe one file even if its name is
    // given to another meanwhile.
    auto status = platform::open_file_status((*file)->get());
    if (!status) return fail(io_error_to_game_error(status.error()));
    // A different size settles the matter without reading the content.
    if (status->size != check.file->size) return fail(repair());
    auto digest = sha256_open_file((*file)->get(), cancel);
    if (!digest) return fail(digest.error());
    if (*digest != check.file->sha256) return fail(repair());
    return {};
}

GameResult<void> verify_one(const RootAnchor& root, const FileCheck& check, const CancelSignal& cancel) {
    if (cancel.is_cancelled()) return fail(cancelled_error());
    const ManagedFile& entry = *check.file;
    const std::function<GameError()> repair = [&] {
        // `shown` changes only the name in the message; the file that is opened still follows from
        // `entry.path`.
        return (check.repair ? check.repair : repair_needed_error)(check.shown ? *check.shown : entry.path);
    };
    auto path = join_validated_path(*check.base, entry.path);
    if (!path) return fail(path.error());
    return verify_held(root, check, *path, cancel, repair);
}

// Sizes and digests of the files at `sources` below `root`, listed under the texts of
// `relative_paths`.
GameResult<std::vector<ManagedFile>> describe_sources(const RootAnchor& root, std::vector<fs::path> sources,
                                                      std::vector<std::string> relative_paths,
                                                      const CancelSignal& cancel) {
    std::vector<ManagedFile> files;
    files.reserve(relative_paths.size());
    // All entries exist before a worker starts. Each worker then writes only to its own element
    // and the vector never grows, so the writes need no lock.
    for (auto& path : relative_paths) files.push_back(ManagedFile{std::move(path), 0, {}});
    auto hashed = run_in_order(
        files.size(), cancel, 0,
        [&](std::size_t index, const CancelSignal& stop) -> GameResult<void> {
            if (cancel.is_cancelled()) return fail(cancelled_error());
            const auto& path = sources[index];
            auto file = root.open_for_reading(path);
            if (!file) return fail(file.error());
            auto status = platform::open_file_status(file->get());
            if (!status) return fail(io_error_to_game_error(status.error()));
            auto digest = sha256_open_file(file->get(), stop);
            if (!digest) return fail(digest.error());
            files[index].size = status->size;
            files[index].sha256 = std::move(*digest);
            return {};
        },
        {});
    if (!hashed) return fail(hashed.error());
    return files;
}

// The files of a listing of `folder` that an installation's list keeps, as `collect_installation_files`
// describes them.
GameResult<std::vector<ManagedFile>> describe_listing(const RootAnchor& root, const fs::path& folder,
                                                      GameResult<std::vector<fs::path>> listed,
                                                      const CancelSignal& cancel) {
    if (!listed) return fail(listed.error());
    std::vector<std::string> kept;
    std::vector<fs::path> sources;
    for (const auto& file : *listed) {
        const auto relative = file.lexically_relative(folder);
        // For the folder /g/main, the file /g/main/mods/a.jar gives mods/a.jar and is kept, while
        // /g/other/x gives ../other/x and is refused. An empty result means that no relative path
        // could be formed.
        if (relative.empty() || *relative.begin() == "..") {
            return fail(game_error(GameErrorKind::Invalid, "Путь вне установки."));
        }
        auto text = path_to_utf8(relative.generic_string());
        if (!kept_in_installation_list(text)) continue;
        // Both vectors grow together, because `describe_sources` pairs them by index.
        kept.push_back(std::move(text));
        sources.push_back(file);
    }
    return describe_sources(root, std::move(sources), std::move(kept), cancel);
}

}  // namespace

bool kept_in_installation_list(std::string_view relative) {
    // The endings are compared with case: logs/latest.log is left out, but logs/latest.log.gz and
    // latest.LOG are kept. The last test compares the whole path, so old/launcher_profiles.json is
    // kept as well.
    return !relative.ends_with(".log") && !relative.ends_with(".tmp") && !relative.ends_with(".part") &&
           relative != "launcher_profiles.json";
}

GameError repair_needed_error(const std::string& path) {
    return game_error(GameErrorKind::Integrity, "Требуется восстановление файла: " + path);
}

GameResult<void> verify_files_in_parallel(const RootAnchor& root, const std::vector<FileCheck>& checks,
                                          const CancelSignal& cancel,
                                          const std::function<void(std::size_t)>& verified, unsigned threads) {
    return run_in_order(
        checks.size(), cancel, threads,
        [&](std::size_t index, const CancelSignal& stop) -> GameResult<void> {
            if (cancel.is_cancelled()) return fail(cancelled_error());
            // The item gets `stop` and not `cancel`, so its hashing is also told to end once an
            // earlier entry has failed.
            return verify_one(root, checks[index], stop);
        },
        verified);
}

GameResult<std::vector<ManagedFile>> collect_installation_files(const RootAnchor& root, const fs::path& folder,
                                                                const CancelSignal& cancel, LinksBelow links) {
    // The relative paths are later computed from the text alone, so the listing and the base it is
    // compared with must start from the same form of the folder.
    const fs::path normal = normal_path_form(folder);
    return describe_listing(root, normal, list_files_recursive(root, normal, cancel, links), cancel);
}

GameResult<std::vector<ManagedFile>> describe_files(const RootAnchor& root, const fs::path& base,
                                                    std::vector<std::string> relative_paths,
                                                    const CancelSignal& cancel) {
    std::vector<fs::path> sources;
    sources.reserve(relative_paths.size());
    // Every path is validated before the first file is opened, so one bad path fails the call
    // without any hashing.
    for (const auto& path : relative_paths) {
        auto source = join_validated_path(base, path);
        if (!source) return fail(source.error());
        sources.push_back(std::move(*source));
    }
    return describe_sources(root, std::move(sources), std::move(relative_paths), cancel);
}

}  // namespace veltra::game
