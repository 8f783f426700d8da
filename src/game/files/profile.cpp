#include "game/files/profile.h"

#include <limits>
#include <system_error>

#include "game/errors.h"
#include "game/files/json_file.h"
#include "support/utf8.h"

namespace veltra::game {
namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

constexpr const char* kUnsupportedProfile =
    "Профиль использует неподдерживаемый формат или версию; файл сохранён без изменений.";

GameResult<std::string> path_text(const fs::path& path) {
    auto text = path.string();
    if (!is_valid_utf8(text)) return fail(invalid_metadata_error("path contains invalid UTF-8 characters"));
    return text;
}

ordered_json optional_text(const std::optional<std::string>& value) {
    return value ? ordered_json(*value) : ordered_json(nullptr);
}

ordered_json files_to_json(const std::vector<ManagedFile>& files) {
    auto list = ordered_json::array();
    for (const auto& file : files) {
        ordered_json item;
        item["path"] = file.path;
        item["size"] = file.size;
        item["sha256"] = file.sha256;
        list.push_back(std::move(item));
    }
    return list;
}

// A reader for one record: every failure names the problem as the JSON reader would.
struct FieldReader {
    const json& object;
    std::string record;
    std::string fault;

    const json* member(const char* key) {
        auto it = object.find(key);
        return it == object.end() ? nullptr : &*it;
    }
    bool missing(const char* key, const char* type) {
        if (fault.empty()) fault = std::string(type) + " field '" + key + "' of " + record + " is missing or not " + type;
        return false;
    }
    bool text(const char* key, std::string& out) {
        const auto* value = member(key);
        if (!value || !value->is_string()) return missing(key, "a string");
        out = value->get<std::string>();
        return true;
    }
    bool optional_text(const char* key, std::optional<std::string>& out) {
        const auto* value = member(key);
        if (!value || value->is_null()) { out.reset(); return true; }
        if (!value->is_string()) return missing(key, "a string");
        out = value->get<std::string>();
        return true;
    }
    bool boolean(const char* key, bool& out) {
        const auto* value = member(key);
        if (!value || !value->is_boolean()) return missing(key, "a boolean");
        out = value->get<bool>();
        return true;
    }
    template <class Unsigned>
    bool number(const char* key, Unsigned& out) {
        const auto* value = member(key);
        if (!value || !value->is_number_unsigned()) return missing(key, "an unsigned integer");
        const auto raw = value->get<std::uint64_t>();
        if (raw > std::numeric_limits<Unsigned>::max()) return missing(key, "an unsigned integer");
        out = static_cast<Unsigned>(raw);
        return true;
    }
};

bool read_files(const json* value, std::vector<ManagedFile>& out, std::string& fault) {
    if (!value || !value->is_array()) { fault = "file list is missing or not an array"; return false; }
    for (const auto& item : *value) {
        if (!item.is_object()) { fault = "file entry is not an object"; return false; }
        FieldReader reader{item, "ManagedFile", {}};
        ManagedFile file;
        if (!reader.text("path", file.path) || !reader.number("size", file.size) ||
            !reader.text("sha256", file.sha256)) {
            fault = reader.fault;
            return false;
        }
        out.push_back(std::move(file));
    }
    return true;
}

Result<Installation, JsonError> installation_from_json(const json& value) {
    if (!value.is_object()) return fail(JsonError{"installation is not an object"});
    FieldReader reader{value, "Installation", {}};
    Installation installation;
    std::string java;
    if (!reader.text("directory", installation.directory) || !reader.text("minecraft", installation.minecraft) ||
        !reader.text("neoforge", installation.neoforge) || !reader.text("version_id", installation.version_id) ||
        !reader.text("minecraft_metadata_sha1", installation.minecraft_metadata_sha1) ||
        !reader.text("java", java) || !reader.text("assets_index", installation.assets_index)) {
        return fail(JsonError{reader.fault});
    }
    installation.java = java;
    std::string fault;
    if (!read_files(reader.member("files"), installation.files, fault) ||
        !read_files(reader.member("assets"), installation.assets, fault)) {
        return fail(JsonError{fault});
    }
    return installation;
}

}  // namespace

