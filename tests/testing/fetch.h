#pragma once
// A plain libcurl GET/POST for tests that look at what the world serves.

#include "support/curl_hook.h"

#include <curl/curl.h>

#include <string>
#include <vector>

namespace veltra::test {

struct FetchOptions {
    std::string method = "GET";  ///< "GET", "HEAD", "POST", …
    std::string body;            ///< request body for POST/PUT
    std::vector<std::string> headers;  ///< "Name: value"
    std::string range;           ///< CURLOPT_RANGE, e.g. "10-19"
    curl_off_t resume_from = 0;  ///< CURLOPT_RESUME_FROM_LARGE when > 0
    long timeout_ms = 10'000;
};

struct FetchResult {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string body;
    std::vector<std::string> headers;  ///< response header lines, without line ends
    curl_off_t content_length = -1;    ///< as announced, -1 when none

    /// The value of the first header with this name (case-insensitive), or "".
    [[nodiscard]] std::string header(std::string_view name) const;
};

/// Fetches `url` with one fresh easy handle, calling `hook` after setting the options.
FetchResult fetch(const std::string& url, const CurlHandleHook& hook, const FetchOptions& options = {});

}  // namespace veltra::test
