#include "game/pack/pack_temporaries.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/files/json_file.h"
#include "game/folder_names.h"
#include "game/pack/pack_records.h"
#include "support/digest.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace veltra::game {
namespace {
namespace fs = std::filesystem;

PackFile entry(std::string path, Rule rule = Rule::Replace) {
    return PackFile{std::move(path), sha256_hex("x"), 1, std::nullopt, "x", rule, std::nullopt};
}

TEST(PackTemporaries, ANextRunRemovesExactlyTheWritersTemporariesOfTheFoldersItWrites) {
    const test::TempDir dir;
    const fs::path root = dir.path();
    const PackManifest staged{
        1, "pack", "2", "1.21.1", "21.1.266", {entry("mods/a.jar"), entry("config/deep/c.toml", Rule::Backup)}};
    const PackManifest installed{1, "pack", "1", "1.21.1", "21.1.266", {entry("resourcepacks/r.zip")}};
    ASSERT_TRUE(write_json_file(pending_pack_path(root), PendingPackInstall{staged, "/src", "0123abcd", {}}));
    ASSERT_TRUE(write_json_file(installed_pack_path(root), Receipt{installed, "/src"}));

    struct Case {
        std::string path;  ///< below the game root
        bool removed;
    };
    const std::string game = "profiles/main/game/";
    const std::vector<Case> cases = {
        {game + "mods/.copy-0123456789abcdef.tmp", true},
        {game + "mods/.a.jar-0123456789abcdef.tmp", true},
        {game + "config/deep/.copy-fedcba9876543210.tmp", true},
        {game + "resourcepacks/.copy-0123456789abcdef.tmp", true},
        {"cache/pack/.copy-0123456789abcdef.tmp", true},
        {"cache/pack/.auto-manifest.json-0123456789abcdef.tmp", true},
        {"profiles/main/.pending-pack.json-0123456789abcdef.tmp", true},
        {"profiles/main/backups/0123abcd/config/.copy-0123456789abcdef.tmp", true},
        // Other names, and folders the pack road does not write, are the player's.
        {game + "mods/.copy-0123456789ABCDEF.tmp", false},
        {game + "mods/.copy-0123456789abcde.tmp", false},
        {game + "mods/copy-0123456789abcdef.tmp", false},
        {game + "mods/.-0123456789abcdef.tmp", false},
        {game + "mods/.copy-0123456789abcdef.tmp.jar", false},
        {game + "config/.copy-0123456789abcdef.tmp", false},
        {game + "saves/.copy-0123456789abcdef.tmp", false},
        {"profiles/main/backups/other/.copy-0123456789abcdef.tmp", false},
    };
    for (const Case& c : cases) test::write_file(root / c.path, "left");
    fs::create_directories(root / game / "mods/.x-0123456789abcdef.tmp");  // a folder stays

    ASSERT_TRUE(remove_pack_temporaries(root, disk_pack_file_changes()));
    for (const Case& c : cases) EXPECT_EQ(fs::exists(root / c.path), !c.removed) << c.path;
    EXPECT_TRUE(fs::is_directory(root / game / "mods/.x-0123456789abcdef.tmp"));
}

}  // namespace
}  // namespace veltra::game
