/*
 * Builds the two errors that client code raises by itself, both with `unauthorized` false.
 */
#include "auth/error.h"

namespace veltra::auth {

Error local_error(std::string_view message) {
    return Error{"local", std::string(message), false};
}

Error server_unavailable_error() {
    return Error{"network", "Сервер недоступен. Проверьте подключение и повторите попытку.", false};
}

}  // namespace veltra::auth
