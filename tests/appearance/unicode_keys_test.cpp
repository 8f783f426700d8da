// The stored keys (appearance-user-mods.json, the pack path keys) and the add-ons search fold
// letter case through the one Unicode text function set: for every code point each of them
// gives what its own Qt code gave before that set existed (kept here as the reference).

#include <QList>
#include <QString>

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "addon_archive/guards.h"
#include "appearance/search.h"
#include "game/pack/manifest_rules.h"
#include "support/unicode_text.h"
#include "support/utf8.h"

namespace veltra::unicode_keys_test {

// The functions as they were, word for word.
std::string reference_pack_path_key(std::string_view path) {
    const QByteArray lower =
        QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size())).toLower().toUtf8();
    return std::string(lower.constData(), static_cast<std::size_t>(lower.size()));
}

std::string reference_lower_case_full(std::string_view text) {
    const std::string valid = to_valid_utf8(text);
    return QString::fromUtf8(valid.data(), static_cast<qsizetype>(valid.size())).toLower().toStdString();
}

std::u32string reference_normalize_search_text(std::string_view text) {
    const QString lower = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toLower();
    std::u32string out;
    bool gap = false;
    for (const char32_t c : lower.toUcs4()) {
        if (QChar::isLetterOrNumber(c)) {
            if (gap && !out.empty()) out += U' ';
            gap = false;
            out += c == U'ё' ? U'е' : c;
        } else {
            gap = true;
        }
    }
    return out;
}

/// The UTF-8 form of any value up to U+10FFFF, surrogates included (those are ill-formed).
std::string encode(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

void expect_same(std::string_view text) {
    ASSERT_EQ(game::pack_path_key(text), reference_pack_path_key(text)) << testing::PrintToString(std::string(text));
    ASSERT_EQ(addon_archive::lower_case_full(text), reference_lower_case_full(text)) << testing::PrintToString(std::string(text));
    ASSERT_EQ(appearance::normalize_search_text(text), reference_normalize_search_text(text))
        << testing::PrintToString(std::string(text));
}

TEST(UnicodeKeys, EveryCodePointFoldsAsBefore) {
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        const std::string one = encode(c);
        ASSERT_NO_FATAL_FAILURE(expect_same(one));
        // Between letters, where a letter's class decides the search words.
        ASSERT_NO_FATAL_FAILURE(expect_same("Ab" + one + "Я9"));
        ASSERT_EQ(is_unicode_letter_or_number(c), QChar::isLetterOrNumber(c)) << static_cast<std::uint32_t>(c);
    }
}

TEST(UnicodeKeys, IllFormedBytesFoldAsBefore) {
    const std::string_view cases[] = {
        "\xFF", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xF8\x88\x80\x80\x80",
        "Мод\xD0", "\xD0Мод", "A\x80" "B", "\xE2\x82", "\xF0\x9F\x98", "İΣς\xC3",
    };
    for (const std::string_view text : cases) ASSERT_NO_FATAL_FAILURE(expect_same(text));
}

TEST(UnicodeKeys, KnownFoldings) {
    EXPECT_EQ(unicode_lower("Мод.JAR"), "мод.jar");
    EXPECT_EQ(unicode_lower("İ"), "i\xCC\x87");
    EXPECT_EQ(unicode_lower("ÄÖÜ"), "äöü");
    EXPECT_TRUE(is_unicode_letter_or_number(U'ё'));
    EXPECT_TRUE(is_unicode_letter_or_number(U'٣'));
    EXPECT_FALSE(is_unicode_letter_or_number(U'-'));
    EXPECT_FALSE(is_unicode_letter_or_number(U' '));
}

}  // namespace veltra::unicode_keys_test
