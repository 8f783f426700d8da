#include "support/json.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace veltra {
namespace {

std::string nested_arrays(int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') +
           std::string(static_cast<std::size_t>(depth), ']');
}

TEST(StrictJson, ReadsADocumentKeepingIntegersApartFromFloats) {
    auto doc =
        parse_json_strict(R"({"a": 1, "b": 1.0, "c": -5, "d": 1e2, "e": [true, null, "x"]})");
    ASSERT_TRUE(doc.has_value()) << doc.error().description;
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
    const std::string before = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, "ru_RU.UTF-8"), nullptr) << "the ru_RU.UTF-8 locale is missing (scripts/setup)";
    auto doc = parse_json_strict(R"({"width": 1920.0, "scale": 1.25, "big": 1e2, "n": -7})");
    auto huge = parse_json_strict("18446744073709551616");
    std::setlocale(LC_ALL, before.c_str());
    ASSERT_TRUE(doc.has_value()) << doc.error().description;
    EXPECT_EQ((*doc)["width"].get<double>(), 1920.0);
    EXPECT_EQ((*doc)["scale"].get<double>(), 1.25);
    EXPECT_EQ((*doc)["big"].get<double>(), 100.0);
    EXPECT_TRUE((*doc)["n"].is_number_integer());
    ASSERT_FALSE(huge.has_value());
    EXPECT_NE(huge.error().description.find("does not fit in 64 bits"), std::string::npos) << huge.error().description;
}

TEST(StrictJson, NestedContainersAreBuiltInPlace) {
    auto doc = parse_json_strict(R"({"a": {"b": [1, {"c": [2, 3]}, []], "d": {}}, "e": 4})");
    ASSERT_TRUE(doc.has_value()) << doc.error().description;
    EXPECT_EQ(*doc,
              nlohmann::json::parse(R"({"a": {"b": [1, {"c": [2, 3]}, []], "d": {}}, "e": 4})"));
}

struct Refused {
    const char* name;
    std::string text;
    const char* expected_fragment;
};

class StrictJsonRefuses : public ::testing::TestWithParam<Refused> {};

TEST_P(StrictJsonRefuses, WithAClearDescription) {
    const Refused& c = GetParam();
    auto doc = parse_json_strict(c.text);
    ASSERT_FALSE(doc.has_value()) << c.name;
    EXPECT_NE(doc.error().description.find(c.expected_fragment), std::string::npos)
        << c.name << ": " << doc.error().description;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StrictJsonRefuses,
    ::testing::Values(Refused{"repeated_member", R"({"a": 1, "a": 2})", "member \"a\" repeated"},
                      Refused{"repeated_member_deep", R"({"x": [{"k": 1, "k": 1}]})",
                              "repeated in the object at \"/x/0\""},
                      Refused{"nesting_128", nested_arrays(128), "nesting deeper than 127"},
                      Refused{"bom", "\xEF\xBB\xBF{}", "byte-order mark"},
                      Refused{"syntax", "{\"a\": 1,\n \"b\" 2}", "line 2, column"},
                      Refused{"trailing", "{} x", "syntax error"},
                      Refused{"truncated", R"({"a": [1, 2)", "unexpected end of input"},
                      Refused{"invalid_utf8", "\"\xC3\x28\"", "invalid string"},
                      Refused{"huge_integer", "18446744073709551616", "does not fit in 64 bits"},
                      Refused{"empty", "", "unexpected end of input"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StrictJson, DepthLimitIsInclusive) {
    EXPECT_TRUE(parse_json_strict(nested_arrays(127)).has_value());
    EXPECT_FALSE(parse_json_strict(nested_arrays(3), {.max_depth = 2}).has_value());
}

TEST(StrictJson, SizeCapIsCheckedBeforeReading) {
    const std::string text = R"({"a": 1})";
    EXPECT_TRUE(parse_json_strict(text, {.max_bytes = text.size()}).has_value());
    auto over = parse_json_strict(text, {.max_bytes = text.size() - 1});
    ASSERT_FALSE(over.has_value());
    EXPECT_NE(over.error().description.find("exceeds the limit of 7 bytes"), std::string::npos);
    // Garbage over the cap is refused for its size, not parsed.
    auto garbage = parse_json_strict(std::string(9, '@'), {.max_bytes = 8});
    ASSERT_FALSE(garbage.has_value());
    EXPECT_NE(garbage.error().description.find("exceeds"), std::string::npos);
}

TEST(StrictJson, ByteOrderMarkIsSkippedWhenAllowed) {
    auto doc = parse_json_strict("\xEF\xBB\xBF{\"a\": 1}", {.allow_bom = true});
    ASSERT_TRUE(doc.has_value()) << doc.error().description;
    EXPECT_EQ((*doc)["a"], 1);
}

TEST(StrictJson, EveryTruncationIsACleanError) {
    const std::string text =
        R"({"a": [1, 2.5, {"b": "\u0444\u00e9"}], "c": {"d": null, "e": true}})";
    ASSERT_TRUE(parse_json_strict(text).has_value());
    for (std::size_t n = 0; n < text.size(); ++n) {
        auto doc = parse_json_strict(text.substr(0, n));
        EXPECT_FALSE(doc.has_value()) << n;
        if (!doc) {
            EXPECT_FALSE(doc.error().description.empty());
        }
    }
}

}  // namespace
}  // namespace veltra
