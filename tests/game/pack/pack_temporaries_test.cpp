#include "game/pack/pack_temporaries.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/diagnostics.h"
#include "game/errors.h"
#include "game/files/files.h"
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

TEST(PackTemporaries, OnlyTheLaunchersOwnNamesAreWritersTemporaries) {
    const std::string id = "0123456789abcdef";
    EXPECT_EQ(temporary_file_name("pack.json", id), ".pack.json.veltra-0123456789abcdef.tmp");
    EXPECT_EQ(temporary_file_base(temporary_file_name("pack.json", id)), "pack.json");
    auto made = random_id();
    ASSERT_TRUE(made);
    EXPECT_TRUE(is_writer_temporary(temporary_file_name("copy", *made)));
    for (const char* name : {".copy.veltra-0123456789ABCDEF.tmp", ".copy.veltra-0123456789abcde.tmp",
                             ".copy.veltra-0123456789abcdef0.tmp", "copy.veltra-0123456789abcdef.tmp",
                             "..veltra-0123456789abcdef.tmp", ".copy.veltra-0123456789abcdef.tmp.jar",
                             ".copy-veltra-0123456789abcdef.tmp", ".copy-0123456789abcdef.tmp",
                             ".a.jar-0123456789abcdef.tmp"}) {
        EXPECT_FALSE(is_writer_temporary(name)) << name;
    }
}

// The disk, except that removing `refused` fails as an immutable file does.
class RefusedRemoval final : public PackFileChanges {
public:
    explicit RefusedRemoval(fs::path refused) : refused_(std::move(refused)) {}
    GameResult<void> make(const PackFileChange& change, const CancelSignal& cancel) override {
        const auto* removal = std::get_if<RemovePackFile>(&change);
        if (removal != nullptr && removal->path == refused_) return fail(os_error(EPERM));
        return PackFileChanges::make(change, cancel);
    }

private:
    fs::path refused_;
};

TEST(PackTemporaries, ANextRunRemovesOnlyItsOwnLeftoversInTheFoldersItWrites) {
    const test::TempDir dir;
    const fs::path root = dir.path();
    const std::string shaped = "config/.state.veltra-0123456789abcdef.tmp";
    const PackManifest staged{
        1, "pack", "2", "1.21.1", "21.1.266",
        {entry("mods/a.jar"), entry("config/deep/c.toml", Rule::Backup), entry(shaped, Rule::Backup)}};
    const PackManifest installed{1, "pack", "1", "1.21.1", "21.1.266", {entry("resourcepacks/r.zip")}};
    ASSERT_TRUE(write_json_file(pending_pack_path(root), PendingPackInstall{staged, "/src", "0123abcd", {}}));
    ASSERT_TRUE(write_json_file(installed_pack_path(root), Receipt{installed, "/src"}));

    struct Case {
        std::string path;  ///< below the game root
        bool removed;
    };
    const std::string game = "profiles/main/game/";
    const std::string id = "0123456789abcdef";
    const std::vector<Case> cases = {
        {game + "mods/" + temporary_file_name("copy", id), true},
        {game + "mods/" + temporary_file_name("a.jar", id), true},
        {game + "config/deep/" + temporary_file_name("copy", "fedcba9876543210"), true},
        {game + "resourcepacks/" + temporary_file_name("copy", id), true},
        {"cache/pack/" + temporary_file_name("copy", id), true},
        {"cache/pack/" + temporary_file_name("auto-manifest.json", id), true},
        {"profiles/main/" + temporary_file_name("pending-pack.json", id), true},
        {"profiles/main/backups/0123abcd/config/" + temporary_file_name("copy", id), true},
        {"profiles/main/backups/0123abcd.undone/mods/" + temporary_file_name("copy", id), true},
        // A name a manifest gives, in place and saved, is the pack's or the player's.
        {game + shaped, false},
        {"profiles/main/backups/0123abcd/" + shaped, false},
        {"profiles/main/backups/0123abcd.undone/" + shaped, false},
        // Other names, and folders the pack road does not write, are the player's.
        {game + "mods/.foo-0123456789abcdef.tmp", false},
        {game + "mods/.copy-0123456789abcdef.tmp", false},
        {game + "mods/" + temporary_file_name("copy", "0123456789ABCDEF"), false},
        {game + "mods/" + temporary_file_name("copy", id) + ".jar", false},
        {game + "shaderpacks/" + temporary_file_name("copy", id), false},
        {game + "saves/" + temporary_file_name("copy", id), false},
        {"profiles/main/backups/other/" + temporary_file_name("copy", id), false},
    };
    for (const Case& c : cases) test::write_file(root / c.path, "left");
    fs::create_directories(root / game / "mods" / temporary_file_name("x", id));  // a folder stays
    // One leftover that cannot be removed: the sweep logs it and goes on.
    const fs::path stuck = root / game / "mods" / temporary_file_name("stuck", id);
    test::write_file(stuck, "left");
    fs::create_directories(profile_dir(root) / "logs");

    RefusedRemoval changes(stuck);
    remove_pack_temporaries(root, changes);
    for (const Case& c : cases) EXPECT_EQ(fs::exists(root / c.path), !c.removed) << c.path;
    EXPECT_TRUE(fs::is_directory(root / game / "mods" / temporary_file_name("x", id)));
    EXPECT_TRUE(fs::exists(stuck));
    const std::string log = test::read_file(diagnostics_folder(root) / kDiagnosticsFileName);
    EXPECT_NE(log.find("pack.temporary_skipped"), std::string::npos) << log;
    EXPECT_NE(log.find(stuck.filename().string()), std::string::npos) << log;
    EXPECT_EQ(log.find("pack.temporary_skipped", log.find("pack.temporary_skipped") + 1), std::string::npos) << log;
}

}  // namespace
}  // namespace veltra::game
