/*
 * Checks how JSON state files are read and written, comparing the exact bytes on disk and the
 * exact error texts. Marker and its two coding functions serve as the sample record, while other
 * tests send a string, a number, a path or a generic nlohmann::json value through the same
 * read_json_file and write_json_file calls. Failures fall into two kinds: Io when the file is
 * absent, Invalid when the content or the value breaks a rule. Each test works in its own TempDir,
 * so they share no state and can run in any order.
 */
#include "game/files/json_file.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "testing/files.h"
#include "testing/temp_dir.h"

namespace veltra::game::json_file_test {

// A small state record with the usual binding.
struct Marker {
    std::uint32_t pid = 0;
    std::string path;
};

// The outcomes of the two required() calls are not looked at here, so a failure such as a missing
// `path` reaches the caller through finish(). Dropping that return would lose it.
Result<void, JsonError> decode_json(const nlohmann::json& value, Marker& out) {
    RecordReader reader(value, "struct Marker");
    reader.required("pid", out.pid);
    reader.required("path", out.path);
    return reader.finish();
}

// Keys leave in the order of these calls, not sorted: "pid" comes before "path". The round trip
// test compares the whole text, so swapping the two fields would break it.
void encode_json(JsonWriter& out, const Marker& value) {
    out.begin_object();
    out.key("pid");
    out.unsigned_integer(value.pid);
    out.key("path");
    out.string(value.path);
    out.end_object();
}

namespace {

using veltra::test::read_file;
using veltra::test::write_file;

namespace fs = std::filesystem;

TEST(JsonStateFile, RecordRoundTripInTheIndentedLayout) {
    test::TempDir temp;
    const fs::path path = temp / "launcher-game.json";
    ASSERT_TRUE(write_json_file(path, Marker{42, "C:/Игры/\"x\""}));
    // Cyrillic stays as plain UTF-8, inner quotes are escaped, the indent is two spaces and no
    // newline follows the closing brace.
    EXPECT_EQ(read_file(path), "{\n  \"pid\": 42,\n  \"path\": \"C:/Игры/\\\"x\\\"\"\n}");
    auto back = read_json_file<Marker>(path);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(back->pid, 42u);
    EXPECT_EQ(back->path, "C:/Игры/\"x\"");
}

TEST(JsonStateFile, ContentRules) {
    struct Case {
        const char* text;
        const char* refusal;  // what follows "Некорректные метаданные: ", or nothing when read
    };
    // Columns count from 1 and point at the last character read. In the duplicate case the second
    // "pid" fills columns 12 to 16, so the error names 16; after a complete record of 23
    // characters and a space, the stray character sits at 25. Empty input has read nothing and
    // reports column 0. Unknown keys and trailing whitespace are accepted, a byte order mark is
    // not.
    const Case cases[] = {
        {"{\"pid\": 1, \"path\": \"p\"} \t\r\n", nullptr},
        {R"({"pid": 1, "path": "p", "unknown": {"a": [1]}})", nullptr},
        {R"({"pid": 1, "path": "p"} {})", "trailing characters at line 1 column 25"},
        {R"({"pid": 1, "path": "p"} x)", "trailing characters at line 1 column 25"},
        {R"({"pid": 1, "pid": 2, "path": "p"})", "duplicate field `pid` at line 1 column 16"},
        {"{\"pid\": 1\n}", "missing field `path` at line 2 column 1"},
        {R"({"pid": "1", "path": "p"})", "invalid type: string \"1\", expected u32 at line 1 column 11"},
        {"{\"pid\": 1,\n \"path\": \"p\",\n}", "key must be a string at line 3 column 1"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {"\xEF\xBB\xBF{\"pid\": 1, \"path\": \"p\"}", "expected value at line 1 column 1"},
    };
    test::TempDir temp;
    const fs::path path = temp / "marker.json";
    for (const auto& c : cases) {
        write_file(path, c.text);
        auto result = read_json_file<Marker>(path);
        EXPECT_EQ(result.has_value(), c.refusal == nullptr) << c.text;
        // The error is compared only when a refusal was both expected and received; a mismatch
        // between the two has already been reported by the line above.
        if (!result && c.refusal != nullptr) {
            EXPECT_EQ(result.error(), game_error(GameErrorKind::Invalid,
                                                 std::string("Некорректные метаданные: ") + c.refusal))
                << c.text;
        }
    }
}

TEST(JsonStateFile, MissingFileIsAnIoError) {
    test::TempDir temp;
    auto result = read_json_file<Marker>(temp / "absent.json");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, GameErrorKind::Io);
    EXPECT_TRUE(result.error().message.starts_with("Ошибка файлов: ")) << result.error().message;
}

TEST(JsonStateFile, SizeLimitIs32MiB) {
    test::TempDir temp;
    const fs::path path = temp / "big.json";
    std::string text = "\"x\"";
    // The quoted value takes 3 bytes, so padding with the limit minus 3 spaces gives a file of
    // exactly the limit. Whitespace after a value is legal, which leaves size as the one thing
    // that can refuse it.
    text.append(kMaxStateFileBytes - text.size(), ' ');
    write_file(path, text);
    auto exact = read_json_file<std::string>(path);
    ASSERT_TRUE(exact) << exact.error().message;
    EXPECT_EQ(*exact, "x");
    write_file(path, text + " ");
    auto over = read_json_file<std::string>(path);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(),
              game_error(GameErrorKind::Invalid, "Слишком большой файл метаданных."));
}

// A file within the cap whose values would need more memory than the reader allows is
// malformed content, with the reader's text.
TEST(JsonStateFile, ADenseFileIsRefusedByTheMemoryLimit) {
    test::TempDir temp;
    const fs::path path = temp / "dense.json";
    std::string text = "[{}";
    // Adds 1,500,000 empty objects of 3 bytes each, about 4.5 MB of text. With 75497472 bytes
    // allowed, that leaves roughly 50 bytes of memory per object.
    for (int i = 0; i < 1'500'000; ++i) text += ",{}";
    write_file(path, text + "]");
    const std::string refusal =
        "Некорректные метаданные: document exceeds the memory limit of 75497472 bytes at "
        "line 1 column ";
    // Takes a generic parameter because the two results below have different types. The column is
    // left out of the comparison, so the exact point where the limit is reached may move.
    const auto refused = [&](const auto& read) {
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().kind, GameErrorKind::Invalid);
        EXPECT_TRUE(read.error().message.starts_with(refusal)) << read.error().message;
    };
    // An array is also the wrong type for Marker, yet the memory refusal must come first.
    refused(read_json_file<Marker>(path));
    refused(read_json_file<nlohmann::json>(path));
}

