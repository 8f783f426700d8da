#pragma once
// Sending a body: byte ranges, exact lengths and the body faults of `Fault`.

#include "devserver/fault.h"

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace veltra::devserver {

/// Set once when the server stops; slow and delayed answers wait on it.
class StopState {
public:
    void request_stop();
    /// Waits for `duration`; false when the server stops meanwhile.
    [[nodiscard]] bool wait_for(std::chrono::milliseconds duration);
    [[nodiscard]] bool stopping();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
};

struct ByteRange {
    std::size_t offset = 0;
    std::size_t length = 0;
};

/// What a Range header asks of a body of `size` bytes.
struct RangeRequest {
    enum class Kind { Whole, Part, Unsatisfiable } kind = Kind::Whole;
    ByteRange range;
};

/// Reads a single "bytes=a-b", "bytes=a-" or "bytes=-n" range. Anything else (no header,
/// several ranges, another unit, bad syntax) asks for the whole body.
RangeRequest parse_range(std::string_view header, std::size_t size);

/// Answers with `bytes[range]`, announcing its exact length (or the fault's), sent in
/// chunks through a content provider so that faults can cut, slow or stall it.
void send_body(httplib::Response& response, std::shared_ptr<const std::string> bytes, ByteRange range,
               const std::string& content_type, const std::optional<Fault>& fault,
               std::shared_ptr<StopState> stop);

}  // namespace veltra::devserver
