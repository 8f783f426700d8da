/*
 * Checks how strictly JSON is read at three levels: a single file entry, a whole published
 * manifest, and a saved state that wraps a manifest. Entry refusals start from one valid text and
 * change one spot in it, so the refusal comes from that change. The manifest and saved-state tests
 * share `kManifest` and build their inputs around its exact spelling. The saved state is also
 * written back, which pins the key order and indentation of the output.
 */
#include "game/pack/published_manifest.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "game/files/json_file.h"
#include "support/json.h"
#include "support/json_record.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace veltra::game {
namespace {

TEST(PublishedFileJson, ReadsEveryFieldStrictly) {
    const std::string good =
        R"({"path": "mods/a.jar", "sha256": "ab", "size": 0, "url": "https://x/a.jar",
            "side": "server", "rule": "backup", "license": ""})";
    // Syntax errors from the parser and field errors from the conversion come back as the same
    // `JsonError`, so a row below may be refused at either step.
    auto read = [](const std::string& text) -> Result<PublishedFile, JsonError> {
        auto value = parse_json_strict(text);
        if (!value) return fail(value.error());
        return from_json_value<PublishedFile>(*value);
    };
    auto file = read(good);
    ASSERT_TRUE(file) << file.error().description;
    EXPECT_EQ(*file, (PublishedFile{"mods/a.jar", "ab", 0, "https://x/a.jar", Side::Server,
                                    Rule::Backup, ""}));

    // Each row holds the text to find, its replacement and the expected description. An empty
    // description means that only the refusal is checked, not its wording. The size
    // 18446744073709551616 is 2^64, one more than 64 unsigned bits can hold.
    const std::pair<std::pair<std::string, std::string>, std::string> refused[] = {
        {{R"("license": "")", R"("license": "", "name": "x")"},
         "unknown field `name`, expected one of `path`, `sha256`, `size`, `url`, `side`, `rule`, "
         "`license`"},
        {{R"(, "license": "")", ""}, "missing field `license`"},
        {{R"("https://x/a.jar")", "null"}, "invalid type: null, expected a string"},
        {{R"("size": 0)", R"("size": 1.5)"}, ""},
        {{R"("size": 0)", R"("size": -1)"}, ""},
        {{R"("size": 0)", R"("size": "1")"}, ""},
        {{R"("size": 0)", R"("size": 18446744073709551616)"}, ""},
        {{R"("server")", R"("Server")"},
         "unknown variant `Server`, expected one of `client`, `server`, `both`"},
        {{R"("backup")", R"("backup ")"},
         "unknown variant `backup `, expected one of `replace`, `backup`, `preserve`"},
        {{R"("path": "mods/a.jar")", R"("path": "mods/a.jar", "path": "b")"}, ""},
    };
    for (const auto& [change, description] : refused) {
        std::string text = good;
        // The searched text must occur in `good`: `find` would otherwise return `npos`, and
        // `replace` throws `std::out_of_range` for that position.
        text.replace(text.find(change.first), change.first.size(), change.second);
        auto result = read(text);
        ASSERT_FALSE(result) << text;
        if (!description.empty()) {
            EXPECT_EQ(result.error().description, description) << text;
        }
    }
    // The other side of the limit: 2^64 - 1 is read without loss, and empty strings are accepted
    // for the free-text fields.
    EXPECT_EQ(read(R"({"path": "", "sha256": "", "size": 18446744073709551615, "url": "",
                       "side": "both", "rule": "preserve", "license": ""})")
                  ->size,
              18446744073709551615u);
}

// The refused manifests below find pieces of this text and replace them by fixed byte counts, so a
// change of spelling or spacing here must be carried over there.
const std::string kManifest = R"({"format": 2, "pack_id": "p", "version": "1", "minecraft": "1.21.1",
    "neoforge": "21.1.266", "min_launcher": "0.1.9", "files": [{"path": "mods/a.jar", "sha256": "ab",
    "size": 3, "url": "https://x/a.jar", "side": "both", "rule": "replace", "license": "MIT"}]})";

TEST(PublishedJson, ManifestIsStrictAtEveryLevel) {
    // Whitespace after the closing brace is allowed, whereas a second value or a stray letter
    // there is refused below.
    auto read = read_published_bytes(kManifest + " \n");
    ASSERT_TRUE(read) << read.error().description;
    EXPECT_EQ(read->files.at(0).license, "MIT");

    // `substr(1)` drops the opening brace so that an unknown key can be put first. 4294967296 is
    // 2^32, one more than 32 unsigned bits can hold, and the last entry begins with a UTF-8 byte
    // order mark.
    const std::string refused[] = {
        R"({"name": "x", )" + kManifest.substr(1),
        kManifest + " {}",
        kManifest + " x",
        std::string(kManifest).replace(kManifest.find(R"(, "license": "MIT")"), 17, ""),
        std::string(kManifest).replace(kManifest.find(R"("https://x/a.jar")"), 17, "null"),
        std::string(kManifest).replace(kManifest.find(R"("format": 2)"), 11, R"("format": 4294967296)"),
        "\xEF\xBB\xBF" + kManifest,
    };
    for (const std::string& text : refused) EXPECT_FALSE(read_published_bytes(text)) << text;
    EXPECT_FALSE(read_published_bytes(std::string(kMaxPublishedManifestBytes + 1, ' ')));
}

TEST(PublishedJson, SavedStateRoundTripAndSkippedKeys) {
    test::TempDir dir;
    const auto path = dir / "distribution.json";
    // Unlike a manifest, the state around it may carry unknown keys, even nested ones. The final
    // brace closes the outer object.
    test::write_file(path, R"({"extra": [1, {"a": null}], "source": "https://c/manifest.json", "checked": 17,
                              "manifest": )" + kManifest + "}");
    auto state = read_json_file<PackSourceState>(path);
    ASSERT_TRUE(state) << state.error().message;
    EXPECT_EQ(state->checked, 17u);
    ASSERT_TRUE(write_json_file(path, *state));
    const std::string written = test::read_file(path);
    // The skipped key is not kept in the state, so saving over the same path drops it.
    EXPECT_EQ(written.find("extra"), std::string::npos);
    EXPECT_TRUE(written.starts_with("{\n  \"source\": \"https://c/manifest.json\",\n  \"checked\": 17,\n"
                                    "  \"manifest\": {\n    \"format\": 2,\n    \"pack_id\": \"p\","))
        << written;
    // An entry sits four levels deep (state, manifest, list, entry), hence eight spaces at two per
    // level. No comma follows the license because it is the last field.
    EXPECT_NE(written.find("\"url\": \"https://x/a.jar\",\n        \"side\": \"both\",\n"
                           "        \"rule\": \"replace\",\n        \"license\": \"MIT\"\n"),
              std::string::npos)
        << written;
    auto back = read_json_file<PackSourceState>(path);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, *state);

    // Skipping stops at the outer object: this inner manifest has an unknown key and lacks its
    // required fields, so the whole state is refused.
    test::write_file(path, R"({"source": "s", "checked": 1, "manifest": {"name": 1}})");
    EXPECT_FALSE(read_json_file<PackSourceState>(path));
}

}  // namespace
}  // namespace veltra::game
