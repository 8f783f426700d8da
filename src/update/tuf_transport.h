#pragma once
// How the update repository client reads files: a fetch of one URL, delivered in chunks.

#include <functional>
#include <string>
#include <string_view>

#include "support/result.h"

namespace veltra::update {

/// The error of work whose deadline passed first, as the caller reports it.
inline constexpr const char* kDeadlineElapsed = "deadline has elapsed";

enum class FetchErrorKind {
    /// The transport does not serve this address (no request was made).
    UnsupportedAddress,
    /// The file does not exist; it ends the client's walk through newer root versions.
    NotFound,
    Other,
};

struct FetchError {
    FetchErrorKind kind = FetchErrorKind::Other;
    std::string url;
    /// The HTTP client's or the system's own error, when there was one.
    std::string source;

    /// One line for a log: the kind, the address and the source.
    [[nodiscard]] std::string text() const;
};

/// Receives the body chunk by chunk, in order; returning false stops the transfer (the fetch
/// then ends with an `Other` error).
using ChunkSink = std::function<bool(std::string_view chunk)>;

/// Abstract so the repository is read alike over the network and from a saved metadata
/// folder (and, in tests, from memory).
class TufTransport {
public:
    virtual ~TufTransport() = default;
    /// Delivers the whole body of `url` to `sink`, or an error. Blocks the calling thread.
    [[nodiscard]] virtual Result<void, FetchError> fetch(const std::string& url, const ChunkSink& sink) = 0;
};

}  // namespace veltra::update
