/*
 * Case folding and letter classes come from Qt Core; lower-casing goes through UTF-16 in QString
 * and back, so the result can differ in length.
 */
#include "support/unicode_text.h"

#include <QString>

namespace veltra {

std::string unicode_lower(std::string_view text) {
    const QByteArray lower =
        QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toLower().toUtf8();
    return std::string(lower.constData(), static_cast<std::size_t>(lower.size()));
}

bool is_unicode_letter_or_number(char32_t c) { return QChar::isLetterOrNumber(c); }

bool is_unicode_decimal_digit(char32_t c) { return QChar::isDigit(c); }

}  // namespace veltra
