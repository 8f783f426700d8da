#pragma once
// The local skin cache: one skin.json per account API server and account, remembering the
// last skin the server confirmed, so the profile page shows it at once while the profile
// loads. Only ever a first picture; the server's answer replaces it. Account worker only.

#include <filesystem>
#include <optional>
#include <string_view>

#include "auth/error.h"
#include "profile/stored_skin.h"

namespace veltra::profile {

/// Largest cache file read (128 KiB); a larger one is ignored unread.
inline constexpr std::uint64_t kMaxSkinCacheBytes = 131072;

/// <base>/<sha256 of origin>/<sha256 of user id>/skin.json. The base is VELTRA_PROFILE_CACHE
/// when set (an empty value turns the cache off), else "profile-cache" in the launcher's
/// local data folder. Nothing when the cache is off.
[[nodiscard]] std::optional<std::filesystem::path> skin_cache_path(std::string_view origin, std::string_view user_id);

/// Writes `skin` as the account's cache entry. No skin or no cache: success without writing.
/// Failure: "Скин сохранён на сервере, но локальный кэш недоступен для записи.".
[[nodiscard]] auth::AuthResult<void> save_skin_cache(const std::optional<StoredSkin>& skin, std::string_view account_id,
                                                     std::string_view origin);

/// The trusted entry of the account under that origin: format 1, the same origin and
/// account, a skin that passes `decode_stored_skin`. Every failure is silent.
[[nodiscard]] std::optional<StoredSkin> load_cached_skin(std::string_view origin, std::string_view account_id);

}  // namespace veltra::profile
