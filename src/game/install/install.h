#pragma once
// Installing and repairing the game client: Minecraft 1.21.1 with a NeoForge 21.1 build,
// built in a staging folder of the profile, checked, moved to a folder of its own and
// recorded as the profile's installation.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/cancel.h"
#include "game/progress.h"
#include "game/download/download_client.h"
#include "game/error.h"
#include "game/install/neoforge.h"
#include "game/files/profile.h"

namespace veltra::game {

/// Free space the install requires on the profile folder's volume.
inline constexpr std::uint64_t kInstallFreeSpace = 2ull * 1024 * 1024 * 1024;
/// Largest ".sha256" companion file of the installer.
inline constexpr std::uint64_t kInstallerDigestMaxBytes = 1024;

/// The install and repair operation: takes the game-folder lock for the whole run, reads
/// the profile, runs `install_client` and records a failure's message in the profile.
[[nodiscard]] GameResult<GameProfile> run_install(const std::optional<std::string>& requested_neoforge,
                                                  const ProgressReporter& progress, const GameFiles& files,
                                                  const CancelSignal& cancel);

/// The install flow on `profile` (changed in place, saved after the version choice and at
/// the end); returns a copy of the final profile. Every file below the game root it reads,
/// makes, writes or renames is reached from `root` (the root of `files` held open, its path the
/// system's final one), never through a link.
[[nodiscard]] GameResult<GameProfile> install_client(const GameFiles& files, const RootAnchor& root,
                                                     GameProfile& profile,
                                                     const std::optional<std::string>& requested_neoforge,
                                                     const ProgressReporter& progress, const CancelSignal& cancel);

/// Sends a report of `status` alone.
void report_stage(const ProgressReporter& progress, std::string status);

/// The newest stable NeoForge 21.1 build of the NeoForge Maven repository.
[[nodiscard]] GameResult<std::string> pick_neoforge_version(const DownloadClient& client, const CancelSignal& cancel);

/// Downloads (or finds in the cache) the installer of `version`, checked against its
/// ".sha256", and reads its install profile and version document, from the root held open.
[[nodiscard]] GameResult<NeoForgeInstaller> fetch_neoforge_installer(const std::string& version, const GameFiles& files,
                                                                     const RootAnchor& root,
                                                                     const CancelSignal& cancel,
                                                                     const ProgressReporter& progress);

/// The installer's address of a version.
[[nodiscard]] std::string neoforge_installer_url(std::string_view version);

}  // namespace veltra::game
