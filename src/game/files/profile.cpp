#include "game/files/profile.h"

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

Result<void, JsonError> decode_json(const json& value, ManagedFile& out) {
    RecordReader reader(value, "struct ManagedFile");
    reader.required("path", out.path);
    reader.required("size", out.size);
    reader.required("sha256", out.sha256);
    return reader.finish();
}

Result<void, JsonError> decode_json(const json& value, Installation& out) {
    RecordReader reader(value, "struct Installation");
    reader.required("directory", out.directory);
    reader.required("minecraft", out.minecraft);
    reader.required("neoforge", out.neoforge);
    reader.required("version_id", out.version_id);
    reader.required("minecraft_metadata_sha1", out.minecraft_metadata_sha1);
    reader.required("java", out.java);
    reader.required("assets_index", out.assets_index);
    reader.required("files", out.files);
    reader.required("assets", out.assets);
    return reader.finish();
}

Result<void, JsonError> decode_json(const json& value, GameProfile& profile) {
    profile = GameProfile{};
    RecordReader reader(value, "struct GameProfile");
    reader.required("format", profile.format);
    reader.required("id", profile.id);
    reader.required("name", profile.name);
    reader.required("minecraft", profile.minecraft);
    reader.required("loader", profile.loader);
    reader.optional("neoforge", profile.neoforge);
    reader.optional("installation", profile.installation);
    reader.required("pending", profile.pending);
    reader.optional("java_override", profile.java_override);
    reader.optional("java_preferred", profile.java_preferred);
    reader.optional("last_error", profile.last_error);
    return reader.finish();
}

namespace {

GameResult<GameProfile> checked_profile(GameResult<GameProfile> profile) {
    if (!profile) return fail(profile.error());
    if (profile->format != 1 || profile->id != "main" || profile->loader != "neoforge" ||
        profile->minecraft != "1.21.1") {
        return fail(game_error(GameErrorKind::Invalid, kUnsupportedProfile));
    }
    return profile;
}

}  // namespace

GameResult<GameProfile> read_game_profile(const fs::path& root) {
    auto anchor = open_root_anchor(root);
    if (anchor) return read_game_profile(*anchor);
    std::error_code ec;
    if (fs::symlink_status(root, ec).type() == fs::file_type::not_found) return default_game_profile();
    return fail(anchor.error());
}

GameResult<GameProfile> read_game_profile(const RootAnchor& root) {
    const auto file = profile_file_path(root.path());
    auto status = root.status(file);
    if (!status) return fail(status.error());
    if (!*status) return default_game_profile();
    return checked_profile(read_json_file<GameProfile>(root, file));
}

namespace {

// profile.json's text: keys in record order, absent values as null.
GameResult<std::string> profile_text(const GameProfile& profile) {
    auto document = profile_to_json(profile);
    if (!document) return fail(document.error());
    try {
        return document->dump(2, ' ', false, json::error_handler_t::strict);
    } catch (const json::exception&) {
        return fail(invalid_metadata_error("path contains invalid UTF-8 characters"));
    }
}

}  // namespace

GameResult<void> save_game_profile(const RootAnchor& root, const GameProfile& profile) {
    auto text = profile_text(profile);
    if (!text) return fail(text.error());
    return store_json_text(root, profile_file_path(root.path()), std::move(*text));
}

}  // namespace veltra::game