GameProfile default_game_profile() { return GameProfile{}; }

fs::path profile_file_path(const fs::path& root) { return root / "profiles" / "main" / "profile.json"; }

GameResult<ordered_json> profile_to_json(const GameProfile& profile) {
    ordered_json out;
    out["format"] = profile.format;
    out["id"] = profile.id;
    out["name"] = profile.name;
    out["minecraft"] = profile.minecraft;
    out["loader"] = profile.loader;
    out["neoforge"] = optional_text(profile.neoforge);
    if (profile.installation) {
        const auto& inst = *profile.installation;
        auto java = path_text(inst.java);
        if (!java) return fail(java.error());
        ordered_json item;
        item["directory"] = inst.directory;
        item["minecraft"] = inst.minecraft;
        item["neoforge"] = inst.neoforge;
        item["version_id"] = inst.version_id;
        item["minecraft_metadata_sha1"] = inst.minecraft_metadata_sha1;
        item["java"] = *java;
        item["assets_index"] = inst.assets_index;
        item["files"] = files_to_json(inst.files);
        item["assets"] = files_to_json(inst.assets);
        out["installation"] = std::move(item);
    } else {
        out["installation"] = nullptr;
    }
    out["pending"] = profile.pending;
    if (profile.java_override) {
        auto text = path_text(*profile.java_override);
        if (!text) return fail(text.error());
        out["java_override"] = *text;
    } else {
        out["java_override"] = nullptr;
    }
    if (profile.java_preferred) {
        auto text = path_text(*profile.java_preferred);
        if (!text) return fail(text.error());
        out["java_preferred"] = *text;
    }
    out["last_error"] =
        optional_text(profile.last_error ? std::optional(stored_error_text(*profile.last_error)) : std::nullopt);
    return out;
}

Result<void, JsonError> decode_json(const json& value, GameProfile& profile) {
    if (!value.is_object()) return fail(JsonError{"profile is not an object"});
    FieldReader reader{value, "GameProfile", {}};
    profile = GameProfile{};
    std::optional<std::string> java_override;
    std::optional<std::string> java_preferred;
    if (!reader.number("format", profile.format) || !reader.text("id", profile.id) ||
        !reader.text("name", profile.name) || !reader.text("minecraft", profile.minecraft) ||
        !reader.text("loader", profile.loader) || !reader.optional_text("neoforge", profile.neoforge) ||
        !reader.boolean("pending", profile.pending) || !reader.optional_text("java_override", java_override) ||
        !reader.optional_text("java_preferred", java_preferred) ||
        !reader.optional_text("last_error", profile.last_error)) {
        return fail(JsonError{reader.fault});
    }
    if (java_override) profile.java_override = fs::path(*java_override);
    if (java_preferred) profile.java_preferred = fs::path(*java_preferred);
    if (const auto* inst = reader.member("installation"); inst && !inst->is_null()) {
        auto installation = installation_from_json(*inst);
        if (!installation) return fail(installation.error());
        profile.installation = std::move(*installation);
    }
    return {};
}

GameResult<GameProfile> read_game_profile(const fs::path& root) {
    const auto file = profile_file_path(root);
    std::error_code ec;
    (void)fs::symlink_status(file, ec);
    if (ec) return default_game_profile();
    auto profile = read_json_file<GameProfile>(file);
    if (!profile) return fail(profile.error());
    if (profile->format != 1 || profile->id != "main" || profile->loader != "neoforge" ||
        profile->minecraft != "1.21.1") {
        return fail(game_error(GameErrorKind::Invalid, kUnsupportedProfile));
    }
    return profile;
}

GameResult<void> save_game_profile(const fs::path& root, const GameProfile& profile) {
    auto document = profile_to_json(profile);
    if (!document) return fail(document.error());
    std::string text;
    try {
        text = document->dump(2, ' ', false, json::error_handler_t::strict);
    } catch (const json::exception&) {
        return fail(invalid_metadata_error("path contains invalid UTF-8 characters"));
    }
    return store_json_text(profile_file_path(root), Result<std::string, JsonError>(std::move(text)));
}

}  // namespace veltra::game
