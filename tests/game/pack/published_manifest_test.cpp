#include "game/pack/published_manifest.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "support/json.h"
#include "support/json_record.h"

namespace veltra::game {
namespace {

TEST(PublishedFileJson, ReadsEveryFieldStrictly) {
    const std::string good =
        R"({"path": "mods/a.jar", "sha256": "ab", "size": 0, "url": "https://x/a.jar",
            "side": "server", "rule": "backup", "license": ""})";
    auto read = [](const std::string& text) -> Result<PublishedFile, JsonError> {
        auto value = parse_json_strict(text);
        if (!value) return fail(value.error());
        return from_json_value<PublishedFile>(*value);
    };
    auto file = read(good);
    ASSERT_TRUE(file) << file.error().description;
    EXPECT_EQ(*file, (PublishedFile{"mods/a.jar", "ab", 0, "https://x/a.jar", Side::Server,
                                    Rule::Backup, ""}));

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
        text.replace(text.find(change.first), change.first.size(), change.second);
        auto result = read(text);
        ASSERT_FALSE(result) << text;
        if (!description.empty()) {
            EXPECT_EQ(result.error().description, description) << text;
        }
    }
    EXPECT_EQ(read(R"({"path": "", "sha256": "", "size": 18446744073709551615, "url": "",
                       "side": "both", "rule": "preserve", "license": ""})")
                  ->size,
              18446744073709551615u);
}

}  // namespace
}  // namespace veltra::game
