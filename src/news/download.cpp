/*
 * Fetches the news document in one blocking curl transfer and reports failures as values.
 * download_news checks the address, lets the callbacks fill a Transfer on its stack, then tests
 * size, curl code and HTTP status in that order before parse_feed reads the body. fetch_news wraps
 * it and swaps in the built-in posts with a notice when any of that fails.
 */
#include "news/download.h"

#include <curl/curl.h>

#include <memory>

#include "news/link_url.h"

namespace veltra::news {

namespace {

constexpr long kTotalTimeoutMs = 8000;

// Both callbacks receive a pointer to this, so it must live until curl_easy_perform returns.
struct Transfer {
    std::string body;
    bool too_long = false;
    CancelSignal cancel;
};

std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    // Tested before appending, so the limit holds even when no length was declared: with 131000
    // bytes held, 72 more fit and 100 more are refused.
    if (transfer->body.size() + bytes > kMaxFeedBytes) {
        transfer->too_long = true;
        return 0;  // ends the transfer at once
    }
    transfer->body.append(data, bytes);
    return bytes;
}

// A nonzero return makes curl abort the transfer, which download_news then reports as a failed
// one.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Transfer*>(user)->cancel.is_cancelled() ? 1 : 0;
}

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

}  // namespace

std::string news_url() { return std::string(VELTRA_CONTENT_BASE_URL) + "/news.json"; }

Result<std::vector<Post>, FeedError> download_news(const std::string& url, const CurlHandleHook& hook,
                                                   const CancelSignal& cancel) {
    if (!parse_link_url(url)) {
        return fail(FeedError{"the news address is not an acceptable link"});
    }
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) {
        return fail(FeedError{"no HTTP client"});
    }
    Transfer transfer;
    transfer.cancel = cancel;
    CURL* h = easy.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, kTotalTimeoutMs);
    // Keeps curl from using signals for its timeouts, which is unsuitable in a program with
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxFeedBytes));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &write_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    // curl calls the progress function only with this switched off; without it cancel would go
    // unnoticed.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    // Runs after the options above, so the hook can override them.
    if (hook) {
        hook(h);
    }
    const CURLcode code = curl_easy_perform(h);
    // Comes before the general check because a refused chunk ends as a write error, whose text
    // would hide the real reason.
    if (transfer.too_long || code == CURLE_FILESIZE_EXCEEDED) {
        return fail(FeedError{"the news document is larger than 131072 bytes"});
    }
    if (code != CURLE_OK) {
        return fail(FeedError{std::string("transfer failed: ") + curl_easy_strerror(code)});
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) {
        return fail(FeedError{"HTTP status " + std::to_string(status)});
    }
    return parse_feed(transfer.body);
}

FetchedNews fetch_news(const std::string& url, const CurlHandleHook& hook, const CancelSignal& cancel) {
    if (auto posts = download_news(url, hook, cancel)) {
        return {std::move(*posts), {}};
    }
    // Should the built-in document fail to parse, the list is empty but the notice is still set.
    auto builtin = parse_feed(builtin_feed_document());
    return {builtin ? std::move(*builtin) : std::vector<Post>{}, kNewsFailureNotice};
}

}  // namespace veltra::news
