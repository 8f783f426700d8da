#pragma once
// news.json: the server's news document, its strict reader and the built-in feed.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace veltra::news {

/// The largest news document accepted, in bytes.
inline constexpr std::size_t kMaxFeedBytes = 131072;
/// The most posts one document may hold.
inline constexpr std::size_t kMaxPosts = 40;

/// One post, as news.json gives it.
struct Post {
    std::string date;
    std::string title;
    std::string heading;
    std::string body;
    std::string note;          ///< "" when the post has none
    std::string note_heading;  ///< "" when the post has none
    std::optional<std::string> url;

    friend bool operator==(const Post&, const Post&) = default;
};

/// Why a document was refused (for logs and tests; the player sees one fixed notice).
struct FeedError {
    std::string description;
};

/// Reads a whole news document or refuses it whole: size cap, closed objects, required
/// members, JSON types, version 1, 1 to 40 posts, each field's length (in code points),
/// line-break and blank rules, and the link rule for "url". Pure.
[[nodiscard]] Result<std::vector<Post>, FeedError> parse_feed(std::string_view document);

/// The feed built into the program, shown when the server's cannot be had.
[[nodiscard]] std::string_view builtin_feed_document();

}  // namespace veltra::news
