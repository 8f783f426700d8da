#pragma once
// Small documents that describe game files (Mojang's manifest and version documents,
// NeoForge's version list, Adoptium queries, the modpack manifest): fetched whole into memory
// with a byte cap, cancellation and three attempts. Also the records read from Mojang's
// documents and the Maven coordinate rule.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "game/download/download_client.h"
#include "game/error.h"
#include "support/cancel.h"

namespace veltra::game {

inline constexpr std::uint64_t kJsonDocumentLimit = 32ull * 1024 * 1024;
inline constexpr std::uint64_t kVersionDocumentLimit = 8ull * 1024 * 1024;
inline constexpr std::uint64_t kNeoForgeMetadataLimit = 4ull * 1024 * 1024;

/// Mojang's version manifest.
inline constexpr std::string_view kVersionManifestUrl =
    "https://piston-meta.mojang.com/mc/game/version_manifest_v2.json";
/// NeoForge's list of published versions.
inline constexpr std::string_view kNeoForgeMetadataUrl =
    "https://maven.neoforged.net/releases/net/neoforged/neoforge/maven-metadata.xml";

/// The body of `url`, exactly as received, at most `limit` bytes. The address is checked
/// against the client's policy first; Network failures are tried again (three attempts,
/// pauses of 500 ms and 1 s). Blocking.
[[nodiscard]] GameResult<std::string> fetch_metadata_bytes(const DownloadClient& client,
                                                           std::string_view url,
                                                           std::uint64_t limit,
                                                           const CancelSignal& cancel);

/// `fetch_metadata_bytes` with the 32 MiB cap, read as one generic JSON value (a member
/// repeated in one object keeps its later value).
[[nodiscard]] GameResult<nlohmann::json> fetch_json_document(const DownloadClient& client,
                                                             std::string_view url,
                                                             const CancelSignal& cancel);

/// One entry of the manifest's "versions".
struct VersionRef {
    std::string id;
    std::string url;
    std::string sha1;

    friend bool operator==(const VersionRef&, const VersionRef&) = default;
};

/// A download entry of a version document ("/downloads/artifact" of a library and the like).
struct Artifact {
    std::string url;
    std::string sha1;
    std::uint64_t size = 0;
    std::optional<std::string> path;

    friend bool operator==(const Artifact&, const Artifact&) = default;
};

/// Reads the records from an object by field name (other keys ignored) or from an array of
/// the field values in order. Invalid "Некорректные метаданные: …" on a missing or mistyped
/// field.
[[nodiscard]] GameResult<VersionRef> parse_version_ref(const nlohmann::json& value);
[[nodiscard]] GameResult<Artifact> parse_artifact(const nlohmann::json& value);

struct MinecraftVersion {
    nlohmann::json document;
    VersionRef ref;
};

/// The version document of `version_id` from Mojang's manifest, checked against the
/// manifest's SHA-1, its id and Java 21; both are read as generic JSON values. Blocking.
[[nodiscard]] GameResult<MinecraftVersion> fetch_minecraft_version_json(
    const DownloadClient& client, std::string_view version_id, const CancelSignal& cancel);

/// group:artifact:version[:classifier][@extension] as a relative path with "/" separators:
/// group/with/dots/artifact/version/artifact-version[-classifier].extension.
[[nodiscard]] GameResult<std::string> maven_coordinate_to_path(std::string_view coordinate);

}  // namespace veltra::game
