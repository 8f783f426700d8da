// A plain libcurl client with libcurl's defaults (system resolver, system CA bundle, peer
// and host verification on), as the launcher's clients are built: no hook, no test option.
// For each URL prints "status N" and the body, or "error <libcurl message>", each
// followed by a line "--".
//   veltra-e2e-fetch URL...

#include <curl/curl.h>

#include <cstdio>
#include <string>

namespace {

std::size_t append(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

void fetch(const char* url) {
    CURL* handle = curl_easy_init();
    if (handle == nullptr) {
        std::printf("error no handle\n--\n");
        return;
    }
    std::string body;
    curl_easy_setopt(handle, CURLOPT_URL, url);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, 5000L);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, 20000L);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, append);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
    CURLcode code = curl_easy_perform(handle);
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(handle);
    if (code != CURLE_OK) {
        std::printf("error %s\n--\n", curl_easy_strerror(code));
    } else {
        std::printf("status %ld\n%s--\n", status, body.c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: veltra-e2e-fetch URL...\n");
        return 2;
    }
    curl_global_init(CURL_GLOBAL_DEFAULT);
    for (int i = 1; i < argc; ++i) fetch(argv[i]);
    curl_global_cleanup();
    return 0;
}
