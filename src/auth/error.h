#pragma once
// The error of every account and profile call.

#include <string>
#include <string_view>

#include "support/result.h"

namespace veltra::auth {

/// A failed account call. `code` is what callers branch on; `message` is the Russian text
/// the profile page shows unchanged (the account forms show fixed texts chosen by code).
struct Error {
    std::string code;
    std::string message;
    /// The server answered HTTP 401 (a few callers also set it for their own errors).
    bool unauthorized = false;

    bool operator==(const Error&) const = default;
};

template <class T>
using AuthResult = Result<T, Error>;

/// {code "local", message, unauthorized false}.
[[nodiscard]] Error local_error(std::string_view message);

/// {code "network", "Сервер недоступен. Проверьте подключение и повторите попытку."}:
/// every transport failure and the game side's time-out.
[[nodiscard]] Error server_unavailable_error();

}  // namespace veltra::auth
