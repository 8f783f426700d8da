/*
 * Checks canonical_json through the strict reader: each text is parsed, written back and compared
 * byte for byte, so order, spacing and escaping all count. Values the form cannot hold, floats and
 * invalid UTF-8, must give an error and no text.
 */
#include "support/canonical_json.h"

#include <gtest/gtest.h>

#include "support/json.h"

namespace veltra {
namespace {

struct CanonicalCase {
    const char* name;
    const char* input;
    const char* canonical;
};

TEST(CanonicalJson, WritesTheOlpcForm) {
    // By first byte, Z is 0x5A, z is 0x7A and é is 0xC3, which gives the order Z, z, é.
    const CanonicalCase cases[] = {
        {"sorted members, no white space", R"({ "b": 1, "a": [true, false, null] })", R"({"a":[true,false,null],"b":1})"},
        {"names sorted by bytes", R"({"é":1,"z":2,"Z":3})", "{\"Z\":3,\"z\":2,\"\xc3\xa9\":1}"},
        {"non-ASCII kept as UTF-8", R"(["Обновление \u00e9"])", "[\"\xd0\x9e\xd0\xb1\xd0\xbd\xd0\xbe\xd0\xb2\xd0\xbb\xd0\xb5\xd0\xbd\xd0\xb8\xd0\xb5 \xc3\xa9\"]"},
        {"line feed and tab as raw bytes", R"(["a\nb\tc"])", "[\"a\nb\tc\"]"},
        {"only quote and backslash escaped", R"(["q\"b\\s/"])", R"(["q\"b\\s/"])"},
        {"integers at both ends", R"([-9223372036854775808, 18446744073709551615, 0])",
         "[-9223372036854775808,18446744073709551615,0]"},
        {"nested empty containers", R"({"a":{},"b":[]})", R"({"a":{},"b":[]})"},
    };
    for (const CanonicalCase& item : cases) {
        SCOPED_TRACE(item.name);
        auto parsed = parse_json_strict(item.input);
        ASSERT_TRUE(parsed) << parsed.error().description;
        auto canonical = canonical_json(*parsed);
        ASSERT_TRUE(canonical) << canonical.error().description;
        EXPECT_EQ(*canonical, item.canonical);
    }
}

TEST(CanonicalJson, RefusesFloatsAnywhere) {
    // 1.0 and 1e2 are whole numbers in value but are read as floats: the type decides.
    for (const char* input : {"1.0", R"({"a":[1e2]})", R"([0.5])"}) {
        SCOPED_TRACE(input);
        auto parsed = parse_json_strict(input);
        ASSERT_TRUE(parsed);
        EXPECT_FALSE(canonical_json(*parsed));
    }
}

TEST(CanonicalJson, RefusesInvalidUtf8) {
    // Built by hand, since the strict reader refuses invalid UTF-8 itself.
    EXPECT_FALSE(canonical_json(nlohmann::json(std::string("\xff"))));
    nlohmann::json object;
    // A two-byte sequence without its second byte, this time in a member's name.
    object[std::string("\xc3")] = 1;
    EXPECT_FALSE(canonical_json(object));
}

}  // namespace
}  // namespace veltra
