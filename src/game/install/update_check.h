#pragma once
// Whether the installed client should be updated: a newer stable NeoForge 21.1 build, or
// changed Mojang metadata for the profile's Minecraft version.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "game/download/download_client.h"
#include "game/error.h"
#include "game/files/profile.h"
#include "support/cancel.h"

namespace veltra::game {

/// What the update check needs of the game profile.
struct ClientUpdateInputs {
    struct Installation {
        std::string neoforge;
        std::string minecraft_metadata_sha1;
    };
    std::string minecraft;                   ///< the profile's Minecraft version id
    std::optional<std::string> neoforge;     ///< the profile's NeoForge version
    std::optional<Installation> installation;
};

/// The profile's Minecraft and NeoForge versions and, when a client is installed, its
/// NeoForge version and the SHA-1 of the Minecraft metadata it was installed from.
[[nodiscard]] ClientUpdateInputs client_update_inputs(const GameProfile& profile);

/// The build number N of "21.1.N" (one leading "+" allowed), 0 for any other text or a
/// number beyond 32 bits.
[[nodiscard]] std::uint32_t neoforge_build_number(std::string_view version);

/// The stable 21.1 version with the highest build number in NeoForge's maven-metadata.xml
/// (the last of equal ones). Invalid "Некорректные метаданные NeoForge." for bytes that are
/// not UTF-8, "Не найдена стабильная NeoForge для1.21.1." when none is listed.
[[nodiscard]] GameResult<std::string> newest_stable_neoforge(std::string_view metadata);

/// The NeoForge version an update should install, or nothing. Fetches the NeoForge list and,
/// when NeoForge is current and a client is installed, checks Mojang's metadata. Writes
/// nothing. Blocking.
[[nodiscard]] GameResult<std::optional<std::string>> check_client_updates(
    const ClientUpdateInputs& profile, const DownloadClient& client, const CancelSignal& cancel);

/// The same check for the game profile stored under the client folder `root`, read from the
/// root held open (`read_game_profile`; its failure, or the root's, is returned).
[[nodiscard]] GameResult<std::optional<std::string>> check_client_updates(
    const std::filesystem::path& root, const DownloadClient& client, const CancelSignal& cancel);

}  // namespace veltra::game
