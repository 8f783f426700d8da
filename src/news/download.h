#pragma once
// Fetching news.json from the content server.

#include <string>
#include <vector>

#include "news/feed.h"
#include "support/cancel.h"
#include "support/curl_hook.h"
#include "support/result.h"

namespace veltra::news {

/// The notice shown whenever the server's feed could not be used.
inline constexpr const char* kNewsFailureNotice = "Не удалось обновить новости. Показана сохранённая лента.";

/// The address of news.json on the content server (built in).
[[nodiscard]] std::string news_url();

/// Downloads and reads one news document: the address must pass the link rule; HTTPS only,
/// no redirects (a 3xx answer is a failure), 8 seconds for the whole exchange, status 2xx,
/// at most 131072 bytes (a larger declared length fails before the body, a longer body
/// while it arrives). `cancel` ends the transfer within a fraction of a second. Blocking.
[[nodiscard]] Result<std::vector<Post>, FeedError> download_news(const std::string& url,
                                                                  const CurlHandleHook& hook = {},
                                                                  const CancelSignal& cancel = {});

/// What a fetch shows: the posts and the notice ("" after a successful download).
struct FetchedNews {
    std::vector<Post> posts;
    std::string notice;
};

/// Downloads the server's feed; on any failure the built-in posts with kNewsFailureNotice.
/// Blocking; runs on a worker thread.
[[nodiscard]] FetchedNews fetch_news(const std::string& url, const CurlHandleHook& hook = {},
                                     const CancelSignal& cancel = {});

}  // namespace veltra::news
