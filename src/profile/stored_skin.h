#pragma once
// A skin as the account API and the skin cache hold it, the one check it passes before use,
// and the launcher's built-in standard skin.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "auth/error.h"

namespace veltra::profile {

/// Longest "png_base64" accepted: the Base64 length of 256 KiB.
inline constexpr std::size_t kMaxSkinBase64Chars = 349528;

struct StoredSkin {
    std::string png_base64;
    std::string model;  ///< "classic" or "slim"
    std::string sha256;  ///< 64 lower-case hex digits of the PNG bytes
    std::int64_t revision = 0;
    bool custom = false;

    bool operator==(const StoredSkin&) const = default;
};

/// The built-in standard skin's PNG bytes.
[[nodiscard]] std::string_view default_skin_png();

/// The standard skin as a stored skin: classic, not custom, with `revision`.
[[nodiscard]] StoredSkin default_stored_skin(std::int64_t revision);

/// Reads a stored skin from a JSON object: extra members ignored, every member present with
/// its JSON type ("revision" a signed 64-bit integer). Nothing otherwise.
[[nodiscard]] std::optional<StoredSkin> parse_stored_skin(const nlohmann::json& value);

/// The members in their fixed order.
[[nodiscard]] nlohmann::ordered_json stored_skin_json(const StoredSkin& skin);

/// The PNG bytes of a stored skin once its model, revision, length, Base64, digest and the
/// PNG check (slim rule for "slim") all pass; the first failure's `local_error` otherwise.
[[nodiscard]] auth::AuthResult<std::string> decode_stored_skin(const StoredSkin& skin);

}  // namespace veltra::profile
