#pragma once
// The game hosts of the local world: Mojang's version manifest, a version document shaped
// like the real 1.21.1 one with every file it names, an asset index with thousands of small
// objects (fewer when the world is asked for fewer), and NeoForge's maven-metadata.xml.
// Generated at start from game_hosts.json.

#include <memory>

#include "devserver/service.h"

namespace veltra::devserver {

/// Paths on the world's hosts that tests and tools refer to.
inline constexpr const char* kGameManifestHost = "piston-meta.mojang.com";
inline constexpr const char* kGameManifestPath = "/mc/game/version_manifest_v2.json";
inline constexpr const char* kNeoForgeHost = "maven.neoforged.net";
inline constexpr const char* kNeoForgeMetadataPath =
    "/releases/net/neoforged/neoforge/maven-metadata.xml";

std::unique_ptr<Service> make_game_hosts_service();

}  // namespace veltra::devserver
