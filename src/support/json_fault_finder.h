#pragma once
// The reader's own view of a JSON text, beside nlohmann's lexer and parser: it takes the same
// bytes in the same order and notes the first byte at which the text stops being JSON, with
// the reader's description of why. A fault's form and place come from here, never from the
// library's message (which quotes the text it read).

#include <cstdint>
#include <optional>
#include <string>

#include "support/json.h"

namespace veltra::json_detail {

class JsonFaultFinder {
public:
    /// The next byte of the text, and its place (the byte counted in).
    void take(unsigned char byte, JsonTextPosition at);
    /// The text ended; `last` is the place of its last byte.
    void end(JsonTextPosition last);

    /// "expected `:` at line 2 column 6": the first fault met, if any.
    [[nodiscard]] const std::optional<std::string>& fault() const { return fault_; }

private:
    // What the grammar accepts at the next token.
    enum class Expect : std::uint8_t {
        Value,
        FirstElement,
        NextElement,
        FirstKey,
        Key,
        Colon,
        NextMember,
        Nothing
    };
    // Where inside a token the last byte left the text.
    enum class Token : std::uint8_t {
        None,
        String,
        Escape,
        Hex,
        SurrogateBackslash,
        SurrogateU,
        Utf8,
        Minus,
        Zero,
        Integer,
        Point,
        Fraction,
        Exponent,
        ExponentSign,
        ExponentDigits,
        Literal,
    };

    void start(unsigned char byte, JsonTextPosition at);
    void start_value(unsigned char byte, JsonTextPosition at);
    void string_byte(unsigned char byte, JsonTextPosition at);
    // Whether the byte goes on with the number; a number ended by it is done.
    bool number_byte(unsigned char byte, JsonTextPosition at);
    void value_done();
    void open(bool array);
    void close();
    void refuse(const char* description, JsonTextPosition at);

    Expect expect_ = Expect::Value;
    Token token_ = Token::None;
    bool key_ = false;  // the string being read is a member's name
    // One character per open container: '[' or '{'.
    std::string containers_;
    // A \u escape: digits left and the code unit so far; whether it is a surrogate's second half.
    int hex_left_ = 0;
    std::uint32_t unit_ = 0;
    bool low_half_ = false;
    // A UTF-8 sequence: continuation bytes left and the range of the next one.
    int continuation_left_ = 0;
    unsigned char continuation_low_ = 0x80;
    unsigned char continuation_high_ = 0xBF;
    // The rest of "true", "false" or "null".
    const char* literal_rest_ = nullptr;
    std::optional<std::string> fault_;
};

}  // namespace veltra::json_detail
