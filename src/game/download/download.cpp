/*
 * Fetches one file into a partial file beside its target, checks size and digest there, and only
 * then renames it onto the target. After looking for an already valid target, download_one_file
 * loops over run_attempt, which measures the partial file, sends one request and lets
 * PartialFileSink write the reply. The partial file carries the state between attempts: its size
 * sets the resume offset, so bytes that failed the check must be cut away before another try. A
 * Network error or a failed final check leads to another attempt while some remain; other errors
 * end the download.
 */
#include "game/download/download.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <limits>
#include <string>
#include <vector>

#include "game/download/transfer_rules.h"
#include "game/errors.h"
#include "game/files/files.h"
#include "game/files/paths.h"
#include "platform/fs_ops.h"
#include "support/digest.h"
#include "support/utf8.h"

namespace veltra::game {
namespace fs = std::filesystem;

namespace {

// is_content_failure compares these texts with an error's message, so an error built with other
// wording would no longer count as a fault of the server's file.
constexpr std::string_view kSizeMismatch = "Размер ответа не совпадает с метаданными.";
constexpr std::string_view kOversizeReply = "Ответ превысил ожидаемый размер файла.";
// A prefix: the target's file name is appended to it, which is why is_content_failure tests it
// with starts_with.
constexpr std::string_view kDigestMismatch = "Контрольная сумма файла не совпала: ";
// Free space required before a request when the job gives no size, less what the partial file
// already holds.
constexpr std::uint64_t kUnknownSizeSpace = 16ull * 1024 * 1024;
// Largest file accepted when the job gives no size; a resumed part counts towards it.
constexpr std::uint64_t kUnknownSizeLimit = 2ull * 1024 * 1024 * 1024;
constexpr std::size_t kDigestBlock = 128 * 1024;

GameError integrity(std::string message) {
    return game_error(GameErrorKind::Integrity, std::move(message));
}

// Whether the open file `file` has the digest `checksum`, read from where it stands.
GameResult<bool> digest_matches(const Checksum& checksum, int file, const TransferStop& stop) {
    Sha1 sha1;
    Sha256 sha256;
    // Only the hasher chosen here is fed and finished; the other stays unused.
    const bool is_sha1 = checksum.algorithm == ChecksumAlgorithm::Sha1;
    // One block per thread, reused: thousands of small files must not cost an allocation each.
    thread_local std::vector<std::uint8_t> block(kDigestBlock);
    while (true) {
        // Asked before each block, so a cancel while a large file is hashed waits for one block at
        // most.
        if (stop.requested()) return fail(cancelled_error());
        auto read = platform::read_some(file, block);
        if (!read) return fail(io_error_to_game_error(read.error()));
        // A read of zero bytes is the end of the file. An empty file therefore gets the digest of
        // no bytes, not an error.
        if (*read == 0) break;
        const std::span<const std::uint8_t> piece(block.data(), *read);
        if (is_sha1) {
            sha1.update(piece);
        } else {
            sha256.update(piece);
        }
    }
    const std::string actual = is_sha1 ? sha1.finish() : sha256.finish();
    return same_digest(actual, checksum.hex);
}

GameResult<bool> matches_checksum(const Checksum& checksum, const fs::path& path,
                                  const TransferStop& stop) {
    if (auto valid = validate_checksum(checksum); !valid) return fail(valid.error());
    auto file = platform::open_for_reading(path);
    if (!file) {
        // A missing file simply does not match; other open errors are reported as failures.
        if (platform::is_not_found(file.error())) return false;
        return fail(io_error_to_game_error(file.error()));
    }
    return digest_matches(checksum, file->get(), stop);
}

// The target's folder held open, where every step of one download happens once it is open,
// and the names of the target and of its partial file there.
struct DownloadPlace {
    platform::UniqueFd folder;
    std::string target;
    std::string partial;
};

// The place of `job` below its game root held open, its folders made one name at a time from
// the root and never through a link.
GameResult<DownloadPlace> open_download_place(const DownloadJob& job) {
    auto folder = download_folder(job.target);
    if (!folder) return fail(folder.error());
    auto partial = partial_path(job.target);
    if (!partial) return fail(partial.error());
    // The pointer is checked before it is used below, and a job without a root gets the same
    // message as a target without a folder.
    if (job.root == nullptr) return fail(invalid("Не задана папка загрузки."));
    auto entry = job.root->entry(job.target, true);
    if (!entry) return fail(entry.error());
    // Only the last component of the partial path is kept, because both names are used relative to
    // `folder`.
    return DownloadPlace{std::move(entry->folder), std::move(entry->name), partial->filename().string()};
}

// The size of `name` in `folder` when it is a regular file that can be taken as the finished
// download of `job` (the expected size when known, the expected digest), else nothing; a
// link is the link refusal.
GameResult<std::optional<std::uint64_t>> finished_size(int folder, const std::string& name, const DownloadJob& job,
                                                       const TransferStop& stop) {
    using Size = std::optional<std::uint64_t>;
    if (auto valid = validate_checksum(job.checksum); !valid) return fail(valid.error());
    auto entry = platform::entry_status_at(folder, name);
    if (!entry) return fail(io_error_to_game_error(entry.error()));
    // Nothing at the name, or a folder there, means there is no finished file; it is not an error
    // at this point.
    if (!*entry || (*entry)->is_directory) return Size();
    if ((*entry)->is_link) return fail(link_in_managed_folder_error());
    // A known size that differs settles the answer without reading the file. A partial file cut
    // short by a broken connection usually ends here.
    if (job.size && *job.size != (*entry)->size) return Size();
    auto file = platform::open_for_reading_at(folder, name);
    if (!file) {
        // The entry can change between the status call and this open: one that vanished counts as
        // not finished, and one that became a link is refused as above.
        if (platform::is_not_found(file.error())) return Size();
        if (platform::is_link_refused(file.error())) return fail(link_in_managed_folder_error());
        return fail(io_error_to_game_error(file.error()));
    }
    auto status = platform::open_file_status(file->get());
    if (!status) return fail(io_error_to_game_error(status.error()));
    auto matches = digest_matches(job.checksum, file->get(), stop);
    if (!matches) return fail(matches.error());
    // The size comes from the opened descriptor, so it belongs to the file that was hashed, not to
    // whatever the name pointed at earlier.
    return *matches ? Size(status->size) : Size();
}

// Cuts the partial file to zero bytes but leaves it in place, so the next run_attempt measures 0
// and sends no Range header.
GameResult<void> empty_partial_file(const DownloadPlace& place) {
    auto file = open_partial_file(place.folder.get(), place.partial);
    if (!file) return fail(file.error());
    if (::ftruncate(file->get(), 0) != 0) {
        return fail(io_error_to_game_error(platform::last_system_error()));
    }
    return {};
}

bool is_visible_ascii(std::string_view text) {
    for (char c : text) {
        // Bytes from 0x80 up are refused whether char is signed or not: as signed they are
        // negative and so below 0x20, as unsigned they are above 0x7e.
        if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
    }
    return true;
}

/// Receives one reply of a file transfer into the partial file.
class PartialFileSink final : public HttpSink {
public:
    PartialFileSink(const DownloadJob& job, const DownloadPlace& place, std::uint64_t offset,
                    DownloadProgress& progress)
        : job_(job), place_(place), offset_(offset), progress_(progress) {}

