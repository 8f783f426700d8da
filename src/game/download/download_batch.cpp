/*
 * Downloads a list of files with a few workers in parallel and reports the first failure. The jobs
 * are checked and duplicates removed before any transfer starts; the workers then draw indexes
 * from one shared counter and run download_one_file on each. A failure is stored under a mutex and
 * sets the shared batch stop, which ends the other transfers.
 */
#include "game/download/download_batch.h"

#include <atomic>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "game/download/download.h"
#include "game/download/download_progress.h"
#include "platform/thread_start.h"

namespace veltra::game {
namespace {

/// The target's components joined by "/": "a//b", "a/./b" and "a/b" name one file.
std::string target_key(const std::filesystem::path& target) {
    std::string key;
    bool first = true;
    for (const auto& part : target) {
        const std::string& text = part.native();
        // Skips "." and the empty part that a trailing slash leaves, but keeps "..", so "a/../b"
        // and "b" stay different keys.
        if (!first && (text.empty() || text == ".")) continue;
        // The root part "/" already ends in a slash, so "/a/b" does not become "//a/b".
        if (!key.empty() && key.back() != '/') key.push_back('/');
        key += text;
        first = false;
    }
    return key;
}

// What a later job for the same target must agree with.
struct SeenTarget {
    Checksum checksum;
    std::optional<std::uint64_t> size;
};

}  // namespace

GameResult<void> download_files(std::vector<DownloadJob> jobs, const DownloadClient& client,
                                std::string_view label, const CancelSignal& cancel,
                                ProgressReporter reporter) {
    std::vector<DownloadJob> distinct;
    std::unordered_map<std::string, SeenTarget> seen;
    seen.reserve(jobs.size());
    for (DownloadJob& job : jobs) {
        if (auto allowed = check_download_source(client.policy, job.url); !allowed) {
            return fail(allowed.error());
        }
        if (auto valid = validate_checksum(job.checksum); !valid) return fail(valid.error());
        auto [entry, inserted] =
            seen.try_emplace(target_key(job.target), SeenTarget{job.checksum, job.size});
        if (!inserted) {
            // The address is not compared: a repeat from another URL is dropped and the first
            // job's URL is used.
            if (entry->second.checksum == job.checksum && entry->second.size == job.size) continue;
            return fail(game_error(GameErrorKind::Invalid,
                                   "Противоречивые метаданные одного файла."));
        }
        distinct.push_back(std::move(job));
    }

    std::optional<std::uint64_t> total_bytes = 0;
    for (const DownloadJob& job : distinct) {
        // One unknown size, or a sum that would overflow, makes the whole total unknown. The loop
        // ends there, so the empty optional is never read.
        if (!job.size || *total_bytes > std::numeric_limits<std::uint64_t>::max() - *job.size) {
            total_bytes.reset();
            break;
        }
        *total_bytes += *job.size;
    }
    DownloadProgress progress(std::string(label), total_bytes, distinct.size(),
                              std::move(reporter));
    progress.emit_report(true);

    // Each worker takes the next job when its previous one is done, so a file is opened only
    // when its transfer starts. The first failure stops the others, and the call returns only
    // after every worker has ended: no transfer outlives the batch.
    const auto batch_stopped = std::make_shared<CancelSignal>();
    TransferStop stop{cancel, batch_stopped};
    std::atomic<std::size_t> next{0};
    std::mutex failure_mutex;
    std::optional<GameError> failure;
    auto work = [&] {
        // Looks only at the batch stop; a cancel of the operation comes back as the error of
        // download_one_file.
        while (!batch_stopped->is_cancelled()) {
            // Each index is handed out once. The counter may run past the end, by at most one step
            // per worker.
            const std::size_t index = next.fetch_add(1);
            if (index >= distinct.size()) return;
            auto done = download_one_file(client, distinct[index], stop, progress);
            if (!done) {
                std::lock_guard lock(failure_mutex);
                // Stored before the stop is requested, so the Cancelled errors it causes in other
                // workers cannot replace the real reason.
                if (!failure) failure = done.error();
                batch_stopped->request_cancel();
                return;
            }
        }
    };
    const std::size_t workers = std::min(kBatchTransfers, distinct.size());
    std::vector<std::thread> threads;
    threads.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i) {
        auto thread = platform::start_thread(work);
        if (!thread) break;  // fewer workers than wished; the ones running take every job
        threads.push_back(std::move(*thread));
    }
    // If no thread could be started, the calling thread does all the jobs itself. An empty list
    // has zero workers and skips this.
    if (threads.empty() && workers > 0) work();
    for (std::thread& thread : threads) thread.join();

    // Read without the mutex, since every worker has been joined by now.
    if (failure) return fail(std::move(*failure));
    progress.emit_report(true);
    return {};
}

}  // namespace veltra::game
