#pragma once
// The rule every link address the launcher opens must pass.

#include <string_view>

namespace veltra::news {

/// True when `text` is an acceptable link: at most 2048 bytes, no control characters
/// (below U+0020, U+007F to U+009F), an absolute https address with a host, no user name or
/// password, and no port other than the default one. Pure; callers keep the text unchanged.
[[nodiscard]] bool parse_link_url(std::string_view text);

}  // namespace veltra::news
