#pragma once
// Unicode letter case and letter classes, the one text function set of the launcher's logic:
// pack path keys, add-on names and the add-ons search all fold case here. Built on Qt Core,
// whose tables decide the stored keys (appearance-user-mods.json, the pack path keys), so the
// rest of the logic includes nothing of Qt but this header.

#include <string>
#include <string_view>

namespace veltra {

/// The full Unicode lower case of UTF-8 text (one code point may become several). Ill-formed
/// bytes read as U+FFFD the way Qt's UTF-8 decoder reads them; the result is well-formed.
[[nodiscard]] std::string unicode_lower(std::string_view text);

/// True for letters and digits: the Unicode general categories L* and N*.
[[nodiscard]] bool is_unicode_letter_or_number(char32_t c);

/// True for decimal digits of any script: the Unicode general category Nd ("0", "٣", "５").
[[nodiscard]] bool is_unicode_decimal_digit(char32_t c);

}  // namespace veltra
