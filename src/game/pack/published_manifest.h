#pragma once
// The modpack as the content server publishes it (manifest.json): the file entries and how
// strictly they are read. A published entry names the file's place in the game directory,
// its digest, size and download address, the side of the game it belongs to and how an
// existing copy is treated.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/json.h"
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

/// The exact lower-case names only; anything else is refused naming the three accepted ones.
[[nodiscard]] Result<void, JsonError> decode_json(const nlohmann::json& value, Side& out);
[[nodiscard]] Result<void, JsonError> decode_json(const nlohmann::json& value, Rule& out);

/// Reads one file entry: every field present and of its type (no null, `size` an integer of
/// 0 to 2^64-1), and no key besides the seven fields; an unknown key is named in the fault
/// together with the expected ones. Repeated keys are refused by the strict parser before.
[[nodiscard]] Result<void, JsonError> decode_json(const nlohmann::json& value, PublishedFile& out);

}  // namespace veltra::game
