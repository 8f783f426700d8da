#pragma once
// The one seam between the launcher's HTTP clients and the tests.

#include <curl/curl.h>

#include <functional>

namespace veltra {

/// Called on every libcurl easy handle a client creates, after the client has set its own
/// options and before the transfer starts. Production code passes an empty hook; tests use
/// it to send a host to the local world's port and to trust the world's CA.
using CurlHandleHook = std::function<void(CURL*)>;

}  // namespace veltra
