/*
 * Performs one blocking HTTPS exchange and turns it into a JSON value or an error. The token and
 * body are checked and serialised first, then a fresh curl handle runs with two callbacks that
 * share a Transfer: one collects the answer up to its size limit, the other watches the stop flag
 * and stalls. parse_api_response judges the status and body of a completed exchange. Failures
 * before that keep the default "unavailable" error, unless the answer was too large. The payload
 * and the collected answer are wiped at the end.
 */
#include "auth/api_request.h"

#include <curl/curl.h>
#include <openssl/crypto.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include "auth/secret_text.h"
#include "support/json_record.h"
#include "support/utf8.h"

namespace veltra::auth {
namespace {

using Clock = std::chrono::steady_clock;

// Per-operation limits: name resolution and connection, then sending and receiving.
constexpr long kConnectTimeoutMs = 3000 + 3000;
// Both limits count time without progress, not the whole call: a slow transfer that keeps moving
// is not cut off.
constexpr auto kSendStall = std::chrono::milliseconds(12000);
constexpr auto kReceiveStall = std::chrono::milliseconds(25000);
constexpr std::size_t kMaxServerMessageChars = 300;

struct Transfer {
    std::string answer;
    std::size_t max_answer_bytes = kMaxAnswerBytes;
    bool too_large = false;
    const std::atomic<bool>* stop = nullptr;
    // Real byte counts are never negative, so the first callback counts as progress and restarts
    // the clock.
    curl_off_t last_up = -1;
    curl_off_t last_down = -1;
    Clock::time_point last_progress = Clock::now();
    // Once set it stays set, which keeps the longer receive limit in force for the rest of the
    // exchange.
    bool upload_done = false;
    bool stalled = false;
};

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    // Checked before appending, so the answer never grows past the limit. With 131000 bytes held
    // of 131072, a block of 72 is taken and one of 73 refused.
    if (transfer->answer.size() + bytes > transfer->max_answer_bytes) {
        transfer->too_large = true;
        return 0;  // aborts the transfer
    }
    transfer->answer.append(data, bytes);
    return bytes;
}

/// Aborts on shutdown, and when a send or a receive makes no progress for its time limit
/// (libcurl itself only limits the connection and the whole call).
int on_progress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow) {
    (void)dltotal;
    auto* transfer = static_cast<Transfer*>(user);
    // A non-zero return makes libcurl abort the transfer.
    if (transfer->stop != nullptr && transfer->stop->load()) return 1;
    const auto now = Clock::now();
    if (ulnow != transfer->last_up || dlnow != transfer->last_down) {
        transfer->last_up = ulnow;
        transfer->last_down = dlnow;
        transfer->last_progress = now;
    }
    if (ultotal > 0 && ulnow >= ultotal) transfer->upload_done = true;
    // For a 200-byte body the 12 s limit applies while 120 bytes are out, and the 25 s limit from
    // byte 200 on. A GET has nothing to upload and gets the receive limit from the start.
    const auto limit = transfer->upload_done || ultotal == 0 ? kReceiveStall : kSendStall;
    if (now - transfer->last_progress > limit) {
        transfer->stalled = true;
        return 1;
    }
    return 0;
}

// Keeps spaces and line breaks out of the Authorization line, where they could alter the headers.
// An empty text passes.
bool valid_token(std::string_view token) {
    for (unsigned char c : token) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                        c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

/// Frees a header list after overwriting its lines (one of them carries the bearer token).
struct SlistDeleter {
    void operator()(curl_slist* list) const {
        // The list owns copies of the lines, so they need this overwrite besides the wipe of the
        // source string; it must run before the nodes are freed.
        for (curl_slist* item = list; item != nullptr; item = item->next) {
            if (item->data != nullptr) OPENSSL_cleanse(item->data, std::strlen(item->data));
        }
        curl_slist_free_all(list);
    }
};

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};

}  // namespace

AuthResult<nlohmann::json> parse_api_response(long status, std::string_view bytes, std::size_t max_answer_bytes) {
    // Parsing comes before the status check, so a 500 with an HTML page gives the invalid-answer
    // error and not the server's.
    auto parsed = parse_json_value(bytes, JsonReadOptions{.max_bytes = max_answer_bytes});
    if (!parsed) return fail(local_error("Некорректный ответ сервера."));
    nlohmann::json value = std::move(*parsed);
    if (status >= 200 && status <= 299) return value;

    // The last member marks the error as unauthorized, for 401 alone; run_profile relies on it to
    // renew the session. The two texts are defaults, replaced independently when the body has a
    // string for them.
    Error error{"server_error", "Ошибка сервера. Повторите позже.", status == 401};
    if (value.is_object()) {
        if (auto it = value.find("error"); it != value.end() && it->is_string()) {
            error.code = it->get<std::string>();
        }
        if (auto it = value.find("message"); it != value.end() && it->is_string()) {
            // Cut by code points, not bytes, so a multi-byte character is not split.
            error.message = first_code_points(it->get_ref<const std::string&>(), kMaxServerMessageChars);
        }
    }
    wipe_json(value);
    return fail(std::move(error));
}

