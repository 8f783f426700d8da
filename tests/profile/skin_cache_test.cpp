// Stored skins and the skin cache on real files.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <vector>

#include "profile/skin_cache.h"
#include "profile/skin_png.h"
#include "support/base64.h"
#include "support/digest.h"
#include "testing/temp_dir.h"

namespace veltra::profile {
namespace {

// Checks that a stored skin record is parsed and decoded strictly, that the built-in skin keeps
// its exact form, and that the disk cache gives an entry back only to the account and server it
// was saved for. JSON becomes a StoredSkin in parse_stored_skin, and decode_stored_skin turns that
// into PNG bytes. The cache tests save a skin, alter the file or its place, and load it again.
// Their fixture sets an environment variable that belongs to the whole process, so they must not
// run side by side in one process.
const std::string kOrigin = "https://auth.veltra.example/api/";

class SkinCacheTest : public ::testing::Test {
protected:
    // folder_ is a member, so it already exists when this body runs. The "cache" subfolder is only
    // named here, not created.
    SkinCacheTest() { ::setenv("VELTRA_PROFILE_CACHE", (folder_ / "cache").c_str(), 1); }
    // Also clears the values that single tests set themselves, so nothing leaks into the next
    // test.
    ~SkinCacheTest() override { ::unsetenv("VELTRA_PROFILE_CACHE"); }

    veltra::test::TempDir folder_;
};

TEST(StoredSkinTest, DecodeChecksInOrder) {
    const StoredSkin standard = default_stored_skin(7);
    EXPECT_EQ(standard.sha256, sha256_hex(default_skin_png()));
    ASSERT_TRUE(decode_stored_skin(standard));
    EXPECT_EQ(*decode_stored_skin(standard), default_skin_png());

    // 262,144 bytes are 87,381 groups of three and one byte over, so Base64 needs 87,382 × 4 =
    // 349,528 characters.
    const std::string zeros(262144, '\0');
    const std::string longest = base64_encode(zeros);
    ASSERT_EQ(longest.size(), kMaxSkinBase64Chars);
    // Copies the valid record and changes it, so each refusal below comes from that change alone.
    auto with = [&](auto change) {
        StoredSkin skin = standard;
        change(skin);
        return skin;
    };
    struct Case {
        const char* name;
        StoredSkin skin;
        std::string message;
    };
    // The messages pin the order of the checks: model, revision and text length first, then
    // Base64, then the digest, then the PNG itself. The longest text fails on its digest, which
    // proves that it got past the length limit.
    const Case cases[] = {
        {"model Slim", with([](StoredSkin& s) { s.model = "Slim"; }), "Некорректный ответ системы скинов."},
        {"revision -1", with([](StoredSkin& s) { s.revision = -1; }), "Некорректный ответ системы скинов."},
        {"longest Base64 passes the length test", with([&](StoredSkin& s) { s.png_base64 = longest; }),
         "Не совпала контрольная сумма скина."},
        {"one character more", with([&](StoredSkin& s) { s.png_base64 = longest + "A"; }),
         "Некорректный ответ системы скинов."},
        {"not Base64", with([](StoredSkin& s) { s.png_base64 = "abc"; }), "Некорректные данные скина."},
        {"upper-case digest", with([](StoredSkin& s) {
             for (char& c : s.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         }),
         "Не совпала контрольная сумма скина."},
        {"not a PNG", with([](StoredSkin& s) {
             // The digest is computed anew to match the text; otherwise the digest check would
             // refuse the record before the PNG check is reached.
             s.png_base64 = base64_encode(std::string_view("not a png at all, not at all"));
             s.sha256 = sha256_hex("not a png at all, not at all");
         }),
         "Выберите настоящий PNG-скин размером не больше 256 КБ."},
    };
    for (const Case& c : cases) {
        auto decoded = decode_stored_skin(c.skin);
        ASSERT_FALSE(decoded) << c.name;
        EXPECT_EQ(decoded.error().message, c.message) << c.name;
    }
}

// The built-in skin: a 476-byte 64×64 RGBA PNG of IHDR, one IDAT and IEND, its base layer in
// ten flat colours, only one of them light (the skin tone; the rest are dark greys, blues and
// browns), and every outer-layer area transparent.
TEST(StoredSkinTest, StandardSkinIsItsBuiltInForm) {
    const std::string_view png = default_skin_png();
    ASSERT_EQ(png.size(), 476u);
    // Reads a big-endian 32-bit number. Each byte goes through unsigned char first, because a
    // negative char would be sign-extended and spoil the higher bits.
    const auto number = [&](std::size_t at) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(png[at])) << 24 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(png[at + 1])) << 16 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(png[at + 2])) << 8 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(png[at + 3]));
    };
    std::vector<std::string> chunks;
    // Starts after the 8-byte signature. A chunk is length, type, data and CRC, so the step is 12
    // plus the data length: IHDR with 13 bytes goes from 8 to 33. The bound keeps the length and
    // type reads inside the file.
    for (std::size_t at = 8; at + 12 <= png.size(); at += 12 + number(at)) {
        chunks.emplace_back(png.substr(at + 4, 4));
    }
    EXPECT_EQ(chunks, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    // Bytes 24 to 28 are depth, colour type, compression, filter and interlace. The length 5 is
    // given because the literal holds zero bytes.
    EXPECT_EQ(png.substr(24, 5), std::string_view("\x08\x06\x00\x00\x00", 5)) << "8-bit RGBA, no interlace";

    auto skin = validate_skin_png(png, false);
    ASSERT_TRUE(skin) << skin.error().message;
    ASSERT_EQ(skin->width, 64);
    ASSERT_EQ(skin->height, 64);
    const struct {
        int x, y, width, height;
    } outer_layer[] = {{32, 0, 32, 16}, {16, 32, 24, 16}, {40, 32, 16, 16},
                       {48, 48, 16, 16}, {0, 32, 16, 16}, {0, 48, 16, 16}};
    for (const auto& area : outer_layer) {
        for (int y = area.y; y < area.y + area.height; ++y) {
            for (int x = area.x; x < area.x + area.width; ++x) ASSERT_EQ(skin->at(x, y)[3], 0) << x << "," << y;
        }
    }
    // The check turns the base layer's unused corners opaque black; the skin itself has none.
    std::set<Rgba> colours;
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            if (skin->at(x, y)[3] != 0 && skin->at(x, y) != Rgba{0, 0, 0, 255}) colours.insert(skin->at(x, y));
        }
    }
    EXPECT_EQ(colours.size(), 10u);
    // Integer brightness with weights that add up to 1000: grey 128 gives exactly 128,000 and
    // counts as light, grey 127 does not.
    const auto light = std::count_if(colours.begin(), colours.end(), [](const Rgba& c) {
        return 299 * c[0] + 587 * c[1] + 114 * c[2] >= 128 * 1000;
    });
    EXPECT_EQ(light, 1) << "one skin tone, every other colour dark";
}