    // Decides from the status what happens to the body. Returning false aborts the transfer;
    // returning true with error_ set lets the body arrive and be dropped by on_body. The partial
    // file is opened only after the status, range, length and free space have passed, so a reply
    // refused for one of those leaves its bytes alone.
    bool on_head(const HttpHead& head) override {
        status_ = head.status;
        if (head.status == 206) {
            if (!head.content_range || !is_visible_ascii(*head.content_range)) {
                return refuse(integrity("Сервер не подтвердил диапазон загрузки."));
            }
            if (auto range = check_content_range(*head.content_range, offset_, job_.size);
                !range) {
                return refuse(range.error());
            }
        } else if (head.status == 416) {
            // Kind Network makes download_one_file try again, and run_attempt empties the partial
            // file first, so the retry asks for the whole file.
            error_ = game_error(GameErrorKind::Network,
                                "Сервер отклонил Range; файл будет получен заново.");
            return true;
        } else if (head.status < 200 || head.status > 299) {
            error_ = http_status_error(static_cast<std::uint16_t>(head.status));
            return true;
        } else {
            // Another 2xx status carries the file from its first byte even if a range was asked
            // for, so writing must restart at 0 instead of appending.
            offset_ = 0;
        }
        if (head.content_length) {
            // The length covers only this reply, so the resumed part is added. For a size of 1000
            // and an offset of 400, a 206 must announce 600; a 200 has reset the offset to 0 and
            // must announce 1000.
            if (job_.size && saturating_add(offset_, *head.content_length) != *job_.size) {
                return refuse(integrity(std::string(kSizeMismatch)));
            }
            if (auto space = ensure_free_space_at(place_.folder.get(), *head.content_length); !space) {
                return refuse(space.error());
            }
        }
        auto file = open_partial_file(place_.folder.get(), place_.partial);
        if (!file) return refuse(file.error());
        file_ = std::move(*file);
        if (offset_ > 0) {
            auto status = platform::open_file_status(file_.get());
            if (!status) return refuse(io_error_to_game_error(status.error()));
            // The offset was measured before the request. If the file has since grown or shrunk,
            // writing at that offset would leave stale bytes behind the new ones or a gap in front
            // of them.
            if (status->size != offset_) {
                return refuse(invalid("Размер частичной загрузки изменился."));
            }
            if (::lseek(file_.get(), static_cast<off_t>(offset_), SEEK_SET) < 0) {
                return refuse(io_error_to_game_error(platform::last_system_error()));
            }
        } else if (::ftruncate(file_.get(), 0) != 0) {
            // A whole reply drops the old content first; otherwise a longer earlier partial file
            // would keep its tail behind the new bytes.
            return refuse(io_error_to_game_error(platform::last_system_error()));
        }
        progress_.track_file(job_.target, offset_);
        // Counting starts at the resumed part, so the limit in on_body applies to the whole file
        // and not to this reply.
        received_ = offset_;
        return true;
    }

