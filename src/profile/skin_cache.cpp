/*
 * Keeps one skin per API origin and account as a small JSON file. Saving and loading derive the
 * location through the same path function, and having no path means no cache rather than an error.
 * The origin and account id are also written inside the file, and loading returns the skin only
 * when both match its arguments and the skin decodes.
 */
#include "profile/skin_cache.h"

#include <fcntl.h>

#include <cstdlib>

#include "game/files/files.h"
#include "game/files/json_file.h"
#include "platform/fs_ops.h"
#include "platform/launcher_folders.h"
#include "support/digest.h"
#include "support/json.h"

namespace veltra::profile {

std::optional<std::filesystem::path> skin_cache_path(std::string_view origin, std::string_view user_id) {
    std::filesystem::path base;
    if (const char* chosen = std::getenv("VELTRA_PROFILE_CACHE"); chosen != nullptr) {
        // An empty value would mean the current folder: the cache is off instead.
        if (*chosen == '\0') return std::nullopt;
        base = chosen;
    } else {
        auto data = platform::launcher_data_dir();
        if (!data) return std::nullopt;
        base = *data / "profile-cache";
    }
    // Hashing turns both values into fixed-length hex names, so a slash or dots in an origin or id
    // cannot change the folder.
    return base / sha256_hex(origin) / sha256_hex(user_id) / "skin.json";
}

auth::AuthResult<void> save_skin_cache(const std::optional<StoredSkin>& skin, std::string_view account_id,
                                       std::string_view origin) {
    if (!skin) return {};
    auto path = skin_cache_path(origin, account_id);
    if (!path) return {};
    std::string text;
    try {
        nlohmann::ordered_json cache;
        cache["format"] = 1u;
        cache["origin"] = origin;
        cache["user_id"] = account_id;
        cache["skin"] = stored_skin_json(*skin);
        // Invalid UTF-8 becomes a replacement character instead of an exception; an id altered
        // this way no longer matches on load and counts as a miss.
        text = cache.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const std::exception&) {
        text.clear();
    }
    if (text.empty() || !game::write_file_atomic(*path, text)) {
        return fail(auth::local_error("Скин сохранён на сервере, но локальный кэш недоступен для записи."));
    }
    return {};
}

std::optional<StoredSkin> load_cached_skin(std::string_view origin, std::string_view account_id) {
    auto path = skin_cache_path(origin, account_id);
    if (!path) return std::nullopt;
    // Without O_NONBLOCK, opening a named pipe would wait for a writer. Type and size are then
    // taken from the open descriptor, so they describe the very file that is read.
    auto file = platform::open_no_follow(*path, O_RDONLY | O_NONBLOCK);
    if (!file) return std::nullopt;
    auto status = platform::open_file_status(file->get());
    if (!status || !status->is_regular_file || status->size > kMaxSkinCacheBytes) return std::nullopt;
    auto text = game::read_capped(file->get(), kMaxSkinCacheBytes);
    if (!text || !*text) return std::nullopt;
    auto cache = parse_json_strict(**text, JsonReadOptions{.max_bytes = kMaxSkinCacheBytes});
    if (!cache || !cache->is_object()) return std::nullopt;
    const nlohmann::json& value = *cache;
    auto format = value.find("format");
    auto cached_origin = value.find("origin");
    auto user = value.find("user_id");
    auto skin_value = value.find("skin");
    if (format == value.end() || !format->is_number_unsigned() || cached_origin == value.end() ||
        !cached_origin->is_string() || user == value.end() || !user->is_string() || skin_value == value.end()) {
        return std::nullopt;
    }
    auto skin = parse_stored_skin(*skin_value);
    // The type checks above must come first, since get_ref throws on a value of another kind.
    if (!skin || format->get<std::uint64_t>() != 1 || cached_origin->get_ref<const std::string&>() != origin ||
        user->get_ref<const std::string&>() != account_id || !decode_stored_skin(*skin)) {
        return std::nullopt;
    }
    return skin;
}

}  // namespace veltra::profile