TEST(StoredSkinTest, RecordIsStrictAboutTypesAndLenientAboutExtras) {
    nlohmann::json value = {{"png_base64", "x"}, {"model", "classic"}, {"sha256", "y"},
                            {"revision", 3},     {"custom", true},     {"extra", 1}};
    ASSERT_TRUE(parse_stored_skin(value));
    EXPECT_EQ(parse_stored_skin(value)->revision, 3);
    for (const char* member : {"png_base64", "model", "sha256", "revision", "custom"}) {
        nlohmann::json missing = value;
        missing.erase(member);
        EXPECT_FALSE(parse_stored_skin(missing)) << member;
        nlohmann::json wrong = value;
        // 1.5 is neither a string, an integer nor a boolean, so one value is the wrong type for
        // all five members.
        wrong[member] = 1.5;
        EXPECT_FALSE(parse_stored_skin(wrong)) << member;
    }
    // This is 2^64 − 1, an integer by type but too large for a signed 64-bit number, so the range
    // matters as well as the type.
    value["revision"] = 18446744073709551615ull;
    EXPECT_FALSE(parse_stored_skin(value));
}

TEST_F(SkinCacheTest, PathFollowsTheVariableAndAnEmptyOneTurnsTheCacheOff) {
    auto path = skin_cache_path(kOrigin, "u1");
    ASSERT_TRUE(path);
    // Server and account appear as hex digests, so no character of either can act as a path
    // separator.
    EXPECT_EQ(*path, folder_ / "cache" / sha256_hex(kOrigin) / sha256_hex("u1") / "skin.json");
    ::setenv("VELTRA_PROFILE_CACHE", "", 1);
    EXPECT_FALSE(skin_cache_path(kOrigin, "u1"));
    // With the cache off, saving still reports success, so a caller need not treat that setting as
    // an error.
    EXPECT_TRUE(save_skin_cache(default_stored_skin(1), "u1", kOrigin));
    EXPECT_FALSE(load_cached_skin(kOrigin, "u1"));
}

