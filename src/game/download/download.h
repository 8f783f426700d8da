#pragma once
// One game file put into place with exactly the expected bytes: reused when already valid,
// otherwise fetched into a partial file beside the target (resumed with a byte range, retried
// on passing failures), verified by size and digest and renamed onto the target.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/cancel.h"
#include "game/download/download_client.h"
#include "game/download/download_job.h"
#include "game/error.h"
#include "game/download/download_progress.h"
#include "platform/unique_fd.h"

namespace veltra::game {

/// What ends a transfer early: the operation's cancellation and, inside a batch, the batch's
/// own stop once another file of it has failed. Both end the transfer as Cancelled.
struct TransferStop {
    CancelSignal cancel;
    std::shared_ptr<const CancelSignal> batch_stopped;  ///< may be null

    [[nodiscard]] bool requested() const {
        return cancel.is_cancelled() || (batch_stopped && batch_stopped->is_cancelled());
    }
    /// Waits up to `pause`; true as soon as a stop is requested, which wakes it.
    [[nodiscard]] bool wait_for(std::chrono::milliseconds pause) const;
    /// Has `wake` called each time a stop is requested, as `CancelSignal::add_waker` does,
    /// until the returned wakers are destroyed.
    [[nodiscard]] std::vector<CancelSignal::Waker> add_wakers(
        const std::function<void()>& wake) const;
};

/// Puts `job.target` in place with the job's digest (and size, when known). Blocking: runs the
/// transfer through the client's engine and the file work on the calling thread. The target's
/// folder is reached, and made, from `job.root` once, one name at a time and never through a
/// link; the partial file is made, written and renamed onto the target in that folder's
/// descriptor. A job without a root has no folder to go to: "Не задана папка загрузки.". Every failure leaves the target
/// unchanged and the partial file with what was written.
[[nodiscard]] GameResult<void> download_one_file(const DownloadClient& client,
                                                 const DownloadJob& job,
                                                 const CancelSignal& cancel,
                                                 DownloadProgress& progress);
[[nodiscard]] GameResult<void> download_one_file(const DownloadClient& client,
                                                 const DownloadJob& job, const TransferStop& stop,
                                                 DownloadProgress& progress);

/// Whether a download failure says that the server's file itself is wrong, so asking again
/// cannot help: a 4xx answer other than 408, 416 and 429, a reply of another size than the
/// job's, or bytes that missed the digest on the last attempt. Network faults, 5xx, a
/// cancel and local file faults are not.
[[nodiscard]] bool is_content_failure(const GameError& error);

/// Whether the lower-case hexadecimal digest `actual` is the expected `hex`, in which the
/// letters may be upper case.
[[nodiscard]] bool same_digest(std::string_view actual, std::string_view hex);

/// True when the file at `path` has the expected digest; false when it differs or is missing.
/// Invalid "Некорректная контрольная сумма." for a malformed digest text, before any read.
[[nodiscard]] GameResult<bool> file_matches_checksum(const Checksum& checksum,
                                                     const std::filesystem::path& path,
                                                     const CancelSignal& cancel);

/// The same of the file at `path` below `root`, reached from the root held open: missing (a
/// folder on the way included) gives false, a link on the way or at its name the link refusal.
[[nodiscard]] GameResult<bool> file_matches_checksum(const RootAnchor& root, const Checksum& checksum,
                                                     const std::filesystem::path& path,
                                                     const CancelSignal& cancel);

/// Opens the partial file `name` in the open folder `folder` for writing without truncating
/// it and without waiting, refusing a link, and anything but a regular file (a folder, a FIFO:
/// Invalid "Частичная загрузка должна быть обычным файлом.") or one with a second hard link.
[[nodiscard]] GameResult<platform::UniqueFd> open_partial_file(int folder, const std::string& name);

/// "." + the target's file name + ".part", beside the target.
[[nodiscard]] GameResult<std::filesystem::path> partial_path(const std::filesystem::path& target);

/// The folder of `target`; Invalid "Не задана папка загрузки." when it has none.
[[nodiscard]] GameResult<std::filesystem::path> download_folder(
    const std::filesystem::path& target);

/// Accepts the Content-Range of a 206 reply to a request starting at `offset`.
[[nodiscard]] GameResult<void> check_content_range(std::string_view value, std::uint64_t offset,
                                                   std::optional<std::uint64_t> size);

}  // namespace veltra::game