AuthResult<nlohmann::json> api_request(const ApiTarget& target, std::string_view method, std::string_view path,
                                       const nlohmann::json& body, std::optional<std::string_view> token,
                                       std::size_t max_answer_bytes) {
    const bool is_get = method == "GET";
    std::string header_auth;
    if (token) {
        if (!valid_token(*token)) return fail(local_error("Некорректный токен сессии."));
        header_auth = "Authorization: Bearer " + std::string(*token);
    }
    std::string payload;
    if (!is_get) {
        try {
            // dump throws when a string is not valid UTF-8; the catch turns that into an ordinary
            // error.
            payload = body.dump();
        } catch (const std::exception&) {
            return fail(local_error("Ошибка запроса."));
        }
    }

    // A base path of "/api/" with "/v1/login" gives "/api/v1/login", and "/" alone gives
    // "/v1/login", so no double slash arises.
    std::string object_path = target.base.path;
    while (!object_path.empty() && object_path.back() == '/') object_path.pop_back();
    object_path += path;
    const std::string url = "https://" + target.base.host + ":" + std::to_string(target.base.port) + object_path;

    // Declared outside the block below because the handle keeps pointers to it until it is cleaned
    // up.
    Transfer transfer;
    transfer.stop = target.stop;
    transfer.max_answer_bytes = max_answer_bytes;
    // Stands for every failure without a text of its own: setup, connection, shutdown or stall.
    AuthResult<nlohmann::json> result = fail(server_unavailable_error());
    {
        std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
        std::unique_ptr<curl_slist, SlistDeleter> headers;
        auto add_header = [&](const std::string& line) {
            // On failure the old list is untouched and stays owned. On success the returned head
            // may be the same node, so ownership is released before the reset; otherwise the reset
            // would free the list still in use.
            curl_slist* next = curl_slist_append(headers.get(), line.c_str());
            if (next == nullptr) return false;
            (void)headers.release();
            headers.reset(next);
            return true;
        };
        // "Expect:" with no value stops libcurl from adding that header and waiting for a 100
        // Continue answer.
        bool ok = easy != nullptr && add_header("Content-Type: application/json") &&
                  add_header("Accept: application/json") && add_header("Expect:") &&
                  (!token || add_header(header_auth));
        // The list has its own copy by now; the wipe runs even when adding a header failed.
        wipe(header_auth);
        if (ok) {
            CURL* h = easy.get();
            const std::string method_text(method);
            // The chain stops at the first refused option and nothing is then sent, so a call
            // cannot go out with, say, certificate checks unset. Redirects are not followed: a 3xx
            // answer ends up as an error.
            ok = curl_easy_setopt(h, CURLOPT_URL, url.c_str()) == CURLE_OK &&
                 curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
                 curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK &&
                 curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
                 curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)) == CURLE_OK &&
                 curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
                 curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
                 curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
                 curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs) == CURLE_OK &&
                 curl_easy_setopt(h, CURLOPT_USERAGENT, "VeltraLauncher/0.2") == CURLE_OK &&
                 curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK &&
                 curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_write) == CURLE_OK &&
                 curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer) == CURLE_OK &&
                 curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L) == CURLE_OK &&
                 curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress) == CURLE_OK &&
                 curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer) == CURLE_OK;
            if (ok && is_get) {
                ok = curl_easy_setopt(h, CURLOPT_HTTPGET, 1L) == CURLE_OK;
            } else if (ok) {
                // libcurl keeps the pointer without copying, so payload must stay unchanged until
                // the transfer is over. PUT and DELETE use the same POST setup with just the
                // method word replaced.
                ok = curl_easy_setopt(h, CURLOPT_POSTFIELDS, payload.c_str()) == CURLE_OK &&
                     curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                                      static_cast<curl_off_t>(payload.size())) == CURLE_OK &&
                     (method == "POST" ||
                      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method_text.c_str()) == CURLE_OK);
            }
            // Runs after the options are set, so the hook can override them.
            if (ok && target.hook) target.hook(h);
            long status = 0;
            if (ok && curl_easy_perform(h) == CURLE_OK &&
                curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK) {
                result = parse_api_response(status, transfer.answer, max_answer_bytes);
            } else if (transfer.too_large) {
                result = fail(local_error("Слишком большой ответ сервера."));
            }
        }
    }
    // Both buffers are wiped after the handle is gone, as it pointed at them during the transfer.
    wipe(transfer.answer);
    wipe(payload);
    return result;
}

}  // namespace veltra::auth
