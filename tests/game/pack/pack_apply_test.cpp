// The apply transaction on fixture game directories with the player's files: first install,
// archives and mods the player placed under pack names, edited settings, a pack that drops
// files, letter case across versions, and runs repeated after a stop. In every case each
// player file ends in place unchanged or under backups/<transaction>/ with its bytes.

#include "game/pack/pack_apply.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "addon_archive/archive.h"
#include "answers_while_swapped.h"
#include "devserver/zip_builder.h"
#include "game/files/json_file.h"
#include "game/folder_names.h"
#include "game/pack/pack_transaction.h"
#include "game/pack/pack_verify.h"
#include "pack_records_of.h"
#include "support/digest.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace veltra::game {
namespace pack_apply_test {
namespace fs = std::filesystem;

std::string resource_zip(const std::string& note) {
    return devserver::build_zip({{"pack.mcmeta", R"({"pack":{"pack_format":34,"description":"x"}})"},
                                 {"assets/minecraft/texts/note.txt", note}});
}
std::string shader_zip(const std::string& note) { return devserver::build_zip({{"shaders/final.fsh", note}}); }

// Counts the changes it passes on.
class CountingChanges final : public PackFileChanges {
public:
    GameResult<void> make(const RootAnchor& root, const PackFileChange& change, const CancelSignal& cancel) override {
        made.push_back(change);
        return PackFileChanges::make(root, change, cancel);
    }
    std::size_t copies_to(const fs::path& path) const {
        return static_cast<std::size_t>(std::ranges::count_if(made, [&](const PackFileChange& c) {
            const auto* copy = std::get_if<CopyPackFile>(&c);
            return copy != nullptr && copy->to == path;
        }));
    }
    std::size_t writes_of(const fs::path& path) const {
        return static_cast<std::size_t>(std::ranges::count_if(made, [&](const PackFileChange& c) {
            const auto* write = std::get_if<WritePackRecord>(&c);
            return write != nullptr && write->path == path;
        }));
    }
    std::size_t copies() const {
        return static_cast<std::size_t>(
            std::ranges::count_if(made, [](const PackFileChange& c) { return std::holds_alternative<CopyPackFile>(c); }));
    }
    std::vector<PackFileChange> made;
};

class PackApplyTest : public ::testing::Test {
protected:
    // A pack entry whose content sits in the pack cache.
    PackFile entry(const std::string& path, const std::string& content, Rule rule = Rule::Replace) {
        const std::string digest = sha256_hex(content);
        test::write_file(pack_cache_dir(root()) / digest, content);
        return PackFile{path, digest, content.size(), std::nullopt, digest, rule, std::nullopt};
    }
    static PackManifest manifest(std::vector<PackFile> files, std::string version = "1.0") {
        return PackManifest{1, "pack", std::move(version), "1.21.1", "21.1.266", std::move(files)};
    }
    // Installs `files` as the previous pack: placed and recorded in pack.json.
    void install_previous(const PackManifest& old) {
        for (const PackFile& f : old.files) {
            test::write_file(game() / f.path, test::read_file(pack_cache_dir(root()) / f.sha256));
        }
        previous_ = Receipt{old, "/src"};
        ASSERT_TRUE(write_json_file(installed_pack_path(root()), *previous_));
    }
    void stage(const PackManifest& next, std::vector<std::string> new_archives = {}) {
        pending_ = PendingPackInstall{next, "/src", "tx1", std::move(new_archives)};
        ASSERT_TRUE(write_json_file(pending_pack_path(root()), pending_));
    }
    // One run as the sync step makes it: the transaction and receipt read back from disk.
    std::string run() {
        auto pending = read_pending_pack_of(root());
        if (!pending) return pending.error().message;
        auto receipt = read_installed_pack_of(root());
        if (!receipt) return receipt.error().message;
        auto applied = apply_pending_pack(open_root_anchor(root()).value(), *pending, *receipt, cancel_, {}, changes_);
        return applied ? "ok" : applied.error().message;
    }
    void player_file(const std::string& path, const std::string& bytes) {
        test::write_file(game() / path, bytes);
        player_[path] = bytes;
    }
    // Every player file is in place unchanged or saved with its bytes.
    void expect_player_files_kept() {
        for (const auto& [path, bytes] : player_) {
            const bool in_place = fs::exists(game() / path) && test::read_file(game() / path) == bytes;
            const fs::path saved = backups() / path;
            const bool backed_up = fs::exists(saved) && test::read_file(saved) == bytes;
            EXPECT_TRUE(in_place || backed_up) << path;
        }
    }
    fs::path root() const { return dir_.path(); }
    fs::path game() const { return game_dir(root()); }
    fs::path backups() const { return profile_dir(root()) / "backups/tx1"; }
    std::string game_file(const std::string& path) const { return test::read_file(game() / path); }