TEST_F(SkinCacheTest, EntryIsTrustedOnlyForItsAccountAndServer) {
    const StoredSkin skin = default_stored_skin(5);
    ASSERT_TRUE(save_skin_cache(skin, "u1", kOrigin));
    ASSERT_TRUE(save_skin_cache(std::nullopt, "u1", kOrigin));  // nothing to write
    // Also shows that saving nullopt left the earlier entry in place.
    EXPECT_EQ(load_cached_skin(kOrigin, "u1"), skin);
    EXPECT_FALSE(load_cached_skin(kOrigin, "u2"));
    EXPECT_FALSE(load_cached_skin("https://other.veltra.example/api/", "u1"));

    const auto path = *skin_cache_path(kOrigin, "u1");
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    // A prefix test that pins the indentation and the first two keys. The edits of the raw text in
    // the next test rely on the same spacing.
    EXPECT_EQ(text.rfind("{\n  \"format\": 1,\n  \"origin\": ", 0), 0u) << text;

    // The same file moved under another account's path is not trusted there.
    const auto other = *skin_cache_path(kOrigin, "u2");
    // copy_file does not create folders, so the one for u2 must exist first.
    std::filesystem::create_directories(other.parent_path());
    std::filesystem::copy_file(path, other);
    EXPECT_FALSE(load_cached_skin(kOrigin, "u2"));
}

TEST_F(SkinCacheTest, OversizedBrokenOrLinkedFilesAreIgnored) {
    const auto path = *skin_cache_path(kOrigin, "u1");
    ASSERT_TRUE(save_skin_cache(default_stored_skin(5), "u1", kOrigin));
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    in.close();
    // Removing first makes each variant a new regular file. The temporary stream closes at the end
    // of its statement, so the bytes are on disk before the next load.
    auto write = [&](const std::string& bytes) {
        std::filesystem::remove(path);
        std::ofstream(path) << bytes;
    };
    // Trailing spaces are still valid JSON, so only the size differs between this file and the
    // next, one byte longer.
    write(text + std::string(kMaxSkinCacheBytes - text.size(), ' '));
    EXPECT_TRUE(load_cached_skin(kOrigin, "u1")) << "131,072 bytes are read";
    write(text + std::string(kMaxSkinCacheBytes + 1 - text.size(), ' '));
    EXPECT_FALSE(load_cached_skin(kOrigin, "u1")) << "131,073 bytes are not";
    std::string other_format = text;
    other_format.replace(other_format.find("\"format\": 1"), 11, "\"format\": 2");
    write(other_format);
    EXPECT_FALSE(load_cached_skin(kOrigin, "u1"));
    std::string bad_digest = text;
    // The searched text is 11 characters long, so this is the first digit of the digest. Flipping
    // its lowest bit, such as 0 to 1, keeps the JSON well formed but breaks the match.
    bad_digest[bad_digest.find("\"sha256\": \"") + 11] ^= 1;
    write(bad_digest);
    EXPECT_FALSE(load_cached_skin(kOrigin, "u1"));
    write("{");
    EXPECT_FALSE(load_cached_skin(kOrigin, "u1"));
    // The good text goes back first, so the refusal below can only come from the link.
    write(text);
    std::filesystem::rename(path, folder_ / "real.json");
    std::filesystem::create_symlink(folder_ / "real.json", path);
    EXPECT_FALSE(load_cached_skin(kOrigin, "u1"));
}

TEST_F(SkinCacheTest, UnwritableCacheIsReportedAsSuch) {
    // A plain file stands where the cache folder should be, so no folder can be made beneath it,
    // even by a user whom permission bits would not stop.
    std::ofstream(folder_ / "file") << "x";
    ::setenv("VELTRA_PROFILE_CACHE", (folder_ / "file").c_str(), 1);
    auto saved = save_skin_cache(default_stored_skin(1), "u1", kOrigin);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message, "Скин сохранён на сервере, но локальный кэш недоступен для записи.");
}

}  // namespace
}  // namespace veltra::profile
