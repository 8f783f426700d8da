#pragma once
// The modpack's local records as far as the add-ons need them: `PackManifest` with its
// `PackFile` entries, the installed pack (`Receipt`, pack.json) and a staged install
// (`PendingPackInstall`, pending-pack.json), their readers from bytes, the manifest rules
// (`validate_pack_manifest`) and the removal of the player's iris.properties from a manifest.
// The least the add-ons need; the modpack distribution extends it (writers, compact form).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "game/error.h"
#include "game/published_manifest.h"
#include "support/json.h"

namespace veltra::game {

struct PackFile {
    std::string path;  ///< relative place in the game directory, "/" between segments
    std::string sha256;
    std::uint64_t size = 0;
    std::optional<std::string> url;
    std::optional<std::string> local;
    Rule rule = Rule::Replace;
    std::optional<std::string> license;

    friend bool operator==(const PackFile&, const PackFile&) = default;
};

struct PackManifest {
    std::uint32_t format = 1;
    std::string id;
    std::string version;
    std::string minecraft;
    std::string neoforge;
    std::vector<PackFile> files;

    friend bool operator==(const PackManifest&, const PackManifest&) = default;
};

struct Receipt {
    PackManifest manifest;
    std::filesystem::path source_dir;
};

struct PendingPackInstall {
    PackManifest manifest;
    std::filesystem::path source_dir;
    std::string transaction;
    std::vector<std::string> new_archives;
};

[[nodiscard]] Result<void, JsonError> decode_json(const nlohmann::json& value, PackFile& out);
[[nodiscard]] Result<void, JsonError> decode_json(const nlohmann::json& value, PackManifest& out);
[[nodiscard]] Result<void, JsonError> decode_json(const nlohmann::json& value, Receipt& out);
[[nodiscard]] Result<void, JsonError> decode_json(const nlohmann::json& value, PendingPackInstall& out);

/// Reads a record from bytes already loaded, by the rules of the state-file reader.
[[nodiscard]] Result<Receipt, JsonError> read_receipt_bytes(std::string_view bytes);
[[nodiscard]] Result<PendingPackInstall, JsonError> read_pending_pack_bytes(std::string_view bytes);

/// The modpack's rules for a local manifest; the first failure with its Russian message.
[[nodiscard]] GameResult<void> validate_pack_manifest(const PackManifest& manifest);

/// "config/iris.properties" with ASCII letters in any case.
[[nodiscard]] bool is_iris_properties_path(std::string_view path);

/// Removes every iris.properties entry (kept removed also on failure), then validates.
[[nodiscard]] GameResult<void> strip_iris_properties_entry(PackManifest& manifest);

}  // namespace veltra::game
