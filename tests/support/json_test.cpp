/*
 * Checks the strict JSON reader: which values it builds, the exact words and place of each
 * refusal, and its limits on depth, size and memory. Refusals form a table run by one
 * parameterized test. The helper `pieces` turns a text into a byte source that hands out small
 * steps or fails midway, so streamed reading can be compared with reading the same text whole.
 * Further tests look up the place of values inside a parsed document and take very deep and very
 * wide values apart.
 */
#include "support/json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <string>

namespace veltra {
namespace {

// A depth of 3 gives [[[]]]. The opening brackets come first, so the one that passes a depth limit
// stands at the column equal to its depth. The depth must not be negative: the cast would turn it
// into a huge length.
std::string nested_arrays(int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') +
           std::string(static_cast<std::size_t>(depth), ']');
}

TEST(StrictJson, ReadsADocumentKeepingIntegersApartFromFloats) {
    auto doc =
        parse_json_strict(R"({"a": 1, "b": 1.0, "c": -5, "d": 1e2, "e": [true, null, "x"]})");
    ASSERT_TRUE(doc.has_value()) << doc.error().description;
    // The library's is_number_integer holds for signed and unsigned integers alike, so one check
    // serves both 1 and -5.
    EXPECT_TRUE((*doc)["a"].is_number_integer());
    EXPECT_TRUE((*doc)["c"].is_number_integer());
    EXPECT_TRUE((*doc)["b"].is_number_float());
    EXPECT_FALSE((*doc)["b"].is_number_integer());
    EXPECT_TRUE((*doc)["d"].is_number_float());
    EXPECT_EQ((*doc)["e"], nlohmann::json::parse(R"([true, null, "x"])"));
}

// The players' locale writes a decimal comma: the reader must not care. (A Qt application
// takes the environment's locale when it is made; here it is set directly.)
TEST(StrictJson, FloatsReadTheSameUnderTheRussianLocale) {
    // Copied into a string, because the buffer setlocale returns may be overwritten by the next
    // call.
    const std::string before = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, "ru_RU.UTF-8"), nullptr) << "the ru_RU.UTF-8 locale is missing (scripts/setup)";
    auto doc = parse_json_strict(R"({"width": 1920.0, "scale": 1.25, "big": 1e2, "n": -7})");
    // This is 2^64, one more than an unsigned 64-bit integer holds. It has 20 digits, and the
    // fault is placed at the last one, column 20.
    auto huge = parse_json_strict("18446744073709551616");
    // Restored before the first assertion on the results: a failed ASSERT returns from the test at
    // once and would leave the Russian locale set for the tests that follow in this process.
    std::setlocale(LC_ALL, before.c_str());
    ASSERT_TRUE(doc.has_value()) << doc.error().description;
    EXPECT_EQ((*doc)["width"].get<double>(), 1920.0);
    EXPECT_EQ((*doc)["scale"].get<double>(), 1.25);
    EXPECT_EQ((*doc)["big"].get<double>(), 100.0);
    EXPECT_TRUE((*doc)["n"].is_number_integer());
    ASSERT_FALSE(huge.has_value());
    EXPECT_EQ(huge.error().description, "number out of range at line 1 column 20");
}

TEST(StrictJson, NestedContainersAreBuiltInPlace) {
    // The members after each closed container matter here: "d" must land in "a" and "e" in the
    // root, which fails if the reader loses its way back up from the inner list.
    auto doc = parse_json_strict(R"({"a": {"b": [1, {"c": [2, 3]}, []], "d": {}}, "e": 4})");
    ASSERT_TRUE(doc.has_value()) << doc.error().description;
    EXPECT_EQ(*doc,
              nlohmann::json::parse(R"({"a": {"b": [1, {"c": [2, 3]}, []], "d": {}}, "e": 4})"));
}

// One refused text with the full description expected for it. The name becomes part of the test's
// name, so it must be unique in the table and hold only letters, digits and underscores.
struct Refused {
    const char* name;
    // A std::string and not a C string, since one text holds a zero byte and is built with its
    // length of 5 given.
    std::string text;
    std::string description;
    JsonReadOptions options = {};
};

