#pragma once
// The content server's modpack channel in a bare local world, and a game root whose profile
// already records the pack's NeoForge client (so the pack road installs no client).

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "devserver/services/modpack.h"
#include "game/download/download_client.h"
#include "game/files/profile.h"
#include "game/pack/pack_source.h"
#include "testing/world.h"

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
    ASSERT_TRUE(save_game_profile(root, profile));
}

/// The source the world publishes at `path`.
inline PackSource modpack_source(const devserver::ModpackService& modpack, const std::string& path = "/manifest.json") {
    auto source = validate_pack_source(modpack.address(path), false);
    EXPECT_TRUE(source);
    return source ? *source : PackSource{};
}

}  // namespace veltra::game::pack_road
