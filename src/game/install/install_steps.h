#pragma once
// The file steps of a client install: the library download list, the Minecraft asset
// index and objects in the shared asset store, the native libraries, and the verified list
// of the asset objects.

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/cancel.h"
#include "game/download/download_job.h"
#include "game/error.h"
#include "game/files/root_anchor.h"
#include "game/install/neoforge.h"
#include "game/files/profile.h"
#include "game/install/version_rules.h"

namespace veltra::game {

/// Mojang's asset object server.
inline constexpr std::string_view kAssetObjectBase = "https://resources.download.minecraft.net";
/// Most objects an asset index may list.
inline constexpr std::size_t kMaxAssetObjects = 100'000;

struct LibraryPlan {
    std::vector<DownloadJob> jobs;
    std::vector<std::filesystem::path> natives;
};

/// Libraries of the Minecraft and NeoForge documents and of the install profile, the client
/// jar, Mojang's mappings and the logging configuration, all targeting the staging folder
/// `staging` (held open, below the game root `root`) and reached from there.
[[nodiscard]] GameResult<LibraryPlan> plan_library_jobs(const RootAnchor& root, const RootAnchor& staging,
                                                        const nlohmann::json& minecraft_document,
                                                        const NeoForgeInstaller& installer);

struct AssetIndexJob {
    DownloadJob job;
    std::string id;
    std::filesystem::path target;
};

/// The download of the asset index into indexes/<id>.json of the shared asset store `assets`,
/// held open.
[[nodiscard]] GameResult<AssetIndexJob> asset_index_job(const RootAnchor& assets,
                                                        const nlohmann::json& minecraft_document);

struct AssetPlan {
    std::vector<DownloadJob> jobs;              ///< one per distinct hash, in hash order
    std::vector<std::filesystem::path> paths;   ///< their targets, same order
};

/// One download per distinct object of the downloaded index, read from the shared asset store
/// `assets` held open; the objects are reached from there.
[[nodiscard]] GameResult<AssetPlan> plan_asset_jobs(const RootAnchor& assets,
                                                    const std::filesystem::path& index_path);

/// Unpacks the shared libraries (".so") of the native archives (below the staging folder held
/// open) into staging/natives; "Не подготовлены native-библиотеки." when none came out.
[[nodiscard]] GameResult<void> unpack_natives(const RootAnchor& staging,
                                              std::vector<std::filesystem::path> archives,
                                              const CancelSignal& cancel);

/// The verified list of the asset objects, paths relative to the shared asset store `assets`,
/// held open.
[[nodiscard]] GameResult<std::vector<ManagedFile>> asset_managed_files(const RootAnchor& assets,
                                                                       const std::vector<std::filesystem::path>& paths,
                                                                       const CancelSignal& cancel);

}  // namespace veltra::game
