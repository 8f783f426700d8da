#pragma once
// The content server's modpack channel in a bare local world, a game root whose profile
// already records the pack's NeoForge client (so the pack road installs no client), and the
// road to a staged version that can no longer finish.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <variant>

#include "devserver/fault.h"
#include "devserver/services/modpack.h"
#include "game/download/download_client.h"
#include "game/errors.h"
#include "game/files/profile.h"
#include "game/folder_names.h"
#include "game/install/pack_sync.h"
#include "game/pack/pack_changes.h"
#include "game/pack/pack_records.h"
#include "game/pack/pack_source.h"
#include "support/digest.h"
#include "testing/files.h"
#include "testing/world.h"
#include "stored_profile.h"

namespace veltra::game::pack_road {

/// A world serving only the modpack channel; `modpack` is owned by the world.
struct ModpackWorld {
    devserver::ModpackService* modpack = nullptr;
    std::unique_ptr<test::World> world;
};

inline ModpackWorld make_modpack_world() {
    test::WorldOptions options;
    options.install_services = false;
    auto service = std::make_unique<devserver::ModpackService>();
    ModpackWorld out;
    out.modpack = service.get();
    options.services.push_back(std::move(service));
    out.world = std::make_unique<test::World>(std::move(options));
    return out;
}

/// Records a finished client installation of the pack's NeoForge in profile.json.
inline void record_pack_client(const std::filesystem::path& root, const std::string& neoforge = "21.1.266") {
    GameProfile profile = default_game_profile();
    profile.neoforge = neoforge;
    Installation installation;
    installation.directory = "installations/1.21.1-neoforge-" + neoforge + "-0123456789abcdef";
    installation.minecraft = "1.21.1";
    installation.neoforge = neoforge;
    installation.version_id = "neoforge-" + neoforge;
    installation.minecraft_metadata_sha1 = std::string(40, 'a');
    installation.java = root / "runtime/java-21/bin/java";
    installation.assets_index = "17";
    profile.installation = installation;
    ASSERT_TRUE(testing::store_profile(root, profile));
}

/// The source the world publishes at `path`.
inline PackSource modpack_source(const devserver::ModpackService& modpack, const std::string& path = "/manifest.json") {
    auto source = validate_pack_source(modpack.address(path), false);
    EXPECT_TRUE(source);
    return source ? *source : PackSource{};
}

/// Paths (backups/<transaction> as backups/*, except the folders `named` keeps), sizes and
/// digests of the game root, with the root's own path in a file's text written as "<root>";
/// temporary files, the lock and the logs aside.
inline std::map<std::string, std::string> snapshot(const std::filesystem::path& root,
                                                   const std::set<std::string>& named = {}) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        std::string path = fs::relative(entry.path(), root).generic_string();
        const std::string name = entry.path().filename().string();
        if (name == "launcher.lock" || name.ends_with(".tmp") || name.ends_with(".part") ||
            path.starts_with("profiles/main/logs/") || name == "launcher-diagnostics.jsonl") {
            continue;
        }
        const std::string backups = "profiles/main/backups/";
        if (path.starts_with(backups)) {
            const auto slash = path.find('/', backups.size());
            if (!named.contains(path.substr(backups.size(), slash - backups.size()))) {
                path = backups + "*" + path.substr(slash);
            }
        }
        std::string bytes = test::read_file(entry.path());
        for (auto at = bytes.find(root.string()); at != std::string::npos; at = bytes.find(root.string(), at)) {
            bytes.replace(at, root.string().size(), "<root>");
        }
        tree[path] = std::to_string(bytes.size()) + " " + sha256_hex(bytes);
    }
    return tree;
}

/// The changes of the disk, except that the `nth` copy into the game folder fails as on a full
/// disk, or (`nth` 0) the removal of pending-pack.json right after the receipt is written.
class FailingGameCopy final : public PackFileChanges {
public:
    FailingGameCopy(std::filesystem::path root, int nth) : root_(std::move(root)), nth_(nth) {}
    GameResult<void> make(const RootAnchor& root, const PackFileChange& change, const CancelSignal& cancel) override {
        const auto full = [] {
            return fail(io_error_to_game_error(std::make_error_code(std::errc::no_space_on_device)));
        };
        const auto* copy = std::get_if<CopyPackFile>(&change);
        if (copy != nullptr && copy->to.string().starts_with(game_dir(root_).string() + "/") && ++copies_ == nth_) {
            return full();
        }
        const auto* removal = std::get_if<RemovePackFile>(&change);
        if (nth_ == 0 && removal != nullptr && removal->path == pending_pack_path(root_)) return full();
        return PackFileChanges::make(root, change, cancel);
    }

private:
    std::filesystem::path root_;
    int nth_;
    int copies_ = 0;
};

/// The path on the content server of the file of `version` at `path`.
inline std::string file_address_path(const devserver::ModpackService& modpack, const std::string& version,
                                     const std::string& path) {
    return "/modpack/files/" + sha256_hex(modpack.file_bytes(version, path));
}

/// The file of 1.1.0 that a staged version which can no longer finish has lost.
inline constexpr const char* kLostFile = "resourcepacks/Veltra_Fonts.zip";

/// A version staged by a forced background check and stopped part-way.
struct StoppedVersion {
    std::string label;  ///< the name under which the content of 1.1.0 is published
    std::function<void(nlohmann::ordered_json& manifest)> edit = {};  ///< more changes of it
    int stop_at = 3;  ///< the copy into the game folder that fails; 0: the receipt is written
    std::string lost = kLostFile;  ///< the file of 1.1.0 then lost from the cache, "" none
    int status = 404;              ///< what the lost file's address answers then
};

/// The road to a staged version: the content of 1.1.0 is published as `version.label`, a forced
/// background check stages it and stops where `version` says, then the cached copy of the lost
/// file is deleted and its address answers `version.status`.
inline void stage_stopped(test::World& world, devserver::ModpackService& modpack, const GameFiles& files,
                          const CurlHandleHook& hook, const StoppedVersion& version) {
    const std::string lost = version.lost.empty() ? "" : file_address_path(modpack, "1.1.0", version.lost);
    if (!lost.empty()) world.server().set_fault(devserver::content_server_host(), lost, devserver::Fault{});
    modpack.publish("1.1.0", [&](nlohmann::ordered_json& manifest) {
        manifest["version"] = version.label;
        if (version.edit) version.edit(manifest);
    });
    FailingGameCopy stopping(files.root, version.stop_at);
    PackRoad road;
    road.changes = &stopping;
    auto stopped = check_pack_distribution({}, files, modpack_source(modpack), CancelSignal(), false, true, hook, road);
    ASSERT_FALSE(stopped);
    ASSERT_EQ(stopped.error().kind, GameErrorKind::NoSpace) << stopped.error().message;
    ASSERT_TRUE(std::filesystem::exists(pending_pack_path(files.root)));
    if (lost.empty()) return;
    std::filesystem::remove(pack_cache_dir(files.root) / sha256_hex(modpack.file_bytes("1.1.0", version.lost)));
    world.server().set_fault(devserver::content_server_host(), lost, devserver::Fault::with_status(version.status));
}

/// A staged version that can no longer finish: stopped at its third copy, `kLostFile` lost.
inline void stage_unfinishable(test::World& world, devserver::ModpackService& modpack, const GameFiles& files,
                               const CurlHandleHook& hook, const std::string& label, int status = 404) {
    stage_stopped(world, modpack, files, hook, StoppedVersion{label, {}, 3, kLostFile, status});
}

}  // namespace veltra::game::pack_road