    bool on_body(std::string_view piece) override {
        if (error_) {
            // The reply was already refused by its status. Its body is read and thrown away up to
            // kDroppedBodyLimit bytes, and beyond that the transfer is aborted.
            dropped_ += piece.size();
            return dropped_ <= kDroppedBodyLimit;
        }
        received_ = saturating_add(received_, piece.size());
        // Tested before the write, so a piece that would cross the limit never reaches the disk.
        // This also stops a reply that announced no length.
        if (received_ > job_.size.value_or(kUnknownSizeLimit)) {
            return refuse(integrity(std::string(kOversizeReply)));
        }
        if (auto written = platform::write_all(file_.get(), piece); !written) {
            return refuse(io_error_to_game_error(written.error()));
        }
        progress_.record_transfer(job_.target, piece.size(), received_);
        return true;
    }

    /// The reply ended normally: forces the written bytes to disk and closes the file.
    GameResult<void> finish() {
        // Done before download_one_file renames the file, so the target's name is not given to
        // bytes that have not been synced.
        if (auto synced = platform::sync_file(file_.get()); !synced) {
            return fail(io_error_to_game_error(synced.error()));
        }
        file_.reset();
        return {};
    }

    [[nodiscard]] const std::optional<GameError>& error() const { return error_; }
    [[nodiscard]] long status() const { return status_; }

private:
    // Keeps the error for run_attempt and returns the false that makes the calling callback abort
    // the transfer.
    bool refuse(GameError error) {
        error_ = std::move(error);
        return false;
    }

