#pragma once
// The local records of the modpack: `PackManifest` with its `PackFile` entries (one version of
// a pack as the install steps see it; auto-manifest.json or an imported manifest), the staged
// install transaction `PendingPackInstall` (pending-pack.json) and the installed pack
// `Receipt` (pack.json). Strict readers from files and from bytes (the add-ons read the same
// records from bytes they loaded), exact writers (field order, absent fields left out) and the
// compact form that compares two manifests.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "game/error.h"
#include "game/pack/published_manifest.h"
#include "support/json.h"
#include "support/json_writer.h"

namespace veltra::game {

struct PackFile {
    std::string path;  ///< relative place in the game directory, "/" between segments
    std::string sha256;
    std::uint64_t size = 0;
    std::optional<std::string> url;    ///< absent and empty are different values
    std::optional<std::string> local;  ///< relative to the transaction's `source_dir`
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
    std::vector<PackFile> files;  ///< manifest order

    friend bool operator==(const PackManifest&, const PackManifest&) = default;
};

struct PendingPackInstall {
    PackManifest manifest;
    std::filesystem::path source_dir;
    std::string transaction;
    /// Archive paths of the new pack that were not in the game directory when the
    /// transaction first reached the apply step.
    std::vector<std::string> new_archives;
    /// Paths of the new pack whose destinations were absent from the game directory when a
    /// run of the transaction first reached the apply step: the files it creates. Later runs
    /// only add to it.
    std::vector<std::string> created_files = {};
    /// The transaction is being given up: it is undone from its own saved copies, and never
    /// applied again.
    bool given_up = false;

    friend bool operator==(const PendingPackInstall&, const PendingPackInstall&) = default;
};

struct Receipt {
    PackManifest manifest;
    std::filesystem::path source_dir;

    friend bool operator==(const Receipt&, const Receipt&) = default;
};

/// Readers. `PackFile` and `PackManifest` refuse an unknown key naming the expected ones;
/// `PendingPackInstall` and `Receipt` skip unknown keys at their own top level. null only
/// for `url`, `local`, `license` (absent); a missing `new_archives` or `created_files` is an
/// empty list, a missing `given_up` false.
[[nodiscard]] Result<void, JsonError> decode_json(const nlohmann::json& value, PackFile& out);
[[nodiscard]] Result<void, JsonError> decode_json(const nlohmann::json& value, PackManifest& out);
[[nodiscard]] Result<void, JsonError> decode_json(const nlohmann::json& value, PendingPackInstall& out);
[[nodiscard]] Result<void, JsonError> decode_json(const nlohmann::json& value, Receipt& out);

/// Writers in declaration order; absent `url`/`local`/`license`, an empty `new_archives` or
/// `created_files` and a false `given_up` are left out. A `source_dir` that is not UTF-8 fails
/// the write.
void encode_json(JsonWriter& out, const PackFile& value);
void encode_json(JsonWriter& out, const PackManifest& value);
void encode_json(JsonWriter& out, const PendingPackInstall& value);
void encode_json(JsonWriter& out, const Receipt& value);

/// The same decoding applied to bytes already loaded (state-file size cap, no byte-order
/// mark, one value only).
[[nodiscard]] Result<Receipt, JsonError> read_receipt_bytes(std::string_view bytes);
[[nodiscard]] Result<PendingPackInstall, JsonError> read_pending_pack_bytes(std::string_view bytes);

/// The manifest as compact JSON; two manifests are the same pack state exactly when these
/// texts are equal.
[[nodiscard]] Result<std::string, JsonError> pack_manifest_compact_json(const PackManifest& manifest);

/// The record files of a game root: pack.json, pending-pack.json (profile folder) and
/// auto-manifest.json beside the cached pack files.
[[nodiscard]] std::filesystem::path installed_pack_path(const std::filesystem::path& root);
[[nodiscard]] std::filesystem::path pending_pack_path(const std::filesystem::path& root);
[[nodiscard]] std::filesystem::path pack_cache_dir(const std::filesystem::path& root);
[[nodiscard]] std::filesystem::path auto_manifest_path(const std::filesystem::path& root);
/// distribution.json and distribution-pending.json in the profile folder.
[[nodiscard]] std::filesystem::path distribution_path(const std::filesystem::path& root);
[[nodiscard]] std::filesystem::path distribution_pending_path(const std::filesystem::path& root);

}  // namespace veltra::game
