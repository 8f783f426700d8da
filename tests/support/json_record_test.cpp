#include "support/json_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer's allocator calls a hook of ours before it takes a block back.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, std::size_t),
                                                         void (*)(const volatile void*));
extern "C" std::size_t __sanitizer_get_allocated_size(const volatile void*);
#endif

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

// Read from text, a record's faults are placed where the text holds them.
TEST(ReadJsonText, FaultsOfARecordArePlacedInTheText) {
    struct Case {
        const char* text;
        const char* description;
    };
    const Case cases[] = {
        {"{\"format\": 1\n}", "missing field `id` at line 2 column 1"},
        {R"({"id": "u", "format": 256})", "invalid value: integer `256`, expected u8 at line 1 column 25"},
        {"{\"id\": \"u\",\n \"format\": 1, \"verified\": \"yes\"}",
         "invalid type: string \"yes\", expected a boolean at line 2 column 31"},
        {R"({"id": "u", "id": "v", "format": 1})", "duplicate field `id` at line 1 column 16"},
        {R"("text")", "invalid type: string \"text\", expected struct Member at line 1 column 6"},
        {R"({"id": "u", "format": 1} x)", "trailing characters at line 1 column 26"},
    };
    for (const auto& c : cases) {
        const std::string text = c.text;
        bool given = false;
        auto result = read_json_text<Member>([&](std::span<char> buffer) -> Result<std::size_t, std::string> {
            if (given) return std::size_t{0};
            given = true;
            std::copy_n(text.data(), text.size(), buffer.data());
            return text.size();
        });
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

#if defined(__SANITIZE_ADDRESS__)
/// While set, a block released with this text in it is counted in `released_with_watched`.
std::atomic<const std::string*> watched_text{nullptr};
std::atomic<int> released_with_watched{0};

void on_allocated(const volatile void*, std::size_t) {}

void look_into_released(const volatile void* block) {
    const std::string* text = watched_text.load();
    if (text == nullptr || block == nullptr) return;
    const std::string_view bytes(static_cast<const char*>(const_cast<const void*>(block)),
                                 __sanitizer_get_allocated_size(block));
    if (bytes.find(*text) != std::string_view::npos) ++released_with_watched;
}
#endif

TEST(ParseJsonValue, TheDroppedMemberLeavesNoTextInReleasedMemory) {
#if !defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "released blocks are seen through the address sanitizer's allocator";
#else
    static const bool hooked =
        __sanitizer_install_malloc_and_free_hooks(&on_allocated, &look_into_released) != 0;
    ASSERT_TRUE(hooked);
    // One text on the heap, one in a string's own small buffer, deep in a dropped object. Both
    // stay within 30 characters: the JSON library's own read buffer, which grows while it reads
    // a longer text, is not what this test judges.
    const std::string on_heap = "earlier-token-0123456789";
    const std::string small = "early-code";
    const std::string text = R"({"access_token": ")" + on_heap + R"(", "user": {"codes": [")" +
                             small + R"("]}, "access_token": "later", "user": {}})";
    for (const std::string* secret : {&on_heap, &small}) {
        released_with_watched = 0;
        watched_text = secret;
        auto value = parse_json_value(text);
        watched_text = nullptr;
        ASSERT_TRUE(value) << value.error().description;
        EXPECT_EQ(*value, nlohmann::json({{"access_token", "later"}, {"user", nlohmann::json::object()}}));
        EXPECT_EQ(released_with_watched.load(), 0) << *secret;
    }
#endif
}

}  // namespace
}  // namespace veltra::record_test
