#include "news/feed.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

namespace veltra::news {
namespace {

using nlohmann::ordered_json;

ordered_json post(std::string title = "Заголовок") {
    return {{"date", "19 ноября 2026"}, {"title", std::move(title)}, {"heading", "Раздел"}, {"body", "Текст"}};
}

std::string feed_of(ordered_json posts, int version = 1) {
    return ordered_json{{"version", version}, {"posts", std::move(posts)}}.dump();
}

std::string with_post_member(const std::string& key, ordered_json value) {
    ordered_json p = post();
    p[key] = std::move(value);
    return feed_of(ordered_json::array({p}));
}

std::string repeat(const std::string& unit, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += unit;
    return out;
}

TEST(ParseFeed, ReadsPostsInOrderWithDefaults) {
    ordered_json second = post("Второй");
    second["note"] = "Строка\nстрока";
    second["note_heading"] = "";
    second["url"] = "https://veltra.example/post";
    ordered_json third = post("Третий");
    third["url"] = nullptr;
    auto posts = parse_feed(feed_of(ordered_json::array({post("Первый"), second, third})));
    ASSERT_TRUE(posts) << posts.error().description;
    ASSERT_EQ(posts->size(), 3u);
    EXPECT_EQ((*posts)[0].title, "Первый");
    EXPECT_EQ((*posts)[0].note, "");
    EXPECT_FALSE((*posts)[0].url);
    EXPECT_EQ((*posts)[1].note, "Строка\nстрока");
    EXPECT_EQ((*posts)[1].url, "https://veltra.example/post");
    EXPECT_FALSE((*posts)[2].url);
}

TEST(ParseFeed, BuiltinFeedIsValid) {
    EXPECT_EQ(builtin_feed_document().size(), 906u);
    auto posts = parse_feed(builtin_feed_document());
    ASSERT_TRUE(posts) << posts.error().description;
    ASSERT_EQ(posts->size(), 2u);
    EXPECT_EQ((*posts)[0].title, "Обновление Veltra Launcher");
    EXPECT_EQ((*posts)[1].heading, "Локальная тестовая сборка");
}

TEST(ParseFeed, AcceptsAndRefusesDocuments) {
    ordered_json forty = ordered_json::array();
    for (int i = 0; i < 40; ++i) forty.push_back(post());
    ordered_json forty_one = forty;
    forty_one.push_back(post());
    ordered_json extra = post();
    extra["extra"] = 1;
    const std::string valid = feed_of(ordered_json::array({post()}));
    // Padding with trailing white space to an exact size.
    const std::string at_cap = valid + std::string(kMaxFeedBytes - valid.size(), ' ');
    const std::string over_cap = at_cap + " ";

    struct Case {
        const char* name;
        std::string document;
        bool accepted;
    };
    const Case cases[] = {
        {"40 posts", feed_of(forty), true},
        {"41 posts", feed_of(forty_one), false},
        {"no posts", feed_of(ordered_json::array()), false},
        {"version 2", feed_of(ordered_json::array({post()}), 2), false},
        {"version 1.0", R"({"version":1.0,"posts":[{"date":"d","title":"t","heading":"","body":"b"}]})", false},
        {"extra member in a post", feed_of(ordered_json::array({extra})), false},
        {"extra member in the feed", R"({"version":1,"posts":[{"date":"d","title":"t","heading":"","body":"b"}],"x":1})", false},
        {"title twice", R"({"version":1,"posts":[{"date":"d","title":"t","title":"u","heading":"","body":"b"}]})",
         false},
        {"title missing", R"({"version":1,"posts":[{"date":"d","heading":"","body":"b"}]})", false},
        {"title a number", with_post_member("title", 5), false},
        {"tab in the body", with_post_member("body", "a\tb"), false},
        {"carriage return in the body", with_post_member("body", "a\r\nb"), false},
        {"line feed in the body", with_post_member("body", "a\nb"), true},
        {"line feed in the heading", with_post_member("heading", "a\nb"), false},
        {"C1 control in the title", with_post_member("title", "a\u0085b"), false},
        {"blank date", with_post_member("date", "   "), false},
        {"blank title (no-break space)", with_post_member("title", "\u00a0"), false},
        {"blank heading", with_post_member("heading", " "), true},
        {"date of 60 Cyrillic characters", with_post_member("date", repeat("д", 60)), true},
        {"date of 61 characters", with_post_member("date", repeat("д", 61)), false},
        {"title of 160 characters", with_post_member("title", repeat("т", 160)), true},
        {"title of 161 characters", with_post_member("title", repeat("т", 161)), false},
        {"heading of 121 characters", with_post_member("heading", repeat("h", 121)), false},
        {"body of 1600 characters", with_post_member("body", repeat("б", 1600)), true},
        {"body of 1601 characters", with_post_member("body", repeat("б", 1601)), false},
        {"note of 801 characters", with_post_member("note", repeat("n", 801)), false},
        {"note_heading of 121 characters", with_post_member("note_heading", repeat("n", 121)), false},
        {"http url", with_post_member("url", "http://veltra.example/"), false},
        {"url with a port", with_post_member("url", "https://veltra.example:8443/"), false},
        {"url with user info", with_post_member("url", "https://a:b@veltra.example/"), false},
        {"url naming port 443", with_post_member("url", "https://veltra.example:443/"), true},
        {"url a number", with_post_member("url", 1), false},
        {"trailing text", valid + "x", false},
        {"trailing white space", valid + " \t\r\n", true},
        {"131072 bytes", at_cap, true},
        {"131073 bytes", over_cap, false},
        {"not an object", "[]", false},
    };
    for (const Case& c : cases) {
        auto result = parse_feed(c.document);
        EXPECT_EQ(static_cast<bool>(result), c.accepted)
            << c.name << (result ? "" : ": " + result.error().description);
    }
}

}  // namespace
}  // namespace veltra::news
