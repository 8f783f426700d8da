// The resource-pack step after a game operation runs the add-ons code only for a modpack that
// manages files under resourcepacks/.

#include "game_ui/pack_resource_packs.h"

#include <gtest/gtest.h>

#include "game/files/json_file.h"
#include "game/files/layout.h"
#include "game/pack/pack_records.h"
#include "support/digest.h"
#include "testing/game_lock.h"
#include "testing/temp_dir.h"
#include "testing/world.h"

namespace veltra::game_ui {
namespace resource_packs_test {

namespace fs = std::filesystem;
using game::GameErrorKind;
using game::GameFiles;
using game::PackFile;
using game::PackManifest;
using game::Receipt;
using game::Rule;
using game::installed_pack_path;
using game::write_json_file;

PackFile pack_file(std::string path) {
    const Rule rule = path.starts_with("config/") ? Rule::Backup : Rule::Replace;
    return PackFile{std::move(path), sha256_hex("x"), 1, std::nullopt, "f/x", rule, std::nullopt};
}

TEST(PackResourcePacks, OnlyAPackWithResourcePacksReachesTheAddOns) {
    veltra::test::WorldOptions options;
    options.install_services = false;
    veltra::test::World world(std::move(options));
    ASSERT_TRUE(world.ok());
    veltra::test::TempDir dir;
    GameFiles files{dir.path(), {}};
    const auto hook = veltra::test::make_curl_hook(world);

    // No pack at all: nothing to do.
    EXPECT_TRUE(resync_pack_resource_packs(files, CancelSignal(), hook));

    // While another process holds the game files the add-ons step cannot run: its refusal shows
    // which packs reach it.
    veltra::test::GameLockHolder holder(dir.path());
    ASSERT_TRUE(holder.held());
    struct Case {
        const char* path;
        bool reaches_addons;
    };
    const Case cases[] = {{"mods/a.jar", false},
                          {"config/resourcepacks.txt", false},
                          {"shaderpacks/s.zip", false},
                          {"resourcepacks/a.zip", true}};
    for (const auto& c : cases) {
        const PackManifest manifest{1, "pack", "1.0", "1.21.1", "21.1.266", {pack_file("mods/base.jar"), pack_file(c.path)}};
        ASSERT_TRUE(write_json_file(installed_pack_path(dir.path()), Receipt{manifest, "/src"}));
        const auto result = resync_pack_resource_packs(files, CancelSignal(), hook);
        EXPECT_EQ(!result && result.error().kind == GameErrorKind::Busy, c.reaches_addons) << c.path;
        if (!c.reaches_addons) {
            EXPECT_TRUE(result) << c.path << ": " << (result ? "" : result.error().message);
        }
    }
}

}  // namespace resource_packs_test
}  // namespace veltra::game_ui
