#include "support/json_record.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <utility>

#include "testing/budget.h"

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

// A name from the text is quoted short and with its control characters escaped.
TEST(FromJsonValue, AnUnknownMemberIsQuotedShort) {
    const std::string_view fields[] = {"id"};
    auto control = refuse_unknown_fields(nlohmann::json{{"a\nb", 1}}, fields);
    ASSERT_FALSE(control);
    EXPECT_EQ(control.error().description, "unknown field `a\\nb`, expected one of `id`");
    auto long_name = refuse_unknown_fields(nlohmann::json{{std::string(300, 'k'), 1}}, fields);
    ASSERT_FALSE(long_name);
    EXPECT_EQ(long_name.error().description,
              "unknown field `" + std::string(64, 'k') + "…`, expected one of `id`");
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
/// While counting, the bytes allocated and not yet released, and their most.
std::atomic<bool> counting{false};
std::atomic<std::int64_t> live_bytes{0};
std::atomic<std::int64_t> peak_bytes{0};

void on_allocated(const volatile void*, std::size_t size) {
    if (!counting.load()) return;
    const std::int64_t now = live_bytes += static_cast<std::int64_t>(size);
    std::int64_t peak = peak_bytes.load();
    while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
    }
}

void look_into_released(const volatile void* block) {
    if (block == nullptr) return;
    if (counting.load())
        live_bytes -= static_cast<std::int64_t>(__sanitizer_get_allocated_size(block));
    const std::string* text = watched_text.load();
    if (text == nullptr) return;
    const std::string_view bytes(static_cast<const char*>(const_cast<const void*>(block)),
                                 __sanitizer_get_allocated_size(block));
    if (bytes.find(*text) != std::string_view::npos) ++released_with_watched;
}

bool hook_allocations() {
    static const bool hooked =
        __sanitizer_install_malloc_and_free_hooks(&on_allocated, &look_into_released) != 0;
    return hooked;
}
#endif

TEST(ParseJsonValue, TheDroppedMemberLeavesNoTextInReleasedMemory) {
#if !defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "released blocks are seen through the address sanitizer's allocator";
#else
    ASSERT_TRUE(hook_allocations());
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

// A record a file near the state files' cap may hold: a long list.
struct Levels {
    std::vector<std::uint32_t> levels;
};

Result<void, JsonError> decode_json(const nlohmann::json& value, Levels& out) {
    RecordReader reader(value, "struct Levels");
    reader.required("levels", out.levels);
    return reader.finish();
}

// The bytes of an open file, read as the state files are.
JsonByteSource file_bytes(int fd) {
    return [fd](std::span<char> buffer) -> Result<std::size_t, std::string> {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0) return fail(std::string("read failed"));
        return static_cast<std::size_t>(got);
    };
}

// A record read from a file near the 32 MiB cap takes a small multiple of the file, its fault
// deep in a list of four million values placed all the same. (The time is the benchmark's.)
TEST(ReadJsonText, ARecordNearTheCapTakesASmallMultipleOfItsFile) {
#if !defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "allocations are counted through the address sanitizer's allocator";
#else
    ASSERT_TRUE(hook_allocations());
    // Four million values under the sanitizer: about 13 s on a quiet machine.
    const veltra::test::Budget budget(std::chrono::minutes(5));
    constexpr std::size_t kCap = 33'554'432;
    // About three times the file is the document and its places; the rest is the record.
    constexpr std::int64_t kMostPerByte = 6;
    std::string text = "{\"levels\": [";
    text.reserve(kCap);
    while (text.size() + 8 + 12 <= kCap) text += "1234567,";
    text += "4294967296]}";
    ASSERT_LE(text.size(), kCap);
    const std::string expected =
        "invalid value: integer `4294967296`, expected u32 at line 1 column " +
        std::to_string(text.size() - 2);
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::tmpfile(), &std::fclose);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), file.get()), text.size());
    ASSERT_EQ(std::fflush(file.get()), 0);
    const int fd = fileno(file.get());
    ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
    live_bytes = 0;
    peak_bytes = 0;
    counting = true;
    auto read = read_json_text<Levels>(file_bytes(fd), {.max_bytes = kCap});
    counting = false;
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().description, expected);
    EXPECT_LE(peak_bytes.load(), kMostPerByte * static_cast<std::int64_t>(text.size()))
        << "peak " << peak_bytes.load() << " bytes for a file of " << text.size();
#endif
}

// A document within the 32 MiB cap whose values would take a gigabyte, `[{},{},…]`, is refused
// as soon as its values pass the memory limit, before its tree is built, and the refused value
// is placed: an element's opening brace. Read as a record, as the generic value of a stream,
// and from text held whole.
TEST(ReadJsonText, ADenseDocumentIsRefusedBeforeItsTreeIsBuilt) {
#if !defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "allocations are counted through the address sanitizer's allocator";
#else
    ASSERT_TRUE(hook_allocations());
    constexpr std::size_t kCap = 33'554'432;
    constexpr std::size_t kElements = (kCap - 1) / 3;
    std::string text(3 * kElements + 1, ',');
    text.front() = '[';
    for (std::size_t i = 0; i < kElements; ++i) {
        text[3 * i + 1] = '{';
        text[3 * i + 2] = '}';
    }
    text.back() = ']';
    const JsonReadOptions options{.max_bytes = kCap};
    const std::string refusal = "document exceeds the memory limit of " +
                                std::to_string(options.max_tree_bytes) + " bytes at line 1 column ";
    using Read = std::function<Result<void, JsonError>()>;
    const std::pair<const char*, Read> roads[] = {
        {"record",
         [&]() -> Result<void, JsonError> {
             auto read = read_json_text<Levels>(std::string_view(text), options);
             if (read) return {};
             return fail(read.error());
         }},
        {"stream",
         [&]() -> Result<void, JsonError> {
             auto read = read_json_text<nlohmann::json>(std::string_view(text), options);
             if (read) return {};
             return fail(read.error());
         }},
        {"whole",
         [&]() -> Result<void, JsonError> {
             auto read = parse_json_value(text, options);
             if (read) return {};
             return fail(read.error());
         }},
    };
    for (const auto& [road, read] : roads) {
        live_bytes = 0;
        peak_bytes = 0;
        counting = true;
        auto refused = read();
        counting = false;
        ASSERT_FALSE(refused) << road;
        const std::string& description = refused.error().description;
        ASSERT_TRUE(description.starts_with(refusal)) << road << ": " << description;
        const std::size_t column = std::stoull(description.substr(refusal.size()));
        EXPECT_EQ(text[column - 1], '{') << road << ": " << description;
        EXPECT_LE(peak_bytes.load(), 6 * static_cast<std::int64_t>(kCap))
            << road << ": peak " << peak_bytes.load() << " bytes";
    }
#endif
}

}  // namespace
}  // namespace veltra::record_test
