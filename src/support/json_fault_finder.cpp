/*
 * Recognises JSON one byte at a time with a hand-written state machine and keeps a description of
 * the first byte that breaks the grammar. Two states drive it: `token_` says where inside a
 * string, number or literal the last byte left off, and `expect_` says what may come between
 * tokens. Each byte goes through `take`, which hands it to the token in progress or, between
 * tokens, to `start`; a completed value sets `expect_` again from the innermost entry of
 * `containers_`. `end` must follow the last byte, since a text cut short shows no fault until
 * then. Once `fault_` is set, both entry points return at once, so the first fault stands.
 */
#include "support/json_fault_finder.h"

#include "support/utf8.h"

namespace veltra::json_detail {
namespace {

bool is_digit(unsigned char byte) {
    return byte >= '0' && byte <= '9';
}

// Returns the value of a hex digit in either case, or -1 for any other byte: 'b' gives 98 - 97 +
// 10 = 11.
int hex_value(unsigned char byte) {
    if (is_digit(byte)) return byte - '0';
    if (byte >= 'a' && byte <= 'f') return byte - 'a' + 10;
    if (byte >= 'A' && byte <= 'F') return byte - 'A' + 10;
    return -1;
}

// Shared by broken surrogate pairs and malformed UTF-8, so both faults read the same.
constexpr const char* kInvalidCodePoint = "invalid unicode code point";

}  // namespace

void JsonFaultFinder::take(unsigned char byte, JsonTextPosition at) {
    if (fault_) return;
    switch (token_) {
        case Token::None:
            start(byte, at);
            return;
        case Token::String:
        case Token::Escape:
        case Token::Hex:
        case Token::SurrogateBackslash:
        case Token::SurrogateU:
        case Token::Utf8:
            string_byte(byte, at);
            return;
        case Token::Literal:
            if (byte != static_cast<unsigned char>(*literal_rest_))
                return refuse("expected value", at);
            // The pointer walks the letters still due, and the value is complete on the last
            // letter itself, without waiting for a following byte. For "null" it starts at "ull"
            // and reaches the terminator after the second 'l'.
            if (*++literal_rest_ == '\0') {
                token_ = Token::None;
                value_done();
            }
            return;
        default:
            // A number is known to end only at the byte after it, which begins what follows.
            if (number_byte(byte, at) || fault_) return;
            // The number must be completed before the byte is looked at again, because `start`
            // judges it by `expect_`. In "[12]" the ']' ends the number, `value_done` sets
            // NextElement, and `start` then closes the array with that same ']'.
            token_ = Token::None;
            value_done();
            start(byte, at);
            return;
    }
}

void JsonFaultFinder::end(JsonTextPosition last) {
    if (fault_) return;
    switch (token_) {
        case Token::None:
            break;
        // These are the number states in which the digits so far form a whole number, so the end
        // of the text completes it. After a sign, a point or an exponent mark, or inside a
        // literal, the value is cut short instead.
        case Token::Zero:
        case Token::Integer:
        case Token::Fraction:
        case Token::ExponentDigits:
            token_ = Token::None;
            value_done();
            break;
        case Token::String:
        case Token::Escape:
        case Token::Hex:
        case Token::SurrogateBackslash:
        case Token::SurrogateU:
        case Token::Utf8:
            return refuse("EOF while parsing a string", last);
        default:
            return refuse("EOF while parsing a value", last);
    }
    // Reached only between tokens. "[1" completes its number above and is then reported as an
    // unfinished list, while "[1," still waits for a value and is reported as that.
    switch (expect_) {
        case Expect::Nothing:
            return;
        case Expect::Value:
        case Expect::FirstElement:
            return refuse("EOF while parsing a value", last);
        case Expect::NextElement:
            return refuse("EOF while parsing a list", last);
        default:
            return refuse("EOF while parsing an object", last);
    }
}

void JsonFaultFinder::start(unsigned char byte, JsonTextPosition at) {
    if (byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r') return;
    switch (expect_) {
        case Expect::Value:
            return start_value(byte, at);
        case Expect::FirstElement:
            if (byte == ']') return close();
            return start_value(byte, at);
        case Expect::NextElement:
            if (byte == ',') {
                // Value rather than FirstElement, which would accept ']' here: "[1,]" is refused
                // at the bracket with "expected value".
                expect_ = Expect::Value;
                return;
            }
            if (byte == ']') return close();
            return refuse("expected `,` or `]`", at);
        case Expect::FirstKey:
        case Expect::Key:
            // Only a brace right after the opening one may close here; after a comma the state is
            // Key, so `{"a":1,}` is refused.
            if (byte == '}' && expect_ == Expect::FirstKey) return close();
            if (byte != '"') return refuse("key must be a string", at);
            token_ = Token::String;
            key_ = true;
            return;
        case Expect::Colon:
            if (byte != ':') return refuse("expected `:`", at);
            expect_ = Expect::Value;
            return;
        case Expect::NextMember:
            if (byte == ',') {
                expect_ = Expect::Key;
                return;
            }
            if (byte == '}') return close();
            return refuse("expected `,` or `}`", at);
        case Expect::Nothing:
            return refuse("trailing characters", at);
    }
}

// Leaves `expect_` as it is for strings, numbers and literals, which change it through
// `value_done` when they end; only the brackets change it at once.
void JsonFaultFinder::start_value(unsigned char byte, JsonTextPosition at) {
    switch (byte) {
        case '[':
            return open(true);
        case '{':
            return open(false);
        case '"':
            token_ = Token::String;
            key_ = false;
            return;
        case '-':
            token_ = Token::Minus;
            return;
        case '0':
            token_ = Token::Zero;
            return;
        case 't':
            literal_rest_ = "rue";
            break;
        case 'f':
            literal_rest_ = "alse";
            break;
        case 'n':
            literal_rest_ = "ull";
            break;
        default:
            if (is_digit(byte)) {
                token_ = Token::Integer;
                return;
            }
            return refuse("expected value", at);
    }
    token_ = Token::Literal;
}

// The rules of nlohmann's string lexer: escapes, surrogate pairs, well-formed UTF-8, no
// control characters.
void JsonFaultFinder::string_byte(unsigned char byte, JsonTextPosition at) {
    // The cases cover bytes inside an escape or a multi-byte character; plain string content falls
    // out through the default to the checks below.
    switch (token_) {
        case Token::Escape:
            if (byte == 'u') {
                token_ = Token::Hex;
                hex_left_ = 4;
                unit_ = 0;
                low_half_ = false;
                return;
            }
            switch (byte) {
                case '"':
                case '\\':
                case '/':
                case 'b':
                case 'f':
                case 'n':
                case 'r':
                case 't':
                    token_ = Token::String;
                    return;
                default:
                    return refuse("invalid escape", at);
            }
        case Token::Hex: {
            const int digit = hex_value(byte);
            if (digit < 0) return refuse("invalid escape", at);
            unit_ = unit_ * 16 + static_cast<std::uint32_t>(digit);
            if (--hex_left_ > 0) return;
            const bool high = unit_ >= 0xD800 && unit_ <= 0xDBFF;
            const bool low = unit_ >= 0xDC00 && unit_ <= 0xDFFF;
            if (low_half_ ? !low : low) return refuse(kInvalidCodePoint, at);
            token_ = high && !low_half_ ? Token::SurrogateBackslash : Token::String;
            return;
        }
        case Token::SurrogateBackslash:
            if (byte != '\\') return refuse(kInvalidCodePoint, at);
            token_ = Token::SurrogateU;
            return;
        case Token::SurrogateU:
            if (byte != 'u') return refuse(kInvalidCodePoint, at);
            token_ = Token::Hex;
            hex_left_ = 4;
            unit_ = 0;
            low_half_ = true;
            return;
        case Token::Utf8:
            if (byte < continuation_low_ || byte > continuation_high_)
                return refuse(kInvalidCodePoint, at);
            // Only the byte right after the lead has a range that depends on the lead; the later
            // ones take the full continuation range.
            continuation_low_ = 0x80;
            continuation_high_ = 0xBF;
            if (--continuation_left_ == 0) token_ = Token::String;
            return;
        default:
            break;
    }
    if (byte == '"') {
        token_ = Token::None;
        if (key_) {
            // A name is only half a member, so it leads to the colon and does not count as a
            // completed value.
            expect_ = Expect::Colon;
        } else {
            value_done();
        }
        return;
    }
    if (byte == '\\') {
        token_ = Token::Escape;
        return;
    }
    if (byte < 0x20)
        return refuse("control character (\\u0000-\\u001F) found while parsing a string", at);
    const Utf8Lead lead = utf8_lead(byte);
    if (lead.length == 1) return;
    if (lead.length == 0) return refuse(kInvalidCodePoint, at);
    // The lead itself is already taken: a length of 3 leaves two continuation bytes.
    continuation_left_ = static_cast<int>(lead.length) - 1;
    continuation_low_ = lead.low;
    continuation_high_ = lead.high;
    token_ = Token::Utf8;
}

// The states of nlohmann's number lexer; a sign, a point or an exponent mark needs a digit.
bool JsonFaultFinder::number_byte(unsigned char byte, JsonTextPosition at) {
    // Leaving the switch by `break` refuses the byte, while returning false without a fault means
    // the number ended before it. "-0.5e+3" passes through Minus, Zero, Point, Fraction, Exponent,
    // ExponentSign and ExponentDigits.
    const bool digit = is_digit(byte);
    const bool exponent = byte == 'e' || byte == 'E';
    switch (token_) {
        case Token::Minus:
            if (!digit) break;
            token_ = byte == '0' ? Token::Zero : Token::Integer;
            return true;
        case Token::Zero:
        case Token::Integer:
            // A digit after a leading zero does not extend the number: in "01" the number ends at
            // the 0, and the 1 is then refused as trailing characters.
            if (digit && token_ == Token::Integer) return true;
            if (byte == '.') {
                token_ = Token::Point;
                return true;
            }
            if (exponent) {
                token_ = Token::Exponent;
                return true;
            }
            return false;
        case Token::Point:
            if (!digit) break;
            token_ = Token::Fraction;
            return true;
        case Token::Fraction:
            if (digit) return true;
            if (!exponent) return false;
            token_ = Token::Exponent;
            return true;
        case Token::Exponent:
            if (byte == '+' || byte == '-') {
                token_ = Token::ExponentSign;
                return true;
            }
            if (!digit) break;
            token_ = Token::ExponentDigits;
            return true;
        case Token::ExponentSign:
            if (!digit) break;
            token_ = Token::ExponentDigits;
            return true;
        default:  // Token::ExponentDigits
            return digit;
    }
    refuse("invalid number", at);
    return false;
}

void JsonFaultFinder::value_done() {
    // With no container open the document itself is complete, and only whitespace may follow.
    if (containers_.empty()) {
        expect_ = Expect::Nothing;
    } else {
        expect_ = containers_.back() == '[' ? Expect::NextElement : Expect::NextMember;
    }
}

void JsonFaultFinder::open(bool array) {
    containers_.push_back(array ? '[' : '{');
    expect_ = array ? Expect::FirstElement : Expect::FirstKey;
}

void JsonFaultFinder::close() {
    // The pop comes first because the closed container is itself a value of its parent: after
    // "[[]" the outer '[' is on top and a comma or ']' is expected. The states that lead here
    // exist only while a container is open, so the string is not empty.
    containers_.pop_back();
    value_done();
}

void JsonFaultFinder::refuse(const char* description, JsonTextPosition at) {
    // Setting `fault_` is what stops the machine; `token_` and `expect_` keep their values and are
    // not consulted again.
    fault_ = description;
    append_json_position(*fault_, at);
}

}  // namespace veltra::json_detail
