#pragma once
// The bytes the strict JSON reader takes, from a text or a stream, with their places.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/json.h"
#include "support/json_fault_finder.h"

namespace veltra::json_detail {

inline constexpr std::string_view kBom = "\xEF\xBB\xBF";

// The bytes of a text or a stream as the lexer takes them, one at a time, with the place of
// the last byte taken and of the one before (a number is known to end only when the lexer
// has taken the byte after it). Every byte taken also goes to the reader's fault finder.
class JsonInput {
public:
    explicit JsonInput(std::string_view text) : chunk_(text) {}
    JsonInput(const JsonByteSource& source, std::size_t max_bytes)
        : source_(&source), max_bytes_(max_bytes), buffer_(64 * 1024) {}

    // Skips a byte-order mark at the very start, counting its bytes on line 1.
    void skip_bom() {
        if (source_ != nullptr) {
            while (!stopped_ && filled_ < kBom.size()) fill();
            chunk_ = std::string_view(buffer_.data(), filled_);
        }
        if (!chunk_.starts_with(kBom)) return;
        offset_ += kBom.size();
        last_.column += kBom.size();
    }

    bool at_end() {
        if (lead_ || offset_ < chunk_.size()) return false;
        if (source_ != nullptr && !stopped_) {
            offset_ = 0;
            filled_ = 0;
            fill();
            chunk_ = std::string_view(buffer_.data(), filled_);
            if (!chunk_.empty()) return false;
        }
        if (!eof_seen_) faults_.end(last_);
        eof_seen_ = true;
        return true;
    }
    // nlohmann's lexer takes a byte-order mark at its very first byte as its own, and reads
    // on into what follows a lone 0xEF: a space before the text keeps the mark the reader's.
    char current() const { return lead_ ? ' ' : chunk_[offset_]; }
    void advance() {
        if (lead_) {
            lead_ = false;
            return;
        }
        previous_ = last_;
        const char byte = chunk_[offset_];
        // A line feed stands at the end of the line it ends, where a fault at it is placed;
        // what follows it (the text's end included) is on the next line.
        ++last_.column;
        faults_.take(static_cast<unsigned char>(byte), last_);
        if (byte == '\n') {
            ++last_.line;
            last_.column = 0;
        }
        ++offset_;
    }

    // The place of the last byte taken, or for a number, of its last digit.
    JsonTextPosition last() const { return last_; }
    JsonTextPosition number_end() const { return eof_seen_ ? last_ : previous_; }
    // The first byte at which the text stopped being JSON, described and placed.
    const std::optional<std::string>& fault() const { return faults_.fault(); }
    const std::optional<std::string>& stream_fault() const { return stream_fault_; }

    class Iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = char;
        using difference_type = std::ptrdiff_t;
        using pointer = const char*;
        using reference = char;

        Iterator() = default;
        explicit Iterator(JsonInput* input) : input_(input) {}
        char operator*() const { return input_->current(); }
        Iterator& operator++() {
            input_->advance();
            return *this;
        }
        Iterator operator++(int) {
            Iterator before = *this;
            ++*this;
            return before;
        }
        // An iterator without input is the end; one with input is there once it is exhausted.
        bool operator==(const Iterator& other) const { return ended() == other.ended(); }

    private:
        bool ended() const { return input_ == nullptr || input_->at_end(); }
        JsonInput* input_ = nullptr;
    };

private:
    // Appends what the source gives to the buffer; stops the stream at its end, a read fault
    // or the size limit. The source is asked for no more than one byte beyond the limit: the
    // one that tells the stream is longer.
    void fill() {
        std::size_t wanted = buffer_.size() - filled_;
        const std::uint64_t left = max_bytes_ >= total_ ? max_bytes_ - total_ : 0;
        if (left < wanted) wanted = static_cast<std::size_t>(left) + 1;
        auto got = (*source_)(std::span<char>(buffer_.data() + filled_, wanted));
        if (!got) {
            stream_fault_ = std::move(got.error());
            stopped_ = true;
            return;
        }
        if (*got == 0) {
            stopped_ = true;
            return;
        }
        total_ += *got;
        if (total_ > max_bytes_) {
            stream_fault_ = "document exceeds the limit of " + std::to_string(max_bytes_) + " bytes";
            stopped_ = true;
            return;
        }
        filled_ += *got;
    }

    std::string_view chunk_;
    std::size_t offset_ = 0;
    bool lead_ = true;
    const JsonByteSource* source_ = nullptr;
    std::size_t max_bytes_ = 0;
    std::vector<char> buffer_;
    std::size_t filled_ = 0;
    std::uint64_t total_ = 0;
    bool stopped_ = false;
    bool eof_seen_ = false;
    std::optional<std::string> stream_fault_;
    json_detail::JsonFaultFinder faults_;
    JsonTextPosition last_;
    JsonTextPosition previous_;
};

}  // namespace veltra::json_detail
