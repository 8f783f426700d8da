/*
 * Checks the small text and byte codecs against fixed vectors: Base64 both ways, SHA-1 and SHA-256
 * whole and in pieces, random hex identifiers, and UTF-8 checking, repair, counting and trimming.
 * The UTF-8 tests also hold the functions against each other, so that repair and counting agree on
 * what one bad sequence is.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/base64.h"
#include "support/digest.h"
#include "platform/random_id.h"
#include "support/utf8.h"

namespace veltra {
namespace {

TEST(Base64, EncodesTheStandardVectors) {
    const std::pair<const char*, const char*> cases[] = {{"", ""},
                                                         {"f", "Zg=="},
                                                         {"fo", "Zm8="},
                                                         {"foo", "Zm9v"},
                                                         {"foob", "Zm9vYg=="},
                                                         {"fooba", "Zm9vYmE="},
                                                         {"foobar", "Zm9vYmFy"}};
    for (auto [plain, encoded] : cases) {
        EXPECT_EQ(base64_encode(std::string_view(plain)), encoded);
        EXPECT_EQ(base64_decode_to_string(encoded), std::string(plain));
    }
    // The 24 bits split into 62, 63, 62, 63, the two values whose characters differ between the
    // standard and the URL-safe alphabet.
    const std::vector<std::uint8_t> bytes{0xfb, 0xff, 0xbf};
    EXPECT_EQ(base64_encode(bytes), "+/+/");
    EXPECT_EQ(base64_decode("+/+/"), bytes);
}

TEST(Base64, RefusesAnythingNotCanonical) {
    // Zh== and Zm9= have the right length and padding but leave bits set that no byte uses: h is
    // 100001, and its last four bits must be zero, as in g, 100000. Accepting them would give one
    // byte string several spellings.
    for (const char* text : {"Zg", "Zg=", "Zm9v\n", "Zm 9", "Zm-v", "Zm_v",
                             "Z===", "====", "Zg==Zg==", "Z=g=", "Zh==", "Zm9=", "Zm8=Zm8="}) {
        EXPECT_FALSE(base64_decode(text).has_value()) << text;
    }
}

TEST(Digest, StreamsTheKnownVectors) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha1_hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    Sha256 streamed;
    streamed.update(std::string_view("a"));
    // An empty piece between two others must leave the digest of "abc" unchanged.
    streamed.update(std::string_view(""));
    const std::uint8_t bc[] = {'b', 'c'};
    streamed.update(std::span<const std::uint8_t>(bc));
    EXPECT_EQ(streamed.finish(),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    Sha1 sha1;
    sha1.update(std::string_view("ab"));
    sha1.update(std::string_view("c"));
    EXPECT_EQ(sha1.finish(), sha1_hex("abc"));
}

TEST(RandomId, IsLowerCaseHexOfTheAskedLength) {
    auto id = random_hex_id();
    ASSERT_TRUE(id.has_value());
    // Two digits for each byte: 32 bytes by default, and 8 bytes give 16 digits below.
    EXPECT_EQ(id->size(), 64u);
    EXPECT_EQ(id->find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(*id, *random_hex_id());
    EXPECT_EQ(random_hex_id(8)->size(), 16u);
}

TEST(Utf8, ChecksAndReplaces) {
    EXPECT_TRUE(is_valid_utf8("ascii \xD0\xAF \xE2\x82\xAC \xF0\x9F\x98\x80"));
    // In order: an overlong slash, the surrogate U+D800, U+110000 just past the last code point, a
    // sequence cut short, and a lone continuation byte.
    for (const char* bad : {"\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82", "\x80"}) {
        EXPECT_FALSE(is_valid_utf8(bad)) << bad;
    }
    // The literal is split because b is a hex digit and would be read as part of the \xFF escape.
    EXPECT_EQ(to_valid_utf8("a\xFF"
                            "b"),
              "a\xEF\xBF\xBD"
              "b");
    // One U+FFFD per maximal subpart: the Unicode standard's examples (tables 3-8 to 3-11),
    // "#" standing for U+FFFD, and a sequence cut at the end of the text.
    const struct {
        // In the first case F1 80 80, E1 80 and C2 are each the start of a valid sequence, so they
        // give three marks. In the second, 80 may not follow E0, so E0 80 BF gives three marks by
        // itself.
        std::string_view bytes;
        std::string_view replaced;
    } cases[] = {
        {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", "a###b#c##d"},
        {"\xC0\xAF\xE0\x80\xBF\xF0\x81\x82\x41", "########A"},
        {"\xED\xA0\x80\xED\xBF\xBF\xED\xAF\x41", "########A"},
        {"\xF4\x91\x92\x93\xFF\x41\x80\xBF\x42", "#####A##B"},
        {"\xE1\x80\xE2\xF0\x91\x92\xF1\xBF\x41", "####A"},
        {"\xE2\x82", "#"},
    };
    for (const auto& c : cases) {
        std::string expected;
        for (const char ch : c.replaced) expected += ch == '#' ? "\xEF\xBF\xBD" : std::string(1, ch);
        EXPECT_EQ(to_valid_utf8(c.bytes), expected) << c.replaced;
        EXPECT_EQ(count_code_points(c.bytes), count_code_points(expected)) << c.replaced;
    }
}

TEST(Utf8, WalksCodePoints) {
    const std::string text = "\xD0\xAF\xFF\xF0\x9F\x98\x80";  // Я, a stray byte, an emoji
    std::size_t pos = 0;
    // Each call moves pos past what it read: two bytes here, then one for the stray byte, hence 3.
    EXPECT_EQ(next_code_point(text, pos), U'\u042F');
    EXPECT_EQ(next_code_point(text, pos), U'\uFFFD');
    EXPECT_EQ(pos, 3u);
    EXPECT_EQ(next_code_point(text, pos), U'\U0001F600');
    EXPECT_EQ(count_code_points(text), 3u);
    EXPECT_EQ(first_code_points(text, 1), "\xD0\xAF");
    // No-break space and ideographic space count as White_Space; a zero-width space does not.
    EXPECT_EQ(trim_unicode_space("\xC2\xA0\t a b\xE3\x80\x80\n"), "a b");
    EXPECT_EQ(trim_unicode_space("\xE2\x80\x8B"), "\xE2\x80\x8B");
    EXPECT_EQ(trim_unicode_space(" \xC2\xA0 "), "");
}

}  // namespace
}  // namespace veltra
