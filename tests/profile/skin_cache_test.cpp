// Stored skins and the skin cache on real files.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "profile/skin_cache.h"
#include "profile/skin_png.h"
#include "support/base64.h"
#include "support/digest.h"
#include "testing/temp_dir.h"

namespace veltra::profile {
namespace {

const std::string kOrigin = "https://auth.veltra.example/api/";

class SkinCacheTest : public ::testing::Test {
protected:
    SkinCacheTest() { ::setenv("VELTRA_PROFILE_CACHE", (folder_ / "cache").c_str(), 1); }
    ~SkinCacheTest() override { ::unsetenv("VELTRA_PROFILE_CACHE"); }

    veltra::test::TempDir folder_;
};

TEST(StoredSkinTest, DecodeChecksInOrder) {
    const StoredSkin standard = default_stored_skin(7);
    EXPECT_EQ(standard.sha256, sha256_hex(default_skin_png()));
    ASSERT_TRUE(decode_stored_skin(standard));
    EXPECT_EQ(*decode_stored_skin(standard), default_skin_png());

    const std::string zeros(262144, '\0');
    const std::string longest = base64_encode(zeros);
    ASSERT_EQ(longest.size(), kMaxSkinBase64Chars);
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
        wrong[member] = 1.5;
        EXPECT_FALSE(parse_stored_skin(wrong)) << member;
    }
    value["revision"] = 18446744073709551615ull;
    EXPECT_FALSE(parse_stored_skin(value));
}

TEST_F(SkinCacheTest, PathFollowsTheVariableAndAnEmptyOneTurnsTheCacheOff) {
    auto path = skin_cache_path(kOrigin, "u1");
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, folder_ / "cache" / sha256_hex(kOrigin) / sha256_hex("u1") / "skin.json");
    ::setenv("VELTRA_PROFILE_CACHE", "", 1);
    EXPECT_FALSE(skin_cache_path(kOrigin, "u1"));
    EXPECT_TRUE(save_skin_cache(default_stored_skin(1), "u1", kOrigin));
    EXPECT_FALSE(load_cached_skin(kOrigin, "u1"));
}

TEST_F(SkinCacheTest, EntryIsTrustedOnlyForItsAccountAndServer) {
    const StoredSkin skin = default_stored_skin(5);
    ASSERT_TRUE(save_skin_cache(skin, "u1", kOrigin));
    ASSERT_TRUE(save_skin_cache(std::nullopt, "u1", kOrigin));  // nothing to write
    EXPECT_EQ(load_cached_skin(kOrigin, "u1"), skin);
    EXPECT_FALSE(load_cached_skin(kOrigin, "u2"));
    EXPECT_FALSE(load_cached_skin("https://other.veltra.example/api/", "u1"));

    const auto path = *skin_cache_path(kOrigin, "u1");
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text.rfind("{\n  \"format\": 1,\n  \"origin\": ", 0), 0u) << text;

    // The same file moved under another account's path is not trusted there.
    const auto other = *skin_cache_path(kOrigin, "u2");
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
    auto write = [&](const std::string& bytes) {
        std::filesystem::remove(path);
        std::ofstream(path) << bytes;
    };
    write(text + std::string(kMaxSkinCacheBytes - text.size(), ' '));
    EXPECT_TRUE(load_cached_skin(kOrigin, "u1")) << "131,072 bytes are read";
    write(text + std::string(kMaxSkinCacheBytes + 1 - text.size(), ' '));
    EXPECT_FALSE(load_cached_skin(kOrigin, "u1")) << "131,073 bytes are not";
    std::string other_format = text;
    other_format.replace(other_format.find("\"format\": 1"), 11, "\"format\": 2");
    write(other_format);
    EXPECT_FALSE(load_cached_skin(kOrigin, "u1"));
    std::string bad_digest = text;
    bad_digest[bad_digest.find("\"sha256\": \"") + 11] ^= 1;
    write(bad_digest);
    EXPECT_FALSE(load_cached_skin(kOrigin, "u1"));
    write("{");
    EXPECT_FALSE(load_cached_skin(kOrigin, "u1"));
    write(text);
    std::filesystem::rename(path, folder_ / "real.json");
    std::filesystem::create_symlink(folder_ / "real.json", path);
    EXPECT_FALSE(load_cached_skin(kOrigin, "u1"));
}

TEST_F(SkinCacheTest, UnwritableCacheIsReportedAsSuch) {
    std::ofstream(folder_ / "file") << "x";
    ::setenv("VELTRA_PROFILE_CACHE", (folder_ / "file").c_str(), 1);
    auto saved = save_skin_cache(default_stored_skin(1), "u1", kOrigin);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message, "Скин сохранён на сервере, но локальный кэш недоступен для записи.");
}

}  // namespace
}  // namespace veltra::profile
