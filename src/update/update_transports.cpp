#include "update/update_transports.h"

#include <curl/curl.h>
#include <fcntl.h>

#include <algorithm>
#include <memory>

#include "game/files/json_file.h"
#include "platform/fs_ops.h"
#include "support/url.h"

namespace veltra::update {
namespace {

struct EasyFree {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

/// What one transfer knows while it runs.
struct Transfer {
    CURL* handle = nullptr;
    const ChunkSink* sink = nullptr;
    std::uint64_t cap = 0;
    std::uint64_t count = 0;
    long status = 0;
    bool checked_head = false;
    bool refused = false;  // status, declared length, cap or the reader ended it
    std::string refusal;   // the source of the refusal: only the reader's stop has one
    const NetworkSettings* settings = nullptr;
    bool deadline_passed = false;
};

/// Judges the status and the declared length once the final answer's headers are complete;
/// false, with the transfer refused, when the answer is not to be read on.
bool check_head(Transfer& transfer) {
    transfer.checked_head = true;
    curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &transfer.status);
    if (transfer.status < 200 || transfer.status > 299) {
        transfer.refused = true;
        return false;
    }
    curl_off_t declared = -1;
    curl_easy_getinfo(transfer.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
    if (declared >= 0 && static_cast<std::uint64_t>(declared) > transfer.cap) {
        transfer.refused = true;  // no source: nothing but the length went wrong
        return false;
    }
    return true;
}

// Judged at the blank line that ends the headers, not at the first body byte: a 404 whose body
// never comes is the normal "not found" at once, not a time-out after the whole request limit.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    const std::string_view line(data, bytes);
    if (transfer.checked_head || (line != "\r\n" && line != "\n")) return bytes;
    long status = 0;
    curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 100 && status <= 199) return bytes;  // an interim answer; the final one follows
    return check_head(transfer) ? bytes : 0;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    transfer.count += bytes;
    if (transfer.count > transfer.cap) {
        transfer.refused = true;
        return 0;
    }
    if (!(*transfer.sink)(std::string_view(data, bytes))) {
        transfer.refused = true;
        transfer.refusal = "stopped by the reader";
        return 0;
    }
    return bytes;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& transfer = *static_cast<Transfer*>(user);
    const NetworkSettings& settings = *transfer.settings;
    if (settings.stop != nullptr && settings.stop->load()) return 1;
    if (settings.deadline && std::chrono::steady_clock::now() >= *settings.deadline) {
        transfer.deadline_passed = true;
        return 1;
    }
    return 0;
}

}  // namespace

NetworkTransport::NetworkTransport(std::string repository_url, NetworkSettings settings)
    : repository_url_(std::move(repository_url)), settings_(std::move(settings)) {}

Result<void, FetchError> NetworkTransport::fetch(const std::string& url, const ChunkSink& sink) {
    const auto base = Url::parse(repository_url_);
    const auto asked = Url::parse(url);
    if (!base || !asked || asked->scheme != base->scheme || asked->host != base->host ||
        asked->port_or_default() != base->port_or_default() ||
        !asked->pathname().starts_with(base->pathname()) || asked->query || asked->fragment) {
        return fail(FetchError{FetchErrorKind::UnsupportedAddress, url, {}});
    }
    // The request goes to the address as the check read it, never to another reading of it.
    const std::string address = asked->href();
    std::unique_ptr<CURL, EasyFree> handle(curl_easy_init());
    if (!handle) return fail(FetchError{FetchErrorKind::Other, url, "the HTTP client cannot be built"});
    Transfer transfer;
    transfer.handle = handle.get();
    transfer.sink = &sink;
    transfer.cap = asked->pathname().ends_with(".json") ? kMetadataCapBytes : kTargetCapBytes;
    transfer.settings = &settings_;
    CURL* h = handle.get();
    curl_easy_setopt(h, CURLOPT_URL, address.c_str());
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // The request ends at its own limit or at the deadline, whichever comes first, so the
    // deadline holds to the millisecond while the transfer waits.
    auto limit = settings_.request_timeout;
    if (settings_.deadline) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            *settings_.deadline - std::chrono::steady_clock::now());
        if (left <= std::chrono::milliseconds(0)) {
            stopped_by_deadline_ = true;
            return fail(FetchError{FetchErrorKind::Other, url, kDeadlineElapsed});
        }
        limit = std::min(limit, left);
    }
    const bool deadline_bound = limit < settings_.request_timeout;
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.connect_timeout.count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
    // A proxy's answer to CONNECT is not the repository's: its headers are never judged.
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    if (settings_.hook) settings_.hook(h);
    const CURLcode code = curl_easy_perform(h);
    if (transfer.status == 404) return fail(FetchError{FetchErrorKind::NotFound, url, {}});
    if (transfer.refused) return fail(FetchError{FetchErrorKind::Other, url, transfer.refusal});
    if (code == CURLE_OPERATION_TIMEDOUT && deadline_bound) {
        // The whole request's limit was the deadline's; only the connection phase has one of
        // its own, and it cannot have ended this once the connection stood or when it was no
        // shorter than the deadline's.
        curl_off_t connected = 0;
        curl_easy_getinfo(h, CURLINFO_APPCONNECT_TIME_T, &connected);
        if (connected > 0 || limit <= settings_.connect_timeout) transfer.deadline_passed = true;
    }
    if (transfer.deadline_passed) {
        stopped_by_deadline_ = true;
        return fail(FetchError{FetchErrorKind::Other, url, kDeadlineElapsed});
    }
    if (code != CURLE_OK) return fail(FetchError{FetchErrorKind::Other, url, curl_easy_strerror(code)});
    return {};
}

Result<void, FetchError> SnapshotTransport::fetch(const std::string& url, const ChunkSink& sink) {
    const auto parts = Url::parse(url);
    const std::string path = parts ? parts->pathname() : std::string();
    if (!path.starts_with('/')) return fail(FetchError{FetchErrorKind::Other, url, {}});
    const std::string name = path.substr(path.rfind('/') + 1);
    const bool plain_name =
        name.size() >= 5 && name.ends_with(".json") &&
        name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-_") == std::string::npos;
    if (!plain_name) return fail(FetchError{FetchErrorKind::Other, url, {}});
    // The entry's own attributes first: only their failure carries the system's error.
    const std::filesystem::path file_path = dir_ / name;
    auto status = platform::entry_status_no_follow(file_path);
    if (!status) return fail(FetchError{FetchErrorKind::Other, url, status.error().message()});
    if (!*status) {
        return fail(
            FetchError{FetchErrorKind::NotFound, url,
                       std::make_error_code(std::errc::no_such_file_or_directory).message()});
    }
    if ((*status)->is_directory || (*status)->is_link || (*status)->size > kMetadataCapBytes) {
        return fail(FetchError{FetchErrorKind::Other, url, {}});
    }
    // A regular file only, never through a link: a FIFO, or a link put there since, is
    // refused at once instead of being waited for.
    auto file = platform::open_for_reading_at(AT_FDCWD, file_path.string());
    if (!file) return fail(FetchError{FetchErrorKind::Other, url, {}});
    auto bytes = game::read_capped(file->get(), kMetadataCapBytes);
    if (!bytes || !*bytes) return fail(FetchError{FetchErrorKind::Other, url, {}});
    if (!sink(**bytes)) return fail(FetchError{FetchErrorKind::Other, url, "stopped by the reader"});
    return {};
}

}  // namespace veltra::update
