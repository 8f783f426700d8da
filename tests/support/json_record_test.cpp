#include "support/json_record.h"

#include <gtest/gtest.h>

namespace veltra::record_test {

// A record shaped like the account's user: required texts, optional members.
struct Member {
    std::string id;
    std::optional<std::string> game_uuid;
    std::uint8_t format = 0;
    std::optional<bool> verified;
};

Result<void, JsonError> decode_json(const nlohmann::json& value, Member& out) {
    RecordReader reader(value, "struct Member");
    reader.required("id", out.id);
    reader.optional("game_uuid", out.game_uuid);
    reader.required("format", out.format);
    reader.optional("verified", out.verified);
    return reader.finish();
}

namespace {

Result<Member, JsonError> decode(const char* text) {
    return from_json_value<Member>(nlohmann::json::parse(text));
}

TEST(FromJsonValue, OptionalMembersAbsentOrNullAndUnknownMembersSkipped) {
    auto absent = decode(R"({"id": "u1", "format": 1, "extra": {"deep": [1]}})");
    ASSERT_TRUE(absent) << absent.error().description;
    EXPECT_EQ(absent->id, "u1");
    EXPECT_FALSE(absent->game_uuid);
    EXPECT_FALSE(absent->verified);
    auto null = decode(R"({"id": "u1", "format": 255, "game_uuid": null, "verified": null})");
    ASSERT_TRUE(null);
    EXPECT_EQ(null->format, 255);
    EXPECT_FALSE(null->game_uuid);
}

TEST(FromJsonValue, FaultsAreDescribed) {
    struct Case {
        const char* text;
        const char* description;
    };
    const Case cases[] = {
        {R"({"format": 1})", "missing field `id`"},
        {R"({"id": "u", "format": 256})", "invalid value: integer `256`, expected u8"},
        {R"({"id": "u", "format": -1})", "invalid value: integer `-1`, expected u8"},
        {R"({"id": "u", "format": 1.5})", "invalid type: floating point `1.5`, expected u8"},
        {R"({"id": 5, "format": 1})", "invalid type: integer `5`, expected a string"},
        {R"({"id": "u", "format": 1, "verified": "yes"})",
         "invalid type: string \"yes\", expected a boolean"},
        {R"("text")", "invalid type: string \"text\", expected struct Member"},
        {R"([1])", "invalid type: sequence, expected struct Member"},
        // Members are examined in name order: "format" before "id".
        {R"({"id": 1, "format": "x"})", "invalid type: string \"x\", expected u8"},
    };
    for (const auto& c : cases) {
        auto result = decode(c.text);
        ASSERT_FALSE(result) << c.text;
        EXPECT_EQ(result.error().description, c.description) << c.text;
    }
}

TEST(ParseJsonValue, RepeatedMemberKeepsTheLaterOne) {
    auto value = parse_json_value(R"({"a": 1, "b": {"c": 1, "c": 2}, "a": 3})");
    ASSERT_TRUE(value) << value.error().description;
    EXPECT_EQ((*value)["a"], 3);
    EXPECT_EQ((*value)["b"]["c"], 2);
    EXPECT_FALSE(parse_json_value("\xEF\xBB\xBF{}"));
    EXPECT_FALSE(parse_json_value("{} x"));
    EXPECT_FALSE(parse_json_strict(R"({"a": 1, "a": 3})"));
}

}  // namespace
}  // namespace veltra::record_test
