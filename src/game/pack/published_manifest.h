#pragma once
// The modpack as the content server publishes it (manifest.json) and the saved state of the
// pack channel (distribution.json, distribution-pending.json): the records, how strictly
// they are read and the exact order in which they are written. A published entry names the
// file's place in the game directory, its digest, size and download address, the side of
// the game it belongs to and how an existing copy is treated.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/json.h"
#include "support/json_writer.h"
#include "support/result.h"

namespace veltra::game {

/// Which side of the game a published file belongs to; "server" files are never installed.
enum class Side { Client, Server, Both };

/// How the apply step treats a copy of the file already in the game directory.
enum class Rule { Replace, Backup, Preserve };

/// "client", "server", "both".
[[nodiscard]] std::string_view side_name(Side side);
/// "replace", "backup", "preserve".
[[nodiscard]] std::string_view rule_name(Rule rule);

/// One file of the published pack; fields in the order the manifest writes them.
struct PublishedFile {
    std::string path;    ///< relative place in the game directory, "/" between segments
    std::string sha256;  ///< 64 lower-case hexadecimal digits (checked later, not when read)
    std::uint64_t size = 0;
    std::string url;
    Side side = Side::Client;
    Rule rule = Rule::Replace;
    std::string license;

    friend bool operator==(const PublishedFile&, const PublishedFile&) = default;
};

/// The published pack; fields in the order the manifest writes them.
struct Published {
    std::uint32_t format = 0;
    std::string pack_id;
    std::string version;
    std::string minecraft;
    std::string neoforge;
    std::string min_launcher;  ///< three dot-separated numbers (read by the manifest rules)
    std::vector<PublishedFile> files;

    friend bool operator==(const Published&, const Published&) = default;
};

/// The saved state of the pack channel: the source that produced it, when it was checked
/// (whole seconds since the Unix epoch) and the manifest as it was checked.
struct PackSourceState {
    std::string source;
    std::uint64_t checked = 0;
    Published manifest;

    friend bool operator==(const PackSourceState&, const PackSourceState&) = default;
};

/// manifest.json is refused above this size before it is parsed.
inline constexpr std::size_t kMaxPublishedManifestBytes = 2 * 1024 * 1024;

/// The exact lower-case names only; anything else is refused naming the three accepted ones.
[[nodiscard]] Result<void, JsonError> decode_json(const nlohmann::json& value, Side& out);
[[nodiscard]] Result<void, JsonError> decode_json(const nlohmann::json& value, Rule& out);

/// Reads one file entry: every field present and of its type (no null, `size` an integer of
/// 0 to 2^64-1), and no key besides the seven fields; an unknown key is named in the fault
/// together with the expected ones. Repeated keys are refused by the strict parser before.
[[nodiscard]] Result<void, JsonError> decode_json(const nlohmann::json& value, PublishedFile& out);
/// Every field present, no null, no key besides the seven fields.
[[nodiscard]] Result<void, JsonError> decode_json(const nlohmann::json& value, Published& out);
/// Every field present; an unknown key at this level is skipped, the manifest is strict.
[[nodiscard]] Result<void, JsonError> decode_json(const nlohmann::json& value, PackSourceState& out);

/// Writers in declaration order, every field always written.
void encode_json(JsonWriter& out, Side value);
void encode_json(JsonWriter& out, Rule value);
void encode_json(JsonWriter& out, const PublishedFile& value);
void encode_json(JsonWriter& out, const Published& value);
void encode_json(JsonWriter& out, const PackSourceState& value);

/// Reads downloaded manifest.json bytes: one JSON value (white space may follow), no
/// repeated key, no byte-order mark, at most `kMaxPublishedManifestBytes`.
[[nodiscard]] Result<Published, JsonError> read_published_bytes(std::string_view bytes);

}  // namespace veltra::game