    // The job, the place and the progress are held by reference and must outlive the sink, which
    // lives only for one run_attempt.
    const DownloadJob& job_;
    const DownloadPlace& place_;
    // Starts as the offset the request asked for; on_head sets it to 0 when the server sends the
    // whole file.
    std::uint64_t offset_;
    DownloadProgress& progress_;
    platform::UniqueFd file_;
    // Set once the reply is refused. While it is set, on_body writes nothing.
    std::optional<GameError> error_;
    long status_ = 0;
    std::uint64_t received_ = 0;
    std::uint64_t dropped_ = 0;
};

/// One request for the file. Success means a finished transfer that still needs the final
/// check; every error is the attempt's.
GameResult<void> run_attempt(const DownloadClient& client, const DownloadJob& job,
                             const DownloadPlace& place, const TransferStop& stop,
                             DownloadProgress& progress) {
    auto entry = platform::entry_status_at(place.folder.get(), place.partial);
    if (!entry) return fail(io_error_to_game_error(entry.error()));
    if (*entry && (*entry)->is_link) return fail(link_in_managed_folder_error());
    const std::uint64_t present = *entry ? (*entry)->size : 0;

    std::uint64_t offset = present;
    // A partial file longer than the expected size cannot be a beginning of the file, so it starts
    // over: for a size of 1000, 1200 bytes present give offset 0, while 400 give offset 400.
    if ((job.size && present > *job.size) || present == 0) {
        offset = 0;
    } else if (job.size && present == *job.size) {
        // Possibly finished by an earlier run: verify it before asking the server.
        auto held = open_partial_file(place.folder.get(), place.partial);
        // Opened only for its checks: a FIFO or a file with a second hard link is refused here,
        // before finished_size opens the same name for reading.
        if (!held) return fail(held.error());
        auto complete = finished_size(place.folder.get(), place.partial, job, stop);
        held->reset();
        if (!complete) return fail(complete.error());
        // Full length but a wrong digest goes on with the offset equal to the size. No valid 206
        // range can start there; a 416 answer empties the file, and a plain 200 rewrites it from
        // the start.
        if (*complete) return {};
    }

    const std::uint64_t expected = job.size.value_or(kUnknownSizeSpace);
    // Only the missing bytes need space. The comparison keeps the unsigned subtraction from
    // wrapping: with no known size and 20 MiB present, the 16 MiB estimate gives 0.
    if (auto space = ensure_free_space_at(place.folder.get(), expected > offset ? expected - offset : 0);
        !space) {
        return fail(space.error());
    }

    // Asks for the bytes without content compression, because offsets, sizes and the digest all
    // refer to the file itself.
    std::vector<std::string> headers{"Accept-Encoding: identity"};
    if (offset > 0) headers.push_back("Range: bytes=" + std::to_string(offset) + "-");
    PartialFileSink sink(job, place, offset, progress);
    // A stop wakes the engine at once, also while the connection is stalled.
    const auto wakers = stop.add_wakers([&engine = *client.http] { engine.wake(); });
    const HttpResult result =
        client.http->get(job.url, headers, sink, [&stop] { return stop.requested(); });

    switch (result.outcome) {
        // A requested stop comes first, so a cancel is reported as Cancelled even if the sink has
        // also recorded an error.
        case HttpOutcome::Stopped: return fail(cancelled_error());
        case HttpOutcome::Failed:
            // A reply already refused by its status stays that error when draining its body
            // fails.
            if (sink.error()) break;
            return fail(network_error(result.error));
        case HttpOutcome::Aborted:
        case HttpOutcome::Completed: break;
    }
    // Handled before the general error below, because the partial file has to be emptied before
    // the retry.
    if (sink.status() == 416) {
        if (auto emptied = empty_partial_file(place); !emptied) return fail(emptied.error());
        return fail(*sink.error());
    }
    if (sink.error()) return fail(*sink.error());
    // An abort for which the sink recorded no error is treated as a network failure, never as a
    // finished file.
    if (result.outcome != HttpOutcome::Completed) return fail(network_error(result.error));
    return sink.finish();
}

}  // namespace

bool TransferStop::wait_for(std::chrono::milliseconds pause) const {
    if (!batch_stopped) return cancel.wait_for(pause);
    // The operation's stop also stops the batch, so one wait hears both.
    const auto relay = cancel.add_waker([batch = *batch_stopped] { batch.request_cancel(); });
    return batch_stopped->wait_for(pause);
}

std::vector<CancelSignal::Waker> TransferStop::add_wakers(const std::function<void()>& wake) const {
    std::vector<CancelSignal::Waker> wakers;
    wakers.push_back(cancel.add_waker(wake));
    if (batch_stopped) wakers.push_back(batch_stopped->add_waker(wake));
    return wakers;
}

bool is_content_failure(const GameError& error) {
    if (const auto status = http_status_of(error)) {
        // The three excluded codes can pass: a timeout, a refused range that is retried from the
        // start, and too many requests. A 404 is a content failure, a 503 is not.
        return *status >= 400 && *status <= 499 && *status != 408 && *status != 416 && *status != 429;
    }
    if (error.kind != GameErrorKind::Integrity) return false;
    // The message is needed because other Integrity errors, such as a wrong Content-Range, concern
    // the reply and not the file's content.
    return error.message == kSizeMismatch || error.message == kOversizeReply ||
           error.message.starts_with(kDigestMismatch);
}

bool same_digest(std::string_view actual, std::string_view hex) {
    return std::ranges::equal(actual, hex, [](char a, char b) {
        // Only letters of the expected digest are lowered, so `actual` must already be lower case.
        // Digests of different length are unequal.
        return a == (b >= 'A' && b <= 'F' ? static_cast<char>(b - 'A' + 'a') : b);
    });
}

GameResult<bool> file_matches_checksum(const Checksum& checksum, const fs::path& path,
                                       const CancelSignal& cancel) {
    return matches_checksum(checksum, path, TransferStop{cancel, nullptr});
}

GameResult<bool> file_matches_checksum(const RootAnchor& root, const Checksum& checksum, const fs::path& path,
                                       const CancelSignal& cancel) {
    if (auto valid = validate_checksum(checksum); !valid) return fail(valid.error());
    auto found = root.find(path);
    if (!found) return fail(found.error());
    // Nothing found on the way to the file is a mismatch, the same answer as a missing file.
    if (!*found) return false;
    auto file = platform::open_for_reading_at((*found)->folder.get(), (*found)->name);
    if (!file) {
        const auto& error = file.error();
        if (platform::is_link_refused(error)) return fail(link_in_managed_folder_error());
        if (platform::is_not_found(error)) return false;
        return fail(io_error_to_game_error(error));
    }
    return digest_matches(checksum, file->get(), TransferStop{cancel, nullptr});
}

GameResult<platform::UniqueFd> open_partial_file(int folder, const std::string& name) {
    const GameError not_regular = invalid("Частичная загрузка должна быть обычным файлом.");
    // Opened without waiting: a FIFO at the name fails at once (ENXIO) or opens and is refused
    // below, where a blocking open would hold the transfer engine's thread for good.
    auto file = platform::open_no_follow_at(folder, name, O_WRONLY | O_CREAT | O_NONBLOCK);
    if (!file) {
        if (platform::is_link_refused(file.error())) {
            return fail(link_in_managed_folder_error());
        }
        // A folder at the name gives the first error, a FIFO that nobody reads gives the second.
        if (file.error() == std::errc::is_a_directory || file.error() == std::errc::no_such_device_or_address) {
            return fail(not_regular);
        }
        return fail(io_error_to_game_error(file.error()));
    }
    auto status = platform::open_file_status(file->get());
    if (!status) return fail(io_error_to_game_error(status.error()));
    // Catches what did open but is not a regular file, such as a FIFO that has a reader.
    if (status->is_directory || !status->is_regular_file) return fail(not_regular);
    // With a second hard link, truncating or writing here would also change the file under its
    // other name.
    if (status->link_count != 1) {
        return fail(invalid("У частичной загрузки обнаружена жёсткая ссылка."));
    }
    return std::move(*file);
}

GameResult<fs::path> partial_path(const fs::path& target) {
    const fs::path name = target.filename();
    // A target such as "mods/" has an empty file name and is refused. "mods/a.jar" becomes
    // "mods/.a.jar.part", in the same folder, so the final rename stays within it.
    if (name.empty() || name == "." || name == "..") {
        return fail(invalid("Не задано имя файла."));
    }
    return target.parent_path() / ("." + name.native() + ".part");
}

GameResult<fs::path> download_folder(const fs::path& target) {
    fs::path folder = target.parent_path();
    // A bare file name has no parent path; it is refused instead of being placed in the current
    // folder.
    if (folder.empty()) return fail(invalid("Не задана папка загрузки."));
    return folder;
}

GameResult<void> check_content_range(std::string_view value, std::uint64_t offset,
                                     std::optional<std::uint64_t> size) {
    const GameError malformed = integrity("Недопустимый Content-Range.");
    if (value.size() < 6 || !value.starts_with("bytes ")) return fail(malformed);
    const std::string_view rest = value.substr(6);
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) return fail(malformed);
    const std::string_view range = rest.substr(0, slash);
    const auto dash = range.find('-');
    if (dash == std::string_view::npos) return fail(malformed);