    test::TempDir dir_;
    CancelSignal cancel_;
    CountingChanges changes_;
    std::optional<Receipt> previous_;
    PendingPackInstall pending_;
    std::map<std::string, std::string> player_;
};

TEST_F(PackApplyTest, FirstInstallCopiesEverythingAndRecordsTheArchivesOnce) {
    const auto next = manifest({entry("mods/a.jar", "mod a"), entry("config/a.toml", "conf", Rule::Backup),
                                entry("resourcepacks/R.zip", resource_zip("r")),
                                entry("shaderpacks/S.zip", shader_zip("s"))});
    stage(next);
    std::vector<ProgressUpdate> reports;
    auto pending = read_pending_pack_of(root());
    ASSERT_TRUE(pending);
    ASSERT_TRUE(apply_pending_pack(open_root_anchor(root()).value(), *pending, std::nullopt, cancel_,
                                   [&](const ProgressUpdate& u) { reports.push_back(u); }, changes_));
    EXPECT_EQ(game_file("resourcepacks/R.zip"), resource_zip("r"));
    EXPECT_EQ(game_file("config/a.toml"), "conf");
    EXPECT_EQ(changes_.writes_of(pending_pack_path(root())), 1u);
    EXPECT_EQ(changes_.copies(), 4u);
    EXPECT_FALSE(fs::exists(profile_dir(root()) / "backups"));
    EXPECT_FALSE(fs::exists(pending_pack_path(root())));
    auto receipt = read_installed_pack_of(root());
    ASSERT_TRUE(receipt && *receipt);
    EXPECT_EQ((*receipt)->manifest, next);
    ASSERT_EQ(reports.size(), 4u);
    EXPECT_EQ(reports[1].status, "Применение сборки");
    EXPECT_EQ(reports[1].detail, "config/a.toml");
    EXPECT_TRUE(reports[1].determinate);
    EXPECT_EQ(reports[1].done, 2u);
    EXPECT_EQ(reports[1].files_done, 2u);
    EXPECT_EQ(reports[1].total, 4u);
    EXPECT_EQ(reports[1].files_total, 4u);
    EXPECT_TRUE(verify_installed_pack(root(), cancel_));

    // A pack without archives never rewrites pending-pack.json.
    CountingChanges plain;
    stage(manifest({entry("mods/a.jar", "mod a")}, "1.1"));
    auto again = read_pending_pack_of(root());
    ASSERT_TRUE(again);
    ASSERT_TRUE(apply_pending_pack(open_root_anchor(root()).value(), *again, std::nullopt, cancel_, {}, plain));
    EXPECT_EQ(plain.writes_of(pending_pack_path(root())), 0u);
}

TEST_F(PackApplyTest, RefusesAPlayerFileUnderANewArchiveOrModName) {
    struct Case {
        const char* name;
        std::string path;
        std::string player_bytes;
        std::vector<std::string> new_archives;
        std::string message;
    };
    const std::string pack_zip = resource_zip("pack");
    const std::vector<Case> cases = {
        {"player's own pack", "resourcepacks/R.zip", resource_zip("mine"), {},
         "Архив resourcepacks/R.zip уже существует. Пользовательский файл сохранён."},
        {"same bytes, not placed by this transaction", "resourcepacks/R.zip", pack_zip, {},
         "Архив resourcepacks/R.zip уже существует. Пользовательский файл сохранён."},
        {"placed by this transaction, changed since", "resourcepacks/R.zip", resource_zip("changed"),
         {"resourcepacks/R.zip"}, "Архив resourcepacks/R.zip уже существует. Пользовательский файл сохранён."},
        {"a mod of other content", "mods/m.jar", "my mod",  {},
         "Файл mods/m.jar добавлен или изменён вручную. Он сохранён; перенесите его перед обновлением сборки."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root() / "profiles");
        player_.clear();
        player_file(c.path, c.player_bytes);
        stage(manifest({entry("mods/m.jar", "pack mod"), entry("resourcepacks/R.zip", pack_zip)}), c.new_archives);
        const std::string staged = test::read_file(pending_pack_path(root()));
        EXPECT_EQ(run(), c.message);
        EXPECT_EQ(game_file(c.path), c.player_bytes);
        EXPECT_EQ(test::read_file(pending_pack_path(root())), staged);
        EXPECT_FALSE(fs::exists(game() / (c.path[0] == 'm' ? "resourcepacks/R.zip" : "mods/m.jar")));
    }
}

TEST_F(PackApplyTest, ChecksEachNewFileWhereItIsPlacedInManifestOrder) {
    // The mod's check comes before the path of the file after it is placed, which a link on
    // its way refuses.
    player_file("mods/m.jar", "my mod");
    fs::create_directories(root() / "elsewhere");
    fs::create_directory_symlink(root() / "elsewhere", game() / "config");
    stage(manifest({entry("mods/m.jar", "pack mod"), entry("config/c.toml", "conf", Rule::Backup)}));
    EXPECT_EQ(run(),
              "Файл mods/m.jar добавлен или изменён вручную. Он сохранён; перенесите его перед "
              "обновлением сборки.");

    player_file("mods/m.jar", "pack mod");
    const std::string unplaced = run();
    EXPECT_NE(unplaced, "ok");
    EXPECT_FALSE(unplaced.starts_with("Файл mods/m.jar")) << unplaced;
    EXPECT_FALSE(fs::exists(root() / "elsewhere/c.toml"));
}

TEST_F(PackApplyTest, AcceptsWhatThisTransactionOrThePlayerAlreadyPlacedWithThePackContent) {
    const std::string pack_zip = resource_zip("pack");
    player_file("mods/m.jar", "pack mod");  // the player copied the same mod
    test::write_file(game() / "resourcepacks/R.zip", pack_zip);  // left by an interrupted run
    stage(manifest({entry("mods/m.jar", "pack mod"), entry("resourcepacks/R.zip", pack_zip)}),
          {"resourcepacks/R.zip"});
    EXPECT_EQ(run(), "ok");
    EXPECT_EQ(changes_.copies(), 0u);
    EXPECT_EQ(changes_.writes_of(pending_pack_path(root())), 0u);
    expect_player_files_kept();
}

TEST_F(PackApplyTest, UpdatesOverThePlayersChangesKeepingEveryOne) {
    const auto old = manifest({entry("Mods/A.jar", "mod a 1"), entry("mods/kept.jar", "kept 1"),
                               entry("mods/dropped.jar", "dropped 1"), entry("mods/edited-dropped.jar", "e 1"),
                               entry("config/b.toml", "b 1", Rule::Backup), entry("config/p.toml", "p 1", Rule::Preserve),
                               entry("config/old.toml", "old", Rule::Backup), entry("shaderpacks/S.zip", shader_zip("s"))});
    install_previous(old);
    player_file("mods/kept.jar", "kept 1, edited by the player");
    player_file("mods/edited-dropped.jar", "e 1, edited");
    player_file("config/b.toml", "b 1 edited");
    player_file("config/p.toml", "p 1 edited");
    player_file("mods/dropped.jar", "dropped 1");
    player_file("shaderpacks/S.zip", shader_zip("s"));
    fs::rename(game() / "Mods/A.jar", game() / "mods/A.jar");  // the game's lower-case folder
    const auto next = manifest({entry("mods/a.jar", "mod a 2"), entry("mods/kept.jar", "kept 2"),
                                entry("config/b.toml", "b 2", Rule::Backup), entry("config/p.toml", "p 2", Rule::Preserve),
                                entry("config/new.toml", "n", Rule::Preserve)},
                               "2.0");
    stage(next);
    ASSERT_EQ(run(), "ok");

    EXPECT_EQ(game_file("mods/A.jar"), "mod a 2");  // one file in two spellings
    EXPECT_FALSE(fs::exists(game() / "mods/a.jar"));
    EXPECT_EQ(game_file("mods/kept.jar"), "kept 2");
    EXPECT_EQ(test::read_file(backups() / "mods/kept.jar"), "kept 1, edited by the player");
    EXPECT_EQ(game_file("config/b.toml"), "b 2");
    EXPECT_EQ(test::read_file(backups() / "config/b.toml"), "b 1 edited");
    EXPECT_EQ(game_file("config/p.toml"), "p 1 edited");
    EXPECT_FALSE(fs::exists(backups() / "config/p.toml"));
    EXPECT_EQ(game_file("config/new.toml"), "n");
    EXPECT_EQ(game_file("config/old.toml"), "old");              // settings are never removed
    EXPECT_EQ(game_file("mods/edited-dropped.jar"), "e 1, edited");  // changed: left in place
    EXPECT_FALSE(fs::exists(backups() / "mods/edited-dropped.jar"));
    EXPECT_FALSE(fs::exists(game() / "mods/dropped.jar"));
    EXPECT_FALSE(fs::exists(game() / "shaderpacks/S.zip"));
    EXPECT_EQ(test::read_file(backups() / "shaderpacks/S.zip"), shader_zip("s"));
    expect_player_files_kept();
    EXPECT_TRUE(verify_installed_pack(root(), cancel_));
}

TEST_F(PackApplyTest, ASecondRunOfTheTransactionKeepsTheFirstSavedCopy) {
    install_previous(manifest({entry("config/b.toml", "b 1", Rule::Backup)}));
    player_file("config/b.toml", "b 1 edited");
    stage(manifest({entry("config/b.toml", "b 2", Rule::Backup)}, "2.0"));
    const std::string staged = test::read_file(pending_pack_path(root()));
    ASSERT_EQ(run(), "ok");
    // The same transaction again, over a file changed meanwhile.
    test::write_file(pending_pack_path(root()), staged);
    test::write_file(game() / "config/b.toml", "changed after the first run");
    ASSERT_EQ(run(), "ok");
    EXPECT_EQ(test::read_file(backups() / "config/b.toml"), "b 1 edited");
    EXPECT_EQ(game_file("config/b.toml"), "b 2");
}

TEST_F(PackApplyTest, AStopAfterTheReceiptCompletesWithoutCopying) {
    const auto next = manifest({entry("mods/a.jar", "mod a"), entry("resourcepacks/R.zip", resource_zip("r"))});
    stage(next);
    const std::string staged = test::read_file(pending_pack_path(root()));
    ASSERT_EQ(run(), "ok");
    test::write_file(pending_pack_path(root()), staged);  // as if deleting it had not happened
    CountingChanges second;
    auto pending = read_pending_pack_of(root());
    auto receipt = read_installed_pack_of(root());
    ASSERT_TRUE(pending && receipt);
    ASSERT_TRUE(apply_pending_pack(open_root_anchor(root()).value(), *pending, *receipt, cancel_, {}, second));
    EXPECT_EQ(second.copies(), 0u);
    EXPECT_FALSE(fs::exists(pending_pack_path(root())));
}

TEST_F(PackApplyTest, ADamagedCacheOrACancelStopsBeforeTheReceipt) {
    const auto a = entry("mods/a.jar", "mod a");
    stage(manifest({a, entry("mods/b.jar", "mod b")}));
    test::write_file(pack_cache_dir(root()) / a.sha256, "mod A");
    EXPECT_EQ(run(), "Повреждён кэш сборки; повторите восстановление.");
    EXPECT_TRUE(fs::exists(pending_pack_path(root())));
    test::write_file(pack_cache_dir(root()) / a.sha256, "mod a");
    cancel_.request_cancel();
    EXPECT_EQ(run(), "Операция отменена. Загруженные части сохранены.");
    EXPECT_FALSE(fs::exists(installed_pack_path(root())));
}

// The disk, except that `folder` is swapped for a link to a copy of it outside the game root
// right before the first copy into it.
class SwapBeforeCopy final : public PackFileChanges {
public:
    SwapBeforeCopy(fs::path folder, fs::path outside) : folder_(folder), swap_(std::move(folder), std::move(outside)) {}
    GameResult<void> make(const RootAnchor& root, const PackFileChange& change, const CancelSignal& cancel) override {
        const auto* copy = std::get_if<CopyPackFile>(&change);
        if (!swap_.swapped() && copy != nullptr && copy->to.parent_path() == folder_) swapped_ = swap_.swap();
        return PackFileChanges::make(root, change, cancel);
    }
    [[nodiscard]] bool swapped() const { return swapped_; }
    [[nodiscard]] bool swap_back() { return swap_.swap(); }

private:
    fs::path folder_;
    test::SwappedForLink swap_;
    bool swapped_ = false;
};

// The game's mods folder swapped for a link to a copy of itself outside the game root right
// before the apply copies into it, in an update and in a repair: the copy fails with the refusal
// of a link, the outside copy stays as it was, and once the folder is back the apply ends.
TEST_F(PackApplyTest, AFolderSwappedForALinkBeforeACopyIntoItChangesNothingOutside) {
    struct Case {
        const char* name;
        bool update;           ///< else the installed version again
        std::string expected;  ///< alpha.jar in the game once applied
    };
    for (const Case& c : {Case{"an update", true, "alpha 2"}, Case{"a repair", false, "alpha 1"}}) {
        fs::remove_all(root());
        const auto v1 = manifest({entry("mods/alpha.jar", "alpha 1"), entry("config/a.toml", "conf 1", Rule::Backup)});
        const auto v2 = manifest({entry("mods/alpha.jar", "alpha 2"), entry("config/a.toml", "conf 2", Rule::Backup)},
                                 "2.0");
        install_previous(v1);
        test::write_file(game() / "mods/alpha.jar", "damaged");
        stage(c.update ? v2 : v1);
        const fs::path outside = dir_.path().parent_path() / (dir_.path().filename().string() + "-outside");
        fs::remove_all(outside);
        const fs::path copy = outside / "mods";
        SwapBeforeCopy swapping(game() / "mods", copy);
        const std::string before = test::read_file(copy / "alpha.jar");
        auto pending = read_pending_pack_of(root());
        ASSERT_TRUE(pending) << c.name;
        auto applied = apply_pending_pack(open_root_anchor(root()).value(), *pending, previous_, cancel_, {}, swapping);
        ASSERT_TRUE(swapping.swapped()) << c.name;
        EXPECT_EQ(test::read_file(copy / "alpha.jar"), before) << c.name;
        EXPECT_EQ(fs::directory_iterator(copy) == fs::directory_iterator(), false) << c.name;
        ASSERT_FALSE(applied) << c.name;
        EXPECT_EQ(applied.error().message, "Переход через ссылку в управляемой папке запрещён.") << c.name;
        ASSERT_TRUE(swapping.swap_back()) << c.name;
        EXPECT_EQ(run(), "ok") << c.name;
        EXPECT_EQ(game_file("mods/alpha.jar"), c.expected) << c.name;
        fs::remove_all(outside);
    }
}

// The pack cache exchanged for a link to a copy of it outside the game root, again and again
// while the add-on check of the apply inspects a cached archive: the copy holds another archive
// under the same digest, no resource pack at all, yet the check reads the cached copy and passes,
// or refuses the link; it never answers for the outside archive.
TEST_F(PackApplyTest, APackCacheExchangedForALinkNeverLendsTheCheckAnOutsideArchive) {
    const PackFile archive = entry("resourcepacks/R.zip", resource_zip("pack"));
    const fs::path outside = dir_.path().parent_path() / (dir_.path().filename().string() + "-outside");
    fs::remove_all(outside);
    const fs::path copy = outside / "pack";
    test::SwappedForLink swap(pack_cache_dir(root()), copy);
    test::write_file(copy / archive.sha256, shader_zip("outside"));
    if (!swap.swap()) GTEST_SKIP() << "this file system cannot exchange two names";
    ASSERT_TRUE(swap.swap());

    const RootAnchor anchor = open_root_anchor(root()).value();
    const fs::path cached = pack_cache_dir(root()) / archive.sha256;
    const auto seen = answers_while_swapped(swap, 2000, [&] {
        auto inspected = inspect_pack_archive(anchor, cached, archive.path);
        return inspected ? std::string("ok") : inspected.error().message;
    });

    // A name being exchanged may be missed by a look-up on some file systems; what matters is
    // that no answer is the outside archive's.
    const auto outside_answer =
        addon_archive::inspect_addon_archive_bytes(shader_zip("outside"), addon_archive::AddonKind::Resource);
    ASSERT_FALSE(outside_answer);
    EXPECT_FALSE(seen.answers.contains(outside_answer.error().message)) << seen.text();
    EXPECT_TRUE(seen.answers.contains("ok")) << seen.text();
    EXPECT_EQ(test::read_file(copy / archive.sha256), shader_zip("outside"));
    EXPECT_TRUE(inspect_pack_archive(anchor, cached, archive.path));
    fs::remove_all(outside);
}

}  // namespace pack_apply_test
}  // namespace veltra::game
