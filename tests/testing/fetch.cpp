/*
 * Makes one blocking HTTPS request with libcurl and returns its outcome, body and header lines.
 * The two write callbacks fill the result while curl_easy_perform runs, and FetchResult::header
 * later searches the collected lines.
 */
#include "testing/fetch.h"

#include <algorithm>
#include <cctype>

namespace veltra::test {
namespace {

std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    // libcurl takes any other count than the one it passed as a failed write and ends the
    // transfer.
    return size * count;
}

std::size_t write_header(char* data, std::size_t size, std::size_t count, void* user) {
    std::string line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    // The blank line that closes the headers is dropped; the status line is kept as an entry like
    // the others.
    if (!line.empty()) static_cast<std::vector<std::string>*>(user)->push_back(line);
    return size * count;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    // Compared as unsigned char, since tolower is undefined for negative values other than EOF.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

}  // namespace

std::string FetchResult::header(std::string_view name) const {
    for (const std::string& line : headers) {
        auto colon = line.find(':');
        if (colon == std::string::npos || !equal_ignoring_case(std::string_view(line).substr(0, colon), name)) continue;
        // For "ETag: abc" the colon is at 4 and the value starts at 6. A value of nothing but
        // spaces gives "".
        auto start = line.find_first_not_of(' ', colon + 1);
        return start == std::string::npos ? std::string() : line.substr(start);
    }
    return {};
}

FetchResult fetch(const std::string& url, const CurlHandleHook& hook, const FetchOptions& options) {
    FetchResult result;
    CURL* handle = curl_easy_init();
    if (handle == nullptr) {
        result.code = CURLE_FAILED_INIT;
        return result;
    }
    curl_slist* headers = nullptr;
    // libcurl copies each string but not the list, which must therefore last until the transfer is
    // over.
    for (const std::string& header : options.headers) headers = curl_slist_append(headers, header.c_str());

    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    // Keeps libcurl from using signals for its time-outs, which is needed in a program with
    // threads.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, options.timeout_ms);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, write_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &result.body);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, write_header);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &result.headers);
    if (headers != nullptr) curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    if (!options.range.empty()) curl_easy_setopt(handle, CURLOPT_RANGE, options.range.c_str());
    if (options.resume_from > 0) curl_easy_setopt(handle, CURLOPT_RESUME_FROM_LARGE, options.resume_from);
    if (options.method == "HEAD") {
        // Naming HEAD through CURLOPT_CUSTOMREQUEST would change only the word sent, and libcurl
        // would still wait for a body.
        curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
    } else if (options.method == "POST") {
        // libcurl keeps this pointer without copying, so options.body must outlive the transfer.
        // The explicit size lets the body hold zero bytes.
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, options.body.c_str());
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(options.body.size()));
    } else if (options.method != "GET") {
        curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, options.method.c_str());
        if (!options.body.empty()) {
            curl_easy_setopt(handle, CURLOPT_POSTFIELDS, options.body.c_str());
            curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(options.body.size()));
        }
    }
    // Runs last before the transfer, so what the hook sets overrides the options above.
    if (hook) hook(handle);

    result.code = curl_easy_perform(handle);
    // Read even after a failed transfer; the status is 0 when no response came.
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &result.status);
    curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &result.content_length);
    curl_easy_cleanup(handle);
    curl_slist_free_all(headers);
    return result;
}

}  // namespace veltra::test