std::string repeated_member(const std::string& key) {
    return "{\"" + key + "\": 1, \"" + key + "\": 2}";
}

// Holds no state of its own; it ties the test below to the table of cases by its name.
class StrictJsonRefuses : public ::testing::TestWithParam<Refused> {};

TEST_P(StrictJsonRefuses, WithTheReadersDescriptionAndPlace) {
    const Refused& c = GetParam();
    auto doc = parse_json_strict(c.text, c.options);
    ASSERT_FALSE(doc.has_value()) << c.name;
    // The whole description is compared, not a part of it, so a change in wording or in the
    // counting of columns fails here.
    EXPECT_EQ(doc.error().description, c.description) << c.name;
}

// Columns count bytes from 1, and a fault stands at the byte that shows it. A text that ends too
// early is placed at its last byte: `[tru` gives the EOF fault at column 4. A wrong byte is placed
// at itself: in `tru` and a line feed, the line feed is column 4 and the fault is "expected
// value". The function at the end takes each test's name from its case.
INSTANTIATE_TEST_SUITE_P(
    Cases, StrictJsonRefuses,
    ::testing::Values(
        Refused{"repeated_member", R"({"a": 1, "a": 2})", "duplicate field `a` at line 1 column 12"},
        Refused{"repeated_member_deep", R"({"x": [{"k": 1, "k": 1}]})",
                "duplicate field `k` at line 1 column 19"},
        Refused{"nesting_128", nested_arrays(128), "recursion limit exceeded at line 1 column 128"},
        Refused{"bom", "\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        Refused{"missing_colon", "{\"a\": 1,\n \"b\" 2}", "expected `:` at line 2 column 6"},
        Refused{"missing_comma", "[1 2]", "expected `,` or `]` at line 1 column 4"},
        Refused{"not_a_value", R"({"a": x})", "expected value at line 1 column 7"},
        Refused{"trailing", "{} x", "trailing characters at line 1 column 4"},
        Refused{"second_value", "1\n2", "trailing characters at line 2 column 1"},
        Refused{"truncated_list", R"({"a": [1, 2)", "EOF while parsing a list at line 1 column 11"},
        Refused{"truncated_object", R"({"a": 1)", "EOF while parsing an object at line 1 column 7"},
        Refused{"truncated_value", R"({"a": )", "EOF while parsing a value at line 1 column 6"},
        Refused{"truncated_string", R"("ab)", "EOF while parsing a string at line 1 column 3"},
        Refused{"invalid_utf8", "\"\xC3\x28\"", "invalid unicode code point at line 1 column 3"},
        Refused{"huge_integer", "18446744073709551616", "number out of range at line 1 column 20"},
        Refused{"zero_byte_after_value", std::string("{}\0 x", 5), "trailing characters at line 1 column 3"},
        Refused{"blank", " \n ", "EOF while parsing a value at line 2 column 1"},
        // The words of a string are not the reader's: its fault is the escape.
        Refused{"surrogate_in_words", R"("surrogate\q")", "invalid escape at line 1 column 12"},
        Refused{"number_literal_in_words", R"(["number literal\q"])",
                "invalid escape at line 1 column 18"},
        Refused{"lone_surrogate", R"(["\uDC00"])", "invalid unicode code point at line 1 column 8"},
        Refused{"unpaired_surrogate", R"(["\uD800\n"])",
                "invalid unicode code point at line 1 column 10"},
        // A token where none may stand is placed at its first byte, whole or cut by the end.
        Refused{"wrong_token_cut", "[1 tru", "expected `,` or `]` at line 1 column 4"},
        Refused{"wrong_string_cut", "{\"a\" \"b", "expected `:` at line 1 column 6"},
        Refused{"wrong_number", "[1 23]", "expected `,` or `]` at line 1 column 4"},
        Refused{"trailing_token_cut", "{} tru", "trailing characters at line 1 column 4"},
        Refused{"value_cut", "[tru", "EOF while parsing a value at line 1 column 4"},
        Refused{"lone_ef", "\xEF\n]", "expected value at line 1 column 1"},
        Refused{"second_bom",
                "\xEF\xBB\xBF\xEF\xBB\xBF{}",
                "expected value at line 1 column 4",
                {.allow_bom = true}},
        Refused{"bom_bytes_counted",
                "\xEF\xBB\xBF{} x",
                "trailing characters at line 1 column 7",
                {.allow_bom = true}},
        Refused{"long_repeated_key", repeated_member(std::string(300'000, 'a')),
                "duplicate field `" + std::string(64, 'a') + "…` at line 1 column 600010"},
        Refused{"repeated_key_with_controls", repeated_member("a\\nb\\u0001"),
                "duplicate field `a\\nb\\u0001` at line 1 column 30"},
        Refused{"empty", "", "EOF while parsing a value at line 1 column 0"},
        // Every value takes more than ten bytes: the first is refused, before it is built.
        Refused{"memory_limit",
                "[1, 2]",
                "document exceeds the memory limit of 10 bytes at line 1 column 1",
                {.max_tree_bytes = 10}},
        // A fault at a line feed stands at the end of the line the byte ends; a carriage
        // return or a tab is a byte of its line like any other; the text's end after a line
        // feed, and a fault at the first byte of a line, are on the next line.
        Refused{
            "line_feed_in_string", "\"a\n\"",
            "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        Refused{
            "line_feed_in_string_on_line_2", "[\n \"a\n\"]",
            "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 4"},
        Refused{"line_feed_after_backslash", "[\"\\\n\"]", "invalid escape at line 1 column 4"},
        Refused{"line_feed_in_literal", "tru\n", "expected value at line 1 column 4"},
        Refused{"line_feed_in_utf8_sequence", "\"\xD0\n\"",
                "invalid unicode code point at line 1 column 3"},
        Refused{"line_feed_in_number", "[1.\n]", "invalid number at line 1 column 4"},
        Refused{"line_feed_in_escape_digits", "\"\\u12\n\"", "invalid escape at line 1 column 6"},
        Refused{"line_feed_after_high_surrogate", "\"\\uD800\n\"",
                "invalid unicode code point at line 1 column 8"},
        Refused{
            "carriage_return_in_string", "\"a\r\"",
            "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        Refused{
            "tab_in_string", "\"a\t\"",
            "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        Refused{"fault_first_on_its_line", "[1,\nx]", "expected value at line 2 column 1"},
        Refused{"end_after_line_feed", "[1,\n", "EOF while parsing a value at line 2 column 0"}),
    [](const auto& info) { return std::string(info.param.name); });

// A stream that hands out at most `step` bytes a call, then fails after `fail_after` bytes.
JsonByteSource pieces(std::string text, std::size_t step, std::size_t fail_after = std::string::npos) {
    // The lambda is mutable because `at`, the count of bytes handed out, lives inside it. A source
    // therefore serves one reading, and each parse below makes a new one.
    return [text = std::move(text), step, fail_after, at = std::size_t{0}](std::span<char> buffer) mutable
           -> Result<std::size_t, std::string> {
        // Checked before the end of the text is looked at, and only between calls: a piece is not
        // cut short at fail_after. With a step of 4 and a limit of 8, two full pieces go out and
        // the third call fails.
        if (at >= fail_after) return fail(std::string("Input/output error"));
        // When the text is used up the last bound is 0, and a count of 0 tells the reader that the
        // stream has ended.
        const std::size_t n = std::min({step, buffer.size(), text.size() - at});
        std::copy_n(text.data() + at, n, buffer.data());
        at += n;
        return n;
    };
}

TEST(StrictJson, StreamsReadPieceByPieceLikeTexts) {
    const std::string text = "\xEF\xBB\xBF{\"a\": [1, 2.5, \"\u0444\"],\n \"b\": {\"c\": null}}";
    const auto whole = parse_json_strict(text, {.allow_bom = true});
    ASSERT_TRUE(whole) << whole.error().description;
    // Steps of 1 and 2 split the three-byte mark at the start, and a step of 1 also splits the
    // two-byte letter, so the reader has to carry a sequence over from one piece to the next.
    for (std::size_t step : {std::size_t{1}, std::size_t{2}, std::size_t{7}, text.size()}) {
        auto streamed = parse_json_stream(pieces(text, step), {.allow_bom = true});
        ASSERT_TRUE(streamed) << step << ": " << streamed.error().description;
        EXPECT_EQ(*streamed, *whole) << step;
        // Without allow_bom the mark is refused at column 1, however many pieces it came in.
        auto refused = parse_json_stream(pieces(text, step));
        ASSERT_FALSE(refused) << step;
        EXPECT_EQ(refused.error().description, "expected value at line 1 column 1") << step;
        // The second line is a space and `[1, 2`, six bytes, so the end is at column 6 for every
        // step.
        auto cut = parse_json_stream(pieces("{\"a\":\n [1, 2", step));
        ASSERT_FALSE(cut) << step;
        EXPECT_EQ(cut.error().description, "EOF while parsing a list at line 2 column 6") << step;
    }
}

TEST(StrictJson, AStreamsReadFaultIsTheSourcesTextAlone) {
    // The source fails after `{"a": [1`, with a list still open. The reader must not take this for
    // the end of the text and report an EOF fault, nor add a line and column to the source's
    // words.
    auto failed = parse_json_stream(pieces(R"({"a": [1, 2, 3]})", 4, 8));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().description, "Input/output error");
    // Even when what came before was a whole value.
    auto after_value = parse_json_stream(pieces("{}    ", 2, 4));
    ASSERT_FALSE(after_value);
    EXPECT_EQ(after_value.error().description, "Input/output error");
}

TEST(StrictJson, AStreamStopsAtItsCap) {
    EXPECT_TRUE(parse_json_stream(pieces("[1, 2]", 3), {.max_bytes = 6}));
    // The seventh byte is only a space after a whole value, yet it counts: the cap is on the bytes
    // of the stream, not on those of the value.
    auto over = parse_json_stream(pieces("[1, 2] ", 3), {.max_bytes = 6});
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().description, "document exceeds the limit of 6 bytes");
    // A source that fills all it is given is asked for one byte beyond the cap, no more.
    std::size_t given = 0;
    auto endless = parse_json_stream(
        [&](std::span<char> buffer) -> Result<std::size_t, std::string> {
            // Spaces may stand before a value without end, so no syntax fault can stop the reading
            // before the cap does.
            std::fill(buffer.begin(), buffer.end(), ' ');
            given += buffer.size();
            return buffer.size();
        },
        {.max_bytes = 100});
    ASSERT_FALSE(endless);
    EXPECT_EQ(endless.error().description, "document exceeds the limit of 100 bytes");
    // The sizes of all the buffers offered add up to 100 + 1. The one extra byte is what tells a
    // text that just fits from one that is too long.
    EXPECT_EQ(given, 101u);
}

TEST(StrictJson, PlacesWhereEachValueEnds) {
    const std::string text = "{\"list\": [10, {\"in\": true}, [\"s\"]],\n \"n\": -5, \"o\": {}}";
    auto placed = parse_json_placed(pieces(text, 3));
    ASSERT_TRUE(placed) << placed.error().description;
    // Places are looked up by a value's address, so this must be a reference into `placed`: the
    // values of a copy would have other addresses. It is const, so each name used below must exist
    // in the text, as a const lookup does not add a missing one.
    const nlohmann::json& doc = placed->value;
    // The 10 fills columns 11 and 12, and a place is that of the last byte. A container's place is
    // its closing bracket, so an inner value is placed before the one that holds it.
    EXPECT_EQ(placed->place(&doc["list"][0]), " at line 1 column 12");
    EXPECT_EQ(placed->place(&doc["list"][1]["in"]), " at line 1 column 25");
    EXPECT_EQ(placed->place(&doc["list"][1]), " at line 1 column 26");
    EXPECT_EQ(placed->place(&doc["list"][2][0]), " at line 1 column 32");
    EXPECT_EQ(placed->place(&doc["list"][2]), " at line 1 column 33");
    EXPECT_EQ(placed->place(&doc["list"]), " at line 1 column 34");
    EXPECT_EQ(placed->place(&doc["n"]), " at line 2 column 8");
    EXPECT_EQ(placed->place(&doc["o"]), " at line 2 column 17");
    EXPECT_EQ(placed->place(&doc), " at line 2 column 18");
    // A null pointer gets the place of the whole document, the same as the line above.
    EXPECT_EQ(placed->place(nullptr), " at line 2 column 18");
}

// Taken apart from its leaves up, without recursion and in time linear in its values: a
// value nested deeper than any stack holds, and a wide one.
TEST(StrictJson, AValueIsTakenApartFromItsLeavesUp) {
    nlohmann::json deep = nlohmann::json::array();
    nlohmann::json* innermost = &deep;
    // Each round adds two levels, an object and the array under its "k", so the value ends up
    // 400,000 levels deep. The pointer stays good because the next push moves only the elements of
    // the array it points to, not that array itself.
    for (int depth = 0; depth < 200'000; ++depth) {
        innermost->push_back(nlohmann::json::object());
        innermost = &innermost->back()["k"];
        *innermost = nlohmann::json::array({1, "text that does not fit a string's own buffer"});
    }
    take_json_apart(deep);
    // The outermost value keeps its type and is left empty.
    EXPECT_EQ(deep, nlohmann::json::array());

    nlohmann::json wide = nlohmann::json::object();
    for (int i = 0; i < 200'000; ++i) {
        // Each member holds a container with another inside, so there is work below every one of
        // the 200,000 and not just a flat list to drop.
        wide[std::to_string(i)] = nlohmann::json::array({nlohmann::json::object()});
    }
    take_json_apart(wide);
    EXPECT_EQ(wide, nlohmann::json::object());
}

TEST(StrictJson, DepthLimitIsInclusive) {
    // With the default options 127 levels are read, while the table above has 128 refused.
    EXPECT_TRUE(parse_json_strict(nested_arrays(127)).has_value());
    EXPECT_FALSE(parse_json_strict(nested_arrays(3), {.max_depth = 2}).has_value());
}

TEST(StrictJson, SizeCapIsCheckedBeforeReading) {
    const std::string text = R"({"a": 1})";
    EXPECT_TRUE(parse_json_strict(text, {.max_bytes = text.size()}).has_value());
    // The text is 8 bytes long, so this cap is the 7 named in the message.
    auto over = parse_json_strict(text, {.max_bytes = text.size() - 1});
    ASSERT_FALSE(over.has_value());
    EXPECT_NE(over.error().description.find("exceeds the limit of 7 bytes"), std::string::npos);
    // Garbage over the cap is refused for its size, not parsed.
    auto garbage = parse_json_strict(std::string(9, '@'), {.max_bytes = 8});
    ASSERT_FALSE(garbage.has_value());
    EXPECT_NE(garbage.error().description.find("exceeds"), std::string::npos);
}

// Only one mark is skipped; the second_bom case above has another one refused at column 4.
TEST(StrictJson, ByteOrderMarkIsSkippedWhenAllowed) {
    auto doc = parse_json_strict("\xEF\xBB\xBF{\"a\": 1}", {.allow_bom = true});
    ASSERT_TRUE(doc.has_value()) << doc.error().description;
    EXPECT_EQ((*doc)["a"], 1);
}

TEST(StrictJson, EveryTruncationIsACleanError) {
    const std::string text =
        R"({"a": [1, 2.5, {"b": "\u0444\u00e9"}], "c": {"d": null, "e": true}})";
    // The whole text must read first, or the refusals below would prove nothing about the cuts.
    ASSERT_TRUE(parse_json_strict(text).has_value());
    for (std::size_t n = 0; n < text.size(); ++n) {
        auto doc = parse_json_strict(text.substr(0, n));
        EXPECT_FALSE(doc.has_value()) << n;
        // EXPECT does not stop the test, and error() may be asked for only when there is no value.
        if (!doc) {
            EXPECT_FALSE(doc.error().description.empty());
        }
    }
}

}  // namespace
}  // namespace veltra
