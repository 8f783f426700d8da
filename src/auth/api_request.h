#pragma once
// The one HTTPS exchange of the account API: every account, session, game and profile call
// goes through `api_request`.

#include <atomic>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "auth/error.h"
#include "auth/server_url.h"
#include "support/curl_hook.h"

namespace veltra::auth {

/// Largest answer body accepted; exactly this many bytes is still read.
inline constexpr std::size_t kMaxAnswerBytes = 131072;

/// Where and how account calls go: the checked base address, the test hook applied to every
/// easy handle, and an optional stop flag that aborts a transfer in progress (set when the
/// launcher shuts down).
struct ApiTarget {
    ServerUrl base;
    CurlHandleHook hook;
    const std::atomic<bool>* stop = nullptr;
};

/// One blocking exchange: `method` ("GET", "POST", "PUT", "DELETE") on the base path
/// (trailing slashes removed) followed by `path`. A "GET" sends no body; other methods send
/// `body` as compact JSON. `token`, when given, goes out as the bearer token and must be
/// ASCII letters, digits, "-" and "_" only. Returns the parsed 2xx answer or an error
/// (never thrown); the request body and the answer bytes are wiped before release. An answer
/// over `max_answer_bytes` is "Слишком большой ответ сервера." (the calls that answer with
/// a skin allow more than the others).
[[nodiscard]] AuthResult<nlohmann::json> api_request(const ApiTarget& target, std::string_view method,
                                                     std::string_view path, const nlohmann::json& body,
                                                     std::optional<std::string_view> token,
                                                     std::size_t max_answer_bytes = kMaxAnswerBytes);

/// Turns a status and answer bytes into the answer value (2xx) or the error of a non-2xx
/// answer ({"error", "message"} of the body, or "server_error"); a body that is not JSON is
/// "Некорректный ответ сервера." whatever the status. The body is read as the generic JSON
/// value: a member repeated in one object keeps its later value.
[[nodiscard]] AuthResult<nlohmann::json> parse_api_response(long status, std::string_view bytes,
                                                            std::size_t max_answer_bytes = kMaxAnswerBytes);

}  // namespace veltra::auth
