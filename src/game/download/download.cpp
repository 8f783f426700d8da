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

constexpr std::string_view kSizeMismatch = "Размер ответа не совпадает с метаданными.";
constexpr std::string_view kOversizeReply = "Ответ превысил ожидаемый размер файла.";
constexpr std::string_view kDigestMismatch = "Контрольная сумма файла не совпала: ";
constexpr std::uint64_t kUnknownSizeSpace = 16ull * 1024 * 1024;
constexpr std::uint64_t kUnknownSizeLimit = 2ull * 1024 * 1024 * 1024;
constexpr std::size_t kDigestBlock = 128 * 1024;

GameError integrity(std::string message) {
    return game_error(GameErrorKind::Integrity, std::move(message));
}

GameResult<bool> matches_checksum(const Checksum& checksum, const fs::path& path,
                                  const TransferStop& stop) {
    if (auto valid = validate_checksum(checksum); !valid) return fail(valid.error());
    auto file = platform::open_for_reading(path);
    if (!file) {
        if (platform::is_not_found(file.error())) return false;
        return fail(io_error_to_game_error(file.error()));
    }
    Sha1 sha1;
    Sha256 sha256;
    const bool is_sha1 = checksum.algorithm == ChecksumAlgorithm::Sha1;
    // One block per thread, reused: thousands of small files must not cost an allocation each.
    thread_local std::vector<std::uint8_t> block(kDigestBlock);
    while (true) {
        if (stop.requested()) return fail(cancelled_error());
        auto read = platform::read_some(file->get(), block);
        if (!read) return fail(io_error_to_game_error(read.error()));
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

GameResult<bool> existing_matches(const fs::path& path, const DownloadJob& job,
                                  const TransferStop& stop) {
    auto entry = ensure_no_link_in_path(path);
    if (!entry) return fail(entry.error());
    if (!entry->has_value() || entry->value().is_directory) return false;
    if (job.size && *job.size != entry->value().size) return false;
    return matches_checksum(job.checksum, path, stop);
}

GameResult<void> empty_partial_file(const fs::path& partial) {
    auto file = open_partial_file(partial);
    if (!file) return fail(file.error());
    if (::ftruncate(file->get(), 0) != 0) {
        return fail(io_error_to_game_error(platform::last_system_error()));
    }
    return {};
}

bool is_visible_ascii(std::string_view text) {
    for (char c : text) {
        if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
    }
    return true;
}

/// Receives one reply of a file transfer into the partial file.
class PartialFileSink final : public HttpSink {
public:
    PartialFileSink(const DownloadJob& job, fs::path partial, std::uint64_t offset,
                    DownloadProgress& progress)
        : job_(job), partial_(std::move(partial)), offset_(offset), progress_(progress) {}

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
            error_ = game_error(GameErrorKind::Network,
                                "Сервер отклонил Range; файл будет получен заново.");
            return true;
        } else if (head.status < 200 || head.status > 299) {
            error_ = http_status_error(static_cast<std::uint16_t>(head.status));
            return true;
        } else {
            offset_ = 0;
        }
        if (head.content_length) {
            if (job_.size && saturating_add(offset_, *head.content_length) != *job_.size) {
                return refuse(integrity(std::string(kSizeMismatch)));
            }
            if (auto space = ensure_free_space(partial_, *head.content_length); !space) {
                return refuse(space.error());
            }
        }
        auto file = open_partial_file(partial_);
        if (!file) return refuse(file.error());
        file_ = std::move(*file);
        if (offset_ > 0) {
            auto status = platform::open_file_status(file_.get());
            if (!status) return refuse(io_error_to_game_error(status.error()));
            if (status->size != offset_) {
                return refuse(invalid("Размер частичной загрузки изменился."));
            }
            if (::lseek(file_.get(), static_cast<off_t>(offset_), SEEK_SET) < 0) {
                return refuse(io_error_to_game_error(platform::last_system_error()));
            }
        } else if (::ftruncate(file_.get(), 0) != 0) {
            return refuse(io_error_to_game_error(platform::last_system_error()));
        }
        progress_.track_file(job_.target, offset_);
        received_ = offset_;
        return true;
    }

    bool on_body(std::string_view piece) override {
        if (error_) {
            dropped_ += piece.size();
            return dropped_ <= kDroppedBodyLimit;
        }
        received_ = saturating_add(received_, piece.size());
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
        if (auto synced = platform::sync_file(file_.get()); !synced) {
            return fail(io_error_to_game_error(synced.error()));
        }
        file_.reset();
        return {};
    }

    [[nodiscard]] const std::optional<GameError>& error() const { return error_; }
    [[nodiscard]] long status() const { return status_; }

private:
    bool refuse(GameError error) {
        error_ = std::move(error);
        return false;
    }

    const DownloadJob& job_;
    fs::path partial_;
    std::uint64_t offset_;
    DownloadProgress& progress_;
    platform::UniqueFd file_;
    std::optional<GameError> error_;
    long status_ = 0;
    std::uint64_t received_ = 0;
    std::uint64_t dropped_ = 0;
};

