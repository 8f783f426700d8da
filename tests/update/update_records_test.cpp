#include "update/update_records.h"

#include <fstream>

#include <gtest/gtest.h>

#include "support/json.h"
#include "testing/temp_dir.h"

namespace veltra::update {
namespace {

SemVer version(const char* text) { return parse_semver(text).value(); }

TEST(SemVer, ParsesStrictlyAndOrdersByPrecedence) {
    for (const char* bad : {"1.2", "01.2.3", "1.2.3-", "1.2.3-01", "v1.2.3", "1.2.3+", "1.2.3 ", "1..3", "1.2.3-a..b"}) {
        EXPECT_FALSE(parse_semver(bad)) << bad;
    }
    const char* ascending[] = {"0.1.9",         "0.2.0-alpha",  "0.2.0-alpha.1", "0.2.0-alpha.beta", "0.2.0-beta",
                               "0.2.0-beta.2",  "0.2.0-beta.11", "0.2.0-rc.1",   "0.2.0",            "0.2.0+build.1",
                               "0.2.0+build.2", "0.10.0",        "1.0.0"};
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        EXPECT_LT(version(ascending[i]), version(ascending[i + 1])) << ascending[i] << " < " << ascending[i + 1];
    }
    EXPECT_EQ(version("1.2.3-beta.1+x").text(), "1.2.3-beta.1+x");
}

template <class T>
Result<T, std::string> read_text(const std::string& text) {
    veltra::test::TempDir temp;
    std::ofstream(temp / "record.json", std::ios::binary) << text;
    return read_update_record<T>(temp / "record.json");
}

TEST(UpdateRecords, ReadTheObjectAndPositionalFormsAndRefuseTheRest) {
    EXPECT_FALSE(read_text<Journal>("{}"));
    EXPECT_FALSE(read_text<Journal>(R"({"version":"0.2.0","sha256":"ab","extra":1})"));
    EXPECT_FALSE(read_text<Journal>(R"({"version":"0.2.0","version":"0.2.0","sha256":"ab"})"));
    auto journal = read_text<Journal>(R"(["0.2.0","ab"])");
    ASSERT_TRUE(journal) << journal.error();
    EXPECT_EQ(journal->version, version("0.2.0"));

    auto history = read_text<History>(R"({"root":3})");
    ASSERT_TRUE(history) << history.error();
    EXPECT_EQ(history->root, 3u);
    EXPECT_FALSE(history->version);
    auto null_version = read_text<History>(R"({"root":3,"version":null,"sha256":null})");
    ASSERT_TRUE(null_version);
    EXPECT_FALSE(null_version->version);

    EXPECT_EQ(read_text<InstallResult>(R"("Failed")").value(), InstallResult::failure());
    EXPECT_EQ(read_text<InstallResult>(R"({"Failed":null})").value(), InstallResult::failure());
    EXPECT_EQ(read_text<InstallResult>(R"({"Installed":"0.2.0"})").value(), InstallResult::installed("0.2.0"));
    for (const char* bad : {R"("Installed")", R"({"Other":"x"})", R"({"Installed":"0.2.0","Failed":null})"}) {
        auto refused = read_text<InstallResult>(bad);
        ASSERT_FALSE(refused) << bad;
        EXPECT_TRUE(refused.error().starts_with("Некорректные метаданные: ")) << refused.error();
    }
    EXPECT_EQ(read_text<std::uint32_t>("4242").value(), 4242u);
}

TEST(UpdateRecords, WritesTwoSpaceIndentedKeysInOrder) {
    veltra::test::TempDir temp;
    ASSERT_TRUE(write_update_record(temp / "history.json", History{3, version("0.2.0"), std::nullopt}));
    std::ifstream in(temp / "history.json", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "{\n  \"root\": 3,\n  \"version\": \"0.2.0\",\n  \"sha256\": null\n}");
    ASSERT_TRUE(write_update_record(temp / "result.json", InstallResult::installed("0.2.0")));
    EXPECT_EQ(read_update_record<InstallResult>(temp / "result.json").value(), InstallResult::installed("0.2.0"));
}

TEST(UpdateRecords, ReleaseParametersTable) {
    const auto release = [](nlohmann::json changes) {
        nlohmann::json value{{"format", 1},      {"version", "0.2.0"}, {"channel", "beta"},
                             {"platform", "linux-x64"}, {"notes", "Исправления.\nНовое."}};
        for (const auto& [key, item] : changes.items()) value[key] = item;
        return value;
    };
    std::string notes_500;
    for (int i = 0; i < 500; ++i) notes_500 += "ж";
    const std::string version_48 = "1.0.0-" + std::string(42, 'a');
    const struct {
        const char* name;
        nlohmann::json changes;
        bool passes;
    } cases[] = {
        {"as published", nlohmann::json::object(), true},
        {"500 characters of notes", {{"notes", notes_500}}, true},
        {"501 characters of notes", {{"notes", notes_500 + "ж"}}, false},
        {"tab in notes", {{"notes", "a\tb"}}, false},
        {"carriage return in notes", {{"notes", "a\rb"}}, false},
        {"C1 control in notes", {{"notes", "a\xc2\x85" "b"}}, false},
        {"version of 48 bytes", {{"version", version_48}}, true},
        {"version of 49 bytes", {{"version", version_48 + "a"}}, false},
        {"build part", {{"version", "0.2.0+1"}}, false},
        {"required_below equal to the version", {{"required_below", "0.2.0"}}, true},
        {"required_below above the version", {{"required_below", "0.2.1"}}, false},
        {"required_below with a build part", {{"required_below", "0.1.0+x"}}, false},
        {"format 2", {{"format", 2}}, false},
        {"another channel", {{"channel", "stable"}}, false},
        {"another platform", {{"platform", "windows-x64"}}, false},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        auto parsed = parse_release(release(item.changes));
        ASSERT_TRUE(parsed) << parsed.error();
        const auto valid = validate_release(*parsed, "beta", "linux-x64");
        EXPECT_EQ(static_cast<bool>(valid), item.passes);
        if (!valid) {
            EXPECT_EQ(valid.error(), "Параметры подписанного релиза не подходят для этого лаунчера.");
        }
    }
    EXPECT_FALSE(parse_release(release({{"format", 300}})));
    EXPECT_FALSE(parse_release(release({{"unknown", 1}})));
    auto pre = parse_release(release({{"version", "0.2.0-beta.1"}})).value();
    EXPECT_FALSE(validate_release(pre, "stable", "linux-x64"));
}

}  // namespace
}  // namespace veltra::update
