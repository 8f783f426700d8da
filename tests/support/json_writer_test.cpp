/*
 * Checks the text a JSON writer produces: shortest number forms, indented and compact layouts, and
 * what becomes of paths holding invalid UTF-8. Writer calls build a value piece by piece, and
 * finish(), called on an rvalue, gives either the text or an error.
 */
#include "support/json_writer.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "support/json_record.h"

namespace veltra {
namespace {

TEST(JsonNumberText, ShortestWithWholeValuesKeepingTheirFraction) {
    struct Case {
        double value;
        const char* text;
    };
    // Plain digits run up to 1e15 and the exponent form starts at 1e16. Whole values below that
    // keep ".0", and negative zero keeps its sign.
    const Case cases[] = {
        {1200.0, "1200.0"},      {0.1, "0.1"},         {-2.5, "-2.5"},
        {123.456, "123.456"},    {1e15, "1000000000000000.0"},
        {1e16, "1e16"},          {1e20, "1e20"},       {1.5e-7, "1.5e-7"},
        {0.001, "0.001"},        {0.0, "0.0"},         {-0.0, "-0.0"},
        {1.0 / 3.0, "0.3333333333333333"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_json_double(c.value), c.text) << c.text;
    EXPECT_EQ(format_json_float(1200.0f), "1200.0");
    // Floats need their own shortest form: 0.1f widened to double would print as
    // 0.10000000149011612.
    EXPECT_EQ(format_json_float(0.1f), "0.1");
    EXPECT_EQ(format_json_float(1000.5f), "1000.5");
    EXPECT_EQ(format_json_float(1234.56f), "1234.56");
}

TEST(JsonWriter, IndentedLayoutHasTwoSpacesAndNoFinalLineBreak) {
    JsonWriter writer;
    writer.begin_object();
    writer.key("name");
    writer.string("Вельтра/\"x\"\x01");
    writer.key("list");
    writer.begin_array();
    writer.integer(-1);
    writer.begin_array();
    writer.end_array();
    writer.begin_object();
    writer.end_object();
    writer.end_array();
    writer.key("none");
    // JSON has no NaN, so the value is written as null and the key keeps a value.
    writer.number(std::numeric_limits<double>::quiet_NaN());
    writer.end_object();
    EXPECT_EQ(*std::move(writer).finish(),
              "{\n  \"name\": \"Вельтра/\\\"x\\\"\\u0001\",\n  \"list\": [\n    -1,\n    [],\n"
              "    {}\n  ],\n  \"none\": null\n}");
}

TEST(JsonWriter, CompactLayoutSortsGenericObjects) {
    const auto value = nlohmann::json::parse(R"({"b": [1, 2.0, true], "a": {"z": null, "y": "s"}})");
    EXPECT_EQ(to_json_text(value, JsonLayout::Compact),
              R"({"a":{"y":"s","z":null},"b":[1,2.0,true]})");
}

TEST(JsonWriter, PathThatIsNotUtf8FailsOrIsReplaced) {
    const std::filesystem::path bad("/games/\xff\xfe");
    JsonWriter refusing;
    refusing.path(bad);
    auto refused = std::move(refusing).finish();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().description, "path contains invalid UTF-8 characters");

    JsonWriter replacing(JsonLayout::Compact, InvalidUtf8::Replace);
    replacing.path(bad);
    // Each of the two bad bytes becomes its own U+FFFD, written in UTF-8 as EF BF BD.
    EXPECT_EQ(*std::move(replacing).finish(), "\"/games/\xEF\xBF\xBD\xEF\xBF\xBD\"");
}

TEST(JsonWriter, BareValues) {
    EXPECT_EQ(*record_to_json_text(std::uint32_t{0}), "0");
    EXPECT_EQ(*record_to_json_text(std::filesystem::path("/g/Игра")), "\"/g/Игра\"");
}

}  // namespace
}  // namespace veltra