TEST(JsonStateFile, GenericValueIsWrittenBackSorted) {
    test::TempDir temp;
    const fs::path path = temp / "1.21.1.json";
    // Unlike a record, a generic value accepts a repeated key and the later one wins, so "z" ends
    // as 2. The number 1.0 must keep its fraction instead of turning into 1.
    write_file(path, R"({"z": 1, "a": {"y": [1.0, 2], "b": null}, "z": 2, "m": []})");
    auto value = read_json_file<nlohmann::json>(path);
    ASSERT_TRUE(value) << value.error().message;
    ASSERT_TRUE(write_json_file(path, *value));
    EXPECT_EQ(read_file(path),
              "{\n  \"a\": {\n    \"b\": null,\n    \"y\": [\n      1.0,\n      2\n    ]\n  },\n"
              "  \"m\": [],\n  \"z\": 2\n}");
}

TEST(JsonStateFile, UnwritablePathLeavesTheFileAlone) {
    test::TempDir temp;
    const fs::path path = temp / "game-location.json";
    write_file(path, "\"/old\"");
    // The byte 0xFF cannot occur in UTF-8, so the path has no JSON form. The refusal must come
    // before the existing file is truncated or replaced.
    auto result = write_json_file(path, fs::path("/games/\xff"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              game_error(GameErrorKind::Invalid,
                         "Некорректные метаданные: path contains invalid UTF-8 characters"));
    EXPECT_EQ(read_file(path), "\"/old\"");
}

TEST(JsonStateFile, BareNumber) {
    test::TempDir temp;
    ASSERT_TRUE(write_json_file(temp / "ready.json", std::uint32_t{0}));
    EXPECT_EQ(read_file(temp / "ready.json"), "0");
    EXPECT_EQ(read_json_file<std::uint32_t>(temp / "ready.json"), 0u);
}

}  // namespace
}  // namespace veltra::game::json_file_test
