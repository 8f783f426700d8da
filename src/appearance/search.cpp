/*
 * Turns the query and each row into normalized text plus its words, ranks the rows against the
 * query and hands back row indices in display order. Query and rows must pass through the same
 * normalization, since later comparisons are plain code point equality. Ranking tries the whole
 * query text first and falls back to word-by-word matching by edit distance. A hit carries only
 * its position in the document list, so the caller must keep rows and documents in the same order.
 */
#include "appearance/search.h"

#include <algorithm>

#include "appearance/state.h"
#include "support/unicode_text.h"
#include "support/utf8.h"

namespace veltra::appearance {

// A separator is only remembered in `gap` and written as one space before the next kept character,
// so the result has no leading, trailing or double spaces: "Ёлка -- 2!" becomes "елка 2".
std::u32string normalize_search_text(std::string_view text) {
    const std::string lower = unicode_lower(text);
    std::u32string out;
    bool gap = false;
    for (std::size_t pos = 0; pos < lower.size();) {
        const char32_t c = next_code_point(lower, pos);
        if (is_unicode_letter_or_number(c)) {
            if (gap && !out.empty()) out += U' ';
            gap = false;
            out += c == U'ё' ? U'е' : c;
        } else {
            gap = true;
        }
    }
    return out;
}

std::vector<SearchWord> split_search_words(const std::u32string& normalized) {
    std::vector<SearchWord> words;
    std::size_t start = 0;
    while (start < normalized.size()) {
        std::size_t end = normalized.find(U' ', start);
        if (end == std::u32string::npos) end = normalized.size();
        if (end > start) words.push_back(normalized.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

SearchQuery make_search_query(std::string_view text) {
    SearchQuery query{normalize_search_text(text), {}};
    query.words = split_search_words(query.text);
    return query;
}

SearchDocument build_search_document(const AppearanceItem& row) {
    SearchDocument document{normalize_search_text(row.title), normalize_search_text(row.description), {}, {}};
    document.title_words = split_search_words(document.title);
    document.description_words = split_search_words(document.description);
    return document;
}

std::optional<std::size_t> search_matches(const SearchWord& a, const SearchWord& b, std::size_t max_distance) {
    // Keeps both sizes within the 65 by 65 table below; a longer word matches nothing, not even an
    // equal one.
    if (a.size() > 64 || b.size() > 64) return std::nullopt;
    if (a == b) return 0;
    const std::size_t gap = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
    // One edit changes the length by at most one, so a larger length gap already rules the pair
    // out.
    if (max_distance == 0 || gap > max_distance) return std::nullopt;
    constexpr std::size_t kFar = 1000;
    std::size_t d[65][65];
    for (std::size_t i = 0; i <= a.size(); ++i) {
        for (std::size_t j = 0; j <= b.size(); ++j) {
            const std::size_t band = i > j ? i - j : j - i;
            // Cell (i, j) costs at least |i - j|, so a cell outside this band cannot lie on an
            // accepted path; kFar keeps the minimum from choosing it.
            if (band > max_distance) {
                d[i][j] = kFar;
            } else if (i == 0 || j == 0) {
                d[i][j] = i + j;
            } else {
                std::size_t best = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
                // Two swapped neighbours count as one edit: "apck" against "pack" gives 1, not 2.
                if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) best = std::min(best, d[i - 2][j - 2] + 1);
                d[i][j] = best;
            }
        }
    }
    const std::size_t distance = d[a.size()][b.size()];
    if (distance > max_distance) return std::nullopt;
    return distance;
}

// Lower tiers are better. Without a whole-text match, each query word must match some title or
// description word, or the row is dropped.
std::optional<std::pair<std::uint8_t, std::uint64_t>> search_rank(const SearchQuery& query, const SearchDocument& document) {
    if (query.text.empty() || query.text == document.title) return std::pair<std::uint8_t, std::uint64_t>{0, 0};
    if (document.title.find(query.text) != std::u32string::npos) return std::pair<std::uint8_t, std::uint64_t>{1, 0};
    if (document.description.find(query.text) != std::u32string::npos) return std::pair<std::uint8_t, std::uint64_t>{2, 0};
    std::uint64_t total = 0;
    std::uint64_t in_description = 0;
    for (const SearchWord& word : query.words) {
        // Up to 3 characters must match exactly, 4 to 7 allow one edit, 8 or more allow two.
        const std::size_t allowed = word.size() < 4 ? 0 : word.size() < 8 ? 1 : 2;
        std::optional<std::size_t> best;
        bool best_in_description = false;
        std::size_t next_title = 0;
        for (; next_title < document.title_words.size() && !best; ++next_title) {
            best = search_matches(word, document.title_words[next_title], allowed);
        }
        std::size_t next_description = 0;
        if (!best) {
            for (; next_description < document.description_words.size() && !best; ++next_description) {
                best = search_matches(word, document.description_words[next_description], allowed);
            }
            if (!best) return std::nullopt;
            best_in_description = true;
        } else {
            // Later title words improve the choice; then description words only strictly.
            for (std::size_t i = next_title; i < document.title_words.size(); ++i) {
                const auto d = search_matches(word, document.title_words[i], allowed);
                if (d && *d < *best) best = d;
            }
        }
        for (std::size_t i = next_description; i < document.description_words.size(); ++i) {
            const auto d = search_matches(word, document.description_words[i], allowed);
            // Strictly less, so on a tie the word still counts as found in the title.
            if (d && *d < *best) {
                best = d;
                best_in_description = true;
            }
        }
        total += *best;
        in_description += best_in_description ? 1 : 0;
    }
    if (total == 0) return std::pair<std::uint8_t, std::uint64_t>{in_description == 0 ? 1 : 2, 0};
    // `in_description` is at most the word count, so it only breaks ties between equal distances.
    // With two words, distance 1 with one description match scores 1 * 3 + 1 = 4, ahead of
    // distance 2 in the title alone, 6.
    return std::pair<std::uint8_t, std::uint64_t>{3, total * (query.words.size() + 1) + in_description};
}

std::vector<SearchHit> collect_search_hits(const SearchQuery& query, const std::vector<SearchDocument>& documents) {
    std::vector<SearchHit> hits;
    for (std::size_t i = 0; i < documents.size(); ++i) {
        if (const auto rank = search_rank(query, documents[i])) hits.push_back({rank->first, rank->second, i});
    }
    return hits;
}

std::vector<std::size_t> sort_search_hits(const SearchQuery& query, std::vector<SearchHit> hits) {
    if (!query.text.empty() && hits.size() >= 2) {
        std::stable_sort(hits.begin(), hits.end(), [](const SearchHit& a, const SearchHit& b) {
            // The index comes last, so equally ranked rows keep their row order.
            return std::tie(a.tier, a.score, a.index) < std::tie(b.tier, b.score, b.index);
        });
    }
    std::vector<std::size_t> order;
    for (const SearchHit& hit : hits) order.push_back(hit.index);
    return order;
}

}  // namespace veltra::appearance
