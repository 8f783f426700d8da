/*
 * Reads a news document strictly: one fault rejects the whole feed, and no partial list is
 * returned. parse_feed checks the size, the JSON and the outer object, then gives the array
 * elements to read_post one by one. That function walks the kFieldRules table and has check_field
 * test each text it finds. The error text names the post and member at fault where there is one.
 */
#include "news/feed.h"

#include <array>

#include "news/link_url.h"
#include "support/json.h"
#include "support/utf8.h"

namespace veltra::news {

namespace {

using nlohmann::json;

// LineFeedOnly admits U+000A alone; tabs and carriage returns are refused under both values.
enum class Lines { None, LineFeedOnly };

// One row describes one string member of a post. The pointer to member lets read_post store the
// text without code per key, so a new row makes a key known, read and checked at once.
struct FieldRule {
    const char* key;
    std::string Post::*member;
    bool required;
    std::size_t max_code_points;
    Lines lines;
    bool blank_allowed;
};

// Limits count code points, not bytes: 60 Cyrillic letters take 120 bytes in UTF-8 and still fit
// "date".
const std::array<FieldRule, 6> kFieldRules = {{
    {"date", &Post::date, true, 60, Lines::None, false},
    {"title", &Post::title, true, 160, Lines::None, false},
    {"heading", &Post::heading, true, 120, Lines::None, true},
    {"body", &Post::body, true, 1600, Lines::LineFeedOnly, false},
    {"note", &Post::note, false, 800, Lines::LineFeedOnly, true},
    {"note_heading", &Post::note_heading, false, 120, Lines::None, true},
}};

// 0x1F, 0x7F and 0x9F count as controls; 0x20 and 0xA0 do not.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Returns the problem without the post's number, which read_post puts in front, or nullopt when
// the text passes.
std::optional<std::string> check_field(const FieldRule& rule, const std::string& text) {
    const std::string name = std::string("\"") + rule.key + "\"";
    if (count_code_points(text) > rule.max_code_points) {
        return name + " is longer than " + std::to_string(rule.max_code_points) + " characters";
    }
    // Starts true, so an empty text is blank too: refused for "title", accepted for "heading".
    bool blank = true;
    // The loop has no step of its own because next_code_point moves pos forward.
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t c = next_code_point(text, pos);
        if (is_control(c) && !(c == U'\n' && rule.lines == Lines::LineFeedOnly)) {
            return name + " holds a control character";
        }
        blank = blank && is_unicode_white_space(c);
    }
    if (blank && !rule.blank_allowed) {
        return name + " is blank";
    }
    return std::nullopt;
}

Result<Post, FeedError> read_post(const json& value, std::size_t index) {
    const std::string where = "post " + std::to_string(index) + ": ";
    if (!value.is_object()) {
        return fail(FeedError{where + "not an object"});
    }
    for (const auto& [key, member] : value.items()) {
        // "url" has no row in the table, since it may be null and follows the link rule, so it is
        // named here.
        bool known = key == "url";
        for (const FieldRule& rule : kFieldRules) {
            known = known || key == rule.key;
        }
        if (!known) {
            return fail(FeedError{where + "unknown member \"" + key + "\""});
        }
    }
    Post post;
    for (const FieldRule& rule : kFieldRules) {
        const auto found = value.find(rule.key);
        if (found == value.end()) {
            if (rule.required) {
                return fail(FeedError{where + "\"" + rule.key + "\" is missing"});
            }
            continue;
        }
        // Null fails here even for an optional member; leaving the member out is the way to omit
        // it.
        if (!found->is_string()) {
            return fail(FeedError{where + "\"" + rule.key + "\" is not a string"});
        }
        post.*rule.member = found->get<std::string>();
        if (auto problem = check_field(rule, post.*rule.member)) {
            return fail(FeedError{where + *problem});
        }
    }
    // A null "url" is treated like an absent one and leaves post.url unset.
    if (const auto url = value.find("url"); url != value.end() && !url->is_null()) {
        if (!url->is_string()) {
            return fail(FeedError{where + "\"url\" is not a string"});
        }
        post.url = url->get<std::string>();
        if (!parse_link_url(*post.url)) {
            return fail(FeedError{where + "\"url\" is not an acceptable link"});
        }
    }
    return post;
}

}  // namespace

Result<std::vector<Post>, FeedError> parse_feed(std::string_view document) {
    if (document.size() > kMaxFeedBytes) {
        return fail(FeedError{"the document is larger than 131072 bytes"});
    }
    JsonReadOptions options;
    options.max_bytes = kMaxFeedBytes;
    auto parsed = parse_json_strict(document, options);
    if (!parsed) {
        return fail(FeedError{parsed.error().description});
    }
    const json& feed = *parsed;
    if (!feed.is_object()) {
        return fail(FeedError{"the document is not an object"});
    }
    for (const auto& [key, member] : feed.items()) {
        if (key != "version" && key != "posts") {
            return fail(FeedError{"unknown member \"" + key + "\""});
        }
    }
    const auto version = feed.find("version");
    // The type is tested before the value because 1.0 would compare equal to 1; it is refused as a
    // non-integer.
    if (version == feed.end() || !version->is_number_integer() || *version != 1) {
        return fail(FeedError{"\"version\" must be the whole number 1"});
    }
    const auto posts = feed.find("posts");
    if (posts == feed.end() || !posts->is_array()) {
        return fail(FeedError{"\"posts\" must be an array"});
    }
    // An empty list is an error too, so fetch_news falls back to the built-in posts instead of
    // showing none.
    if (posts->empty() || posts->size() > kMaxPosts) {
        return fail(FeedError{"\"posts\" must hold 1 to 40 posts"});
    }
    std::vector<Post> out;
    out.reserve(posts->size());
    for (std::size_t i = 0; i < posts->size(); ++i) {
        // The index starts at 0, so "post 0: " in an error means the first post.
        auto post = read_post((*posts)[i], i);
        if (!post) {
            return fail(post.error());
        }
        out.push_back(std::move(*post));
    }
    return out;
}

}  // namespace veltra::news
