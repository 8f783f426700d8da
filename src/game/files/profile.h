#pragma once
// The game profile: the launcher's one record of the client it manages (profile.json in
// profiles/main), with the finished installation and its verified file lists.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "game/error.h"
#include "game/files/root_anchor.h"
#include "support/json.h"

namespace veltra::game {

/// One verified file: a relative path with "/" between segments, its size and SHA-256
/// (64 lower-case hex digits).
struct ManagedFile {
    std::string path;
    std::uint64_t size = 0;
    std::string sha256;

    friend bool operator==(const ManagedFile&, const ManagedFile&) = default;
};

/// One finished client installation.
struct Installation {
    std::string directory;  ///< relative to the profile folder ("installations/...")
    std::string minecraft;
    std::string neoforge;
    std::string version_id;  ///< "id" of the NeoForge version document
    std::string minecraft_metadata_sha1;
    std::filesystem::path java;
    std::string assets_index;
    std::vector<ManagedFile> files;   ///< relative to the installation folder
    std::vector<ManagedFile> assets;  ///< relative to the shared asset store

    friend bool operator==(const Installation&, const Installation&) = default;
};

struct GameProfile {
    std::uint32_t format = 1;
    std::string id = "main";
    std::string name = "Veltra Minecraft";
    std::string minecraft = "1.21.1";
    std::string loader = "neoforge";
    std::optional<std::string> neoforge;
    std::optional<Installation> installation;
    bool pending = false;
    std::optional<std::filesystem::path> java_override;
    std::optional<std::filesystem::path> java_preferred;
    std::optional<std::string> last_error;

    friend bool operator==(const GameProfile&, const GameProfile&) = default;
};

/// The profile that stands in while no profile.json exists.
[[nodiscard]] GameProfile default_game_profile();

/// profiles/main/profile.json under the game root.
[[nodiscard]] std::filesystem::path profile_file_path(const std::filesystem::path& root);

/// Reads profile.json from the game root held open: the default profile when no file stands
/// there, the stored one when it has the accepted format, id, loader and Minecraft version.
/// Never writes. The file is read as the record, strictly: a key given twice anywhere in it
/// makes it unreadable ("Некорректные метаданные: …"). It is reached without following a link:
/// a link on the way, or at profile.json itself, is the link refusal.
[[nodiscard]] GameResult<GameProfile> read_game_profile(const RootAnchor& root);
/// The same of the game root at `root`, held open for the read; the default profile while no
/// root stands there.
[[nodiscard]] GameResult<GameProfile> read_game_profile(const std::filesystem::path& root);

/// Replaces profile.json with `profile` (keys in record order, absent values as null,
/// java_preferred left out when absent) below the game root held open: the profile folder is
/// reached, or made, from the root one name at a time, never through a link.
[[nodiscard]] GameResult<void> save_game_profile(const RootAnchor& root, const GameProfile& profile);

/// The JSON form of the records, field by field; a path that is not valid UTF-8 fails.
[[nodiscard]] GameResult<nlohmann::ordered_json> profile_to_json(const GameProfile& profile);
/// Reads the record from its JSON form (the binding `read_json_file` uses): missing or
/// mistyped required keys, out-of-range numbers and non-objects are refused with the
/// reader's description.
[[nodiscard]] Result<void, JsonError> decode_json(const nlohmann::json& value, ManagedFile& out);
[[nodiscard]] Result<void, JsonError> decode_json(const nlohmann::json& value, Installation& out);
[[nodiscard]] Result<void, JsonError> decode_json(const nlohmann::json& value, GameProfile& out);

}  // namespace veltra::game