    // Accepts decimal digits with at most one leading plus. An unknown total written as "*" gives
    // nothing, so such a range is refused.
    auto number = [](std::string_view text) -> std::optional<std::uint64_t> {
        if (text.starts_with('+')) text.remove_prefix(1);
        if (text.empty()) return std::nullopt;
        std::uint64_t out = 0;
        for (char c : text) {
            if (c < '0' || c > '9') return std::nullopt;
            const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
            // Tests for overflow before multiplying: 18446744073709551615 is still accepted,
            // 18446744073709551616 is not.
            if (out > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
            out = out * 10 + digit;
        }
        return out;
    };
    const auto start = number(range.substr(0, dash));
    const auto end = number(range.substr(dash + 1));
    const auto total = number(rest.substr(slash + 1));
    // The end is inclusive, hence strictly below the total. With offset 400 and size 1000, "bytes
    // 400-999/1000" passes; a start of 0, an end of 1000 or a total of 1200 fails.
    if (start && end && total && *start == offset && *end >= *start && *end < *total &&
        (!size || *total == *size)) {
        return {};
    }
    return fail(integrity("Сервер вернул другой диапазон файла."));
}

GameResult<void> download_one_file(const DownloadClient& client, const DownloadJob& job,
                                   const CancelSignal& cancel, DownloadProgress& progress) {
    return download_one_file(client, job, TransferStop{cancel, nullptr}, progress);
}

GameResult<void> download_one_file(const DownloadClient& client, const DownloadJob& job,
                                   const TransferStop& stop, DownloadProgress& progress) {
    if (stop.requested()) return fail(cancelled_error());
    auto place = open_download_place(job);
    if (!place) return fail(place.error());
    // A target that already matches is reported as finished without any request.
    auto existing = finished_size(place->folder.get(), place->target, job, stop);
    if (!existing) return fail(existing.error());
    if (*existing) {
        progress.file_finished(job.target, **existing);
        return {};
    }

    for (int attempt = 0; attempt < kTransferAttempts; ++attempt) {
        if (stop.requested()) return fail(cancelled_error());
        // The pause doubles with each attempt: one, two, then four times kTransferFirstPause.
        const auto pause = kTransferFirstPause * (1 << attempt);
        auto transfer = run_attempt(client, job, *place, stop, progress);
        if (!transfer) {
            // What was written stays in the partial file after a Network error, so the next
            // attempt resumes behind it. Errors of another kind return at once.
            if (transfer.error().kind != GameErrorKind::Network || attempt + 1 == kTransferAttempts) {
                return fail(transfer.error());
            }
            if (stop.wait_for(pause)) return fail(cancelled_error());
            continue;
        }

        // A successful attempt only means that the reply ended normally; the bytes are read back
        // from disk and checked before the rename.
        auto verified = finished_size(place->folder.get(), place->partial, job, stop);
        if (!verified) return fail(verified.error());
        if (*verified) {
            const int folder = place->folder.get();
            // The first step that touches the target itself, so a failure before it leaves the
            // target as it was.
            if (auto moved = platform::rename_at(folder, place->partial, folder, place->target, true); !moved) {
                return fail(io_error_to_game_error(moved.error()));
            }
            progress.file_finished(job.target, **verified);
            return {};
        }
        // Wrong bytes must go, or the next attempt would resume behind them and miss the digest
        // again.
        if (auto emptied = empty_partial_file(*place); !emptied) return fail(emptied.error());
        if (attempt + 1 == kTransferAttempts) {
            // Also reached when the reply ended short of the known size, since finished_size gives
            // nothing for that too.
            return fail(integrity(std::string(kDigestMismatch) +
                                  path_to_utf8(job.target.filename())));
        }
        if (stop.wait_for(pause)) return fail(cancelled_error());
    }
    return fail(cancelled_error());  // not reached: the last attempt always returns
}

}  // namespace veltra::game
