#pragma once
// The add-ons search: rows are kept or dropped and ranked by how well their title and
// description match the search text, forgiving letter case, ё for е, punctuation, word order
// and small typing errors. Pure computation.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veltra::appearance {

struct AppearanceItem;

/// Words are sequences of code points.
using SearchWord = std::u32string;

struct SearchQuery {
    std::u32string text;
    std::vector<SearchWord> words;
};

struct SearchDocument {
    std::u32string title;
    std::u32string description;
    std::vector<SearchWord> title_words;
    std::vector<SearchWord> description_words;
};

struct SearchHit {
    std::uint8_t tier = 0;
    std::uint64_t score = 0;
    std::size_t index = 0;
};

/// Full lower case, only letters and digits kept (ё as е), every other run one space.
[[nodiscard]] std::u32string normalize_search_text(std::string_view text);
[[nodiscard]] std::vector<SearchWord> split_search_words(const std::u32string& normalized);
[[nodiscard]] SearchQuery make_search_query(std::string_view text);
[[nodiscard]] SearchDocument build_search_document(const AppearanceItem& row);
/// Nothing for no match, else (tier, score).
[[nodiscard]] std::optional<std::pair<std::uint8_t, std::uint64_t>> search_rank(const SearchQuery& query,
                                                                               const SearchDocument& document);
/// The distance when the words match within `max_distance` (optimal string alignment).
[[nodiscard]] std::optional<std::size_t> search_matches(const SearchWord& a, const SearchWord& b, std::size_t max_distance);
[[nodiscard]] std::vector<SearchHit> collect_search_hits(const SearchQuery& query, const std::vector<SearchDocument>& documents);
/// Row indices to show, best first (an empty query keeps the row order).
[[nodiscard]] std::vector<std::size_t> sort_search_hits(const SearchQuery& query, std::vector<SearchHit> hits);

}  // namespace veltra::appearance