/// One request for the file. Success means a finished transfer that still needs the final
/// check; every error is the attempt's.
GameResult<void> run_attempt(const DownloadClient& client, const DownloadJob& job,
                             const fs::path& partial, const TransferStop& stop,
                             DownloadProgress& progress) {
    auto entry = ensure_no_link_in_path(partial);
    if (!entry) return fail(entry.error());
    const std::uint64_t present = entry->has_value() ? entry->value().size : 0;

    std::uint64_t offset = present;
    if ((job.size && present > *job.size) || present == 0) {
        offset = 0;
    } else if (job.size && present == *job.size) {
        // Possibly finished by an earlier run: verify it before asking the server.
        auto held = open_partial_file(partial);
        if (!held) return fail(held.error());
        auto complete = existing_matches(partial, job, stop);
        held->reset();
        if (!complete) return fail(complete.error());
        if (*complete) return {};
    }

    const std::uint64_t expected = job.size.value_or(kUnknownSizeSpace);
    if (auto space = ensure_free_space(partial, expected > offset ? expected - offset : 0);
        !space) {
        return fail(space.error());
    }

    std::vector<std::string> headers{"Accept-Encoding: identity"};
    if (offset > 0) headers.push_back("Range: bytes=" + std::to_string(offset) + "-");
    PartialFileSink sink(job, partial, offset, progress);
    const HttpResult result =
        client.http->get(job.url, headers, sink, [&stop] { return stop.requested(); });

    switch (result.outcome) {
        case HttpOutcome::Stopped: return fail(cancelled_error());
        case HttpOutcome::Failed:
            if (sink.error() && sink.status() == 416) break;
            return fail(network_error(result.error));
        case HttpOutcome::Aborted:
        case HttpOutcome::Completed: break;
    }
    if (sink.status() == 416) {
        if (auto emptied = empty_partial_file(partial); !emptied) return fail(emptied.error());
        return fail(*sink.error());
    }
    if (sink.error()) return fail(*sink.error());
    if (result.outcome != HttpOutcome::Completed) return fail(network_error(result.error));
    return sink.finish();
}

}  // namespace

bool TransferStop::wait_for(std::chrono::milliseconds pause) const {
    if (!batch_stopped) return cancel.wait_for(pause);
    const auto end = std::chrono::steady_clock::now() + pause;
    while (!requested()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= end) return false;
        const auto slice = std::min<std::chrono::steady_clock::duration>(
            end - now, std::chrono::milliseconds(50));
        if (cancel.wait_for(slice)) return true;
    }
    return true;
}

bool is_content_failure(const GameError& error) {
    if (const auto status = http_status_of(error)) {
        return *status >= 400 && *status <= 499 && *status != 408 && *status != 416 && *status != 429;
    }
    if (error.kind != GameErrorKind::Integrity) return false;
    return error.message == kSizeMismatch || error.message == kOversizeReply ||
           error.message.starts_with(kDigestMismatch);
}

bool same_digest(std::string_view actual, std::string_view hex) {
    return std::ranges::equal(actual, hex, [](char a, char b) {
        return a == (b >= 'A' && b <= 'F' ? static_cast<char>(b - 'A' + 'a') : b);
    });
}

GameResult<bool> file_matches_checksum(const Checksum& checksum, const fs::path& path,
                                       const CancelSignal& cancel) {
    return matches_checksum(checksum, path, TransferStop{cancel, nullptr});
}

GameResult<bool> existing_file_matches(const fs::path& path, const DownloadJob& job,
                                       const CancelSignal& cancel) {
    return existing_matches(path, job, TransferStop{cancel, nullptr});
}

GameResult<platform::UniqueFd> open_partial_file(const fs::path& path) {
    if (auto entry = ensure_no_link_in_path(path); !entry) return fail(entry.error());
    auto file = platform::open_no_follow(path, O_WRONLY | O_CREAT);
    if (!file) {
        if (platform::is_link_refused(file.error())) {
            return fail(link_in_managed_folder_error());
        }
        if (file.error() == std::errc::is_a_directory) {
            return fail(invalid("Частичная загрузка должна быть обычным файлом."));
        }
        return fail(io_error_to_game_error(file.error()));
    }
    auto status = platform::open_file_status(file->get());
    if (!status) return fail(io_error_to_game_error(status.error()));
    if (status->is_directory || !status->is_regular_file) {
        return fail(invalid("Частичная загрузка должна быть обычным файлом."));
    }
    if (status->link_count != 1) {
        return fail(invalid("У частичной загрузки обнаружена жёсткая ссылка."));
    }
    return std::move(*file);
}

GameResult<fs::path> partial_path(const fs::path& target) {
    const fs::path name = target.filename();
    if (name.empty() || name == "." || name == "..") {
        return fail(invalid("Не задано имя файла."));
    }
    return target.parent_path() / ("." + name.native() + ".part");
}

GameResult<fs::path> download_folder(const fs::path& target) {
    fs::path folder = target.parent_path();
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

    auto number = [](std::string_view text) -> std::optional<std::uint64_t> {
        if (text.starts_with('+')) text.remove_prefix(1);
        if (text.empty()) return std::nullopt;
        std::uint64_t out = 0;
        for (char c : text) {
            if (c < '0' || c > '9') return std::nullopt;
            const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
            if (out > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
            out = out * 10 + digit;
        }
        return out;
    };
    const auto start = number(range.substr(0, dash));
    const auto end = number(range.substr(dash + 1));
    const auto total = number(rest.substr(slash + 1));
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
    auto existing = existing_matches(job.target, job, stop);
    if (!existing) return fail(existing.error());
    if (*existing) {
        std::error_code error;
        const auto length = fs::file_size(job.target, error);
        if (error) return fail(io_error_to_game_error(error));
        progress.file_finished(job.target, length);
        return {};
    }

    auto folder = download_folder(job.target);
    if (!folder) return fail(folder.error());
    std::error_code created;
    fs::create_directories(*folder, created);
    if (created) return fail(io_error_to_game_error(created));
    auto partial = partial_path(job.target);
    if (!partial) return fail(partial.error());

    for (int attempt = 0; attempt < kTransferAttempts; ++attempt) {
        if (stop.requested()) return fail(cancelled_error());
        const auto pause = kTransferFirstPause * (1 << attempt);
        auto transfer = run_attempt(client, job, *partial, stop, progress);
        if (!transfer) {
            if (transfer.error().kind != GameErrorKind::Network || attempt + 1 == kTransferAttempts) {
                return fail(transfer.error());
            }
            if (stop.wait_for(pause)) return fail(cancelled_error());
            continue;
        }

        auto verified = existing_matches(*partial, job, stop);
        if (!verified) return fail(verified.error());
        if (*verified) {
            std::error_code error;
            const auto length = fs::file_size(*partial, error);
            if (error) return fail(io_error_to_game_error(error));
            if (auto moved = platform::replace_file(*partial, job.target); !moved) {
                return fail(io_error_to_game_error(moved.error()));
            }
            progress.file_finished(job.target, length);
            return {};
        }
        if (auto emptied = empty_partial_file(*partial); !emptied) return fail(emptied.error());
        if (attempt + 1 == kTransferAttempts) {
            return fail(integrity(std::string(kDigestMismatch) +
                                  path_to_utf8(job.target.filename())));
        }
        if (stop.wait_for(pause)) return fail(cancelled_error());
    }
    return fail(cancelled_error());  // not reached: the last attempt always returns
}

}  // namespace veltra::game
