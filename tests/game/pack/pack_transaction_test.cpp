#include "game/pack/pack_transaction.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "answers_while_swapped.h"
#include "game/files/json_file.h"
#include "game/files/layout.h"
#include "game/folder_names.h"
#include "game/pack/pack_verify.h"
#include "pack_records_of.h"
#include "platform/unique_fd.h"
#include "support/digest.h"
#include "swap_at_step.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace veltra::game {
namespace {
namespace fs = std::filesystem;

PackFile file_of(std::string path, const std::string& content, Rule rule = Rule::Replace) {
    return PackFile{std::move(path), sha256_hex(content), content.size(), std::nullopt, "f/" + sha256_hex(content),
                    rule, std::nullopt};
}

PackManifest transaction_manifest(std::vector<PackFile> files, std::string id = "pack", std::string version = "1.0") {
    return PackManifest{1, std::move(id), std::move(version), "1.21.1", "21.1.266", std::move(files)};
}

std::string result_text(const GameResult<void>& r) { return r ? std::string("ok") : r.error().message; }

class PackTransactionTest : public ::testing::Test {
protected:
    void install(const PackManifest& manifest) {
        ASSERT_TRUE(write_json_file(installed_pack_path(root()), Receipt{manifest, "/src"}));
    }
    void game_file(const std::string& path, const std::string& content) {
        test::write_file(game_dir(root()) / path, content);
    }
    fs::path root() const { return dir_.path(); }
    GameResult<void> verify() { return verify_installed_pack(root(), cancel_); }
    /// A folder beside the game root, for copies that links in the root point to.
    fs::path outside() const { return root().parent_path() / (root().filename().string() + "-outside"); }
    void TearDown() override { fs::remove_all(outside()); }

    test::TempDir dir_;
    CancelSignal cancel_;
};

constexpr const char* kLinkRefused = "Переход через ссылку в управляемой папке запрещён.";

TEST_F(PackTransactionTest, VerifyChecksReplaceFilesInManifestOrder) {
    EXPECT_EQ(result_text(verify()), "ok");  // no pack
    install(transaction_manifest({file_of("Mods/A.jar", "mod a"), file_of("config/c.toml", "conf", Rule::Backup),
                         file_of("mods/b.jar", "mod b"), file_of("resourcepacks/r.zip", "zip")}));
    game_file("mods/a.jar", "mod a");  // placed under the lower-case folder and found by its key
    game_file("config/c.toml", "edited by the player");
    game_file("mods/b.jar", "mod b");
    game_file("resourcepacks/r.zip", "zip");
    EXPECT_EQ(result_text(verify()), "ok");

    game_file("mods/b.jar", "mod B");  // same size, other content
    EXPECT_EQ(result_text(verify()), "Требуется восстановление сборки: mods/b.jar");
    fs::remove(game_dir(root()) / "resourcepacks/r.zip");
    game_file("mods/a.jar", "mod a, longer");  // the first failure in manifest order decides
    auto failed = verify();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, GameErrorKind::Integrity);
    EXPECT_EQ(failed.error().message, "Требуется восстановление сборки: Mods/A.jar");

    game_file("mods/a.jar", "mod a");
    game_file("mods/b.jar", "mod b");
    fs::create_directories(game_dir(root()) / "resourcepacks/r.zip");
    EXPECT_EQ(result_text(verify()), "Требуется восстановление сборки: resourcepacks/r.zip");
    fs::remove(game_dir(root()) / "resourcepacks/r.zip");
    fs::create_symlink(game_dir(root()) / "mods/b.jar", game_dir(root()) / "resourcepacks/r.zip");
    EXPECT_FALSE(verify());

    // A path that cannot be joined (a link on its way) loses to a damaged file listed before it.
    fs::remove(game_dir(root()) / "resourcepacks/r.zip");
    fs::remove(game_dir(root()) / "resourcepacks");
    fs::create_directory_symlink(game_dir(root()) / "config", game_dir(root()) / "resourcepacks");
    game_file("mods/b.jar", "mod B");
    EXPECT_EQ(result_text(verify()), "Требуется восстановление сборки: mods/b.jar");
    game_file("mods/b.jar", "mod b");
    const std::string unjoined = result_text(verify());
    EXPECT_NE(unjoined, "ok");
    EXPECT_FALSE(unjoined.starts_with("Требуется восстановление сборки")) << unjoined;

    test::write_file(pending_pack_path(root()), "{}");
    EXPECT_EQ(result_text(verify()), "Установка сборки не завершена. Нажмите «Продолжить».");
}

// The launch check of the pack reads from the game root held open: the profile folder (its copy
// holding another pack.json) or the mods folder (its copy holding changed mods) swapped for a
// link to a copy outside the root right before any step of the check gives the folder's own
// answer or a refusal, never the copy's.
TEST_F(PackTransactionTest, VerifyReadsNothingThroughALinkSwappedIn) {
    install(transaction_manifest({file_of("mods/a.jar", "mod a"), file_of("mods/b.jar", "mod b")}));
    game_file("mods/a.jar", "mod a");
    game_file("mods/b.jar", "mod b");
    const fs::path outside = dir_.path().parent_path() / (dir_.path().filename().string() + "-outside");
    const auto other_receipt = [&](const fs::path& copy) {
        ASSERT_TRUE(write_json_file(copy / "pack.json",
                                    Receipt{transaction_manifest({file_of("mods/a.jar", "other")}), "/src"}));
    };
    const std::vector<veltra::test::SwappedFolder> folders = {
        {"the profile folder", veltra::test::real_folder(profile_dir(root())), other_receipt},
        {"the mods folder", veltra::test::real_folder(game_dir(root()) / "mods"),
         [](const fs::path& copy) { test::write_file(copy / "b.jar", "mod B"); }},
    };
    const int steps = veltra::test::count_file_steps([&] { ASSERT_EQ(result_text(verify()), "ok"); });
    veltra::test::swap_before_each_step(
        folders, steps, outside, [] {}, [&] { return verify(); },
        [](const GameResult<void>& verified, const std::string& where) {
            // A profile folder that cannot be looked at counts as one with a staged transaction.
            const std::string staged = "Установка сборки не завершена. Нажмите «Продолжить».";
            if (!verified && verified.error().message == staged) return;
            veltra::test::ends_well_or_refuses_the_link(verified, where);
        },
        [&](const GameResult<void>&, const std::string& where) { EXPECT_EQ(result_text(verify()), "ok") << where; });
    fs::remove_all(outside);
}

TEST_F(PackTransactionTest, RecordsReadBackUnderTheRules) {
    install(transaction_manifest({file_of("mods/a.jar", "a"), file_of("config/iris.properties", "x", Rule::Backup)}));
    auto receipt = read_installed_pack_of(root());
    ASSERT_TRUE(receipt) << receipt.error().message;
    ASSERT_TRUE(*receipt);
    EXPECT_EQ((*receipt)->manifest.files.size(), 1u);

    for (const auto& [id, expected] : std::vector<std::pair<std::string, std::string>>{
             {"0123abcd", "ok"},
             {".", "Путь выходит за папку профиля."},
             {"..", "Путь выходит за папку профиля."},
             {std::string(97, 'a'), "Некорректный идентификатор обновления сборки."},
             {"a/b", "Некорректный идентификатор обновления сборки."},
             {"", "Некорректный идентификатор обновления сборки."}}) {
        ASSERT_TRUE(write_json_file(pending_pack_path(root()), PendingPackInstall{transaction_manifest({}), "/s", id, {}}));
        auto pending = read_pending_pack_of(root());
        EXPECT_EQ(pending ? std::string("ok") : pending.error().message, expected) << id;
    }
}

TEST_F(PackTransactionTest, BeginInstallStagesOnlyWhatMayBeStaged) {
    const fs::path source = root() / "import";
    test::write_file(source / "f/x", "x");
    auto write_manifest = [&](const PackManifest& m) {
        EXPECT_TRUE(write_json_file(source / "manifest.json", m));
        return source / "manifest.json";
    };

    // A local source outside the manifest's folder.
    PackFile outside = file_of("mods/a.jar", "a");
    outside.local = "../secret.jar";
    EXPECT_EQ(result_text(begin_pack_install(root(), write_manifest(transaction_manifest({outside})))),
              "Путь выходит за папку профиля.");
    EXPECT_FALSE(pack_transaction_staged(root()));

    install(transaction_manifest({file_of("mods/a.jar", "a")}));
    EXPECT_EQ(result_text(begin_pack_install(root(), write_manifest(transaction_manifest({}, "other")))),
              "Этот профиль уже занят другой сборкой. Выберите отдельную папку профиля.");
    EXPECT_FALSE(pack_transaction_staged(root()));

    const PackManifest newer = transaction_manifest({file_of("mods/a.jar", "a2")}, "pack", "2.0");
    ASSERT_EQ(result_text(begin_pack_install(root(), write_manifest(newer))), "ok");
    auto pending = read_pending_pack_of(root());
    ASSERT_TRUE(pending) << pending.error().message;
    EXPECT_EQ(pending->manifest, newer);
    EXPECT_EQ(pending->source_dir, fs::canonical(source));
    EXPECT_EQ(pending->transaction.size(), 16u);
    EXPECT_TRUE(pending->new_archives.empty());

    // Staged already: refused before the manifest is read; a repair leaves it as it is.
    EXPECT_EQ(result_text(begin_pack_install(root(), root() / "missing.json")),
              "Сначала продолжите незавершённую установку сборки.");
    const std::string staged = test::read_file(pending_pack_path(root()));
    EXPECT_EQ(result_text(begin_pack_reapply(root())), "ok");
    EXPECT_EQ(test::read_file(pending_pack_path(root())), staged);

    // A repair of the installed pack stages it under a fresh id.
    fs::remove(pending_pack_path(root()));
    ASSERT_EQ(result_text(begin_pack_reapply(root())), "ok");
    auto repair = read_pending_pack_of(root());
    ASSERT_TRUE(repair);
    EXPECT_EQ(repair->manifest.version, "1.0");
    EXPECT_EQ(repair->source_dir, "/src");

    // Another holder of launcher.lock.
    fs::remove(pending_pack_path(root()));
    auto held = lock_game_files(root());
    ASSERT_TRUE(held);
    auto busy = begin_pack_reapply(root());
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().kind, GameErrorKind::Busy);
}

TEST_F(PackTransactionTest, ReapplyWithoutAPackWritesNothing) {
    EXPECT_EQ(result_text(begin_pack_reapply(root())), "ok");
    EXPECT_FALSE(pack_transaction_staged(root()));
}

// The profile folder swapped for a link to a copy of it outside the game root, whose pack is
// intact where the profile's is damaged, with and without a staged transaction in the copy: the
// launch check and the look for a staged transaction take nothing from the copy into their
// answer (the link reads as a transaction staged there, which «Продолжить» then refuses), and
// once the folder is back they answer for the profile.
TEST_F(PackTransactionTest, AProfileSwappedForALinkLendsTheChecksNoRecordOfTheCopy) {
    for (const bool staged_in_copy : {false, true}) {
        SCOPED_TRACE(staged_in_copy ? "a transaction staged in the copy" : "nothing staged in the copy");
        fs::remove_all(root());
        TearDown();
        install(transaction_manifest({file_of("mods/a.jar", "mod a")}));
        game_file("mods/a.jar", "mod A");
        const fs::path copy = outside() / "main";
        test::SwappedForLink swap(profile_dir(root()), copy);
        test::write_file(copy / "game/mods/a.jar", "mod a");
        if (staged_in_copy) test::write_file(copy / pending_pack_path(root()).filename(), "{}");
        const std::string copy_pack = test::read_file(copy / installed_pack_path(root()).filename());
        ASSERT_TRUE(swap.swap());

        EXPECT_EQ(result_text(verify()), "Установка сборки не завершена. Нажмите «Продолжить».");
        EXPECT_TRUE(pack_transaction_staged(root()));
        auto pending = read_pending_pack_of(root());
        ASSERT_FALSE(pending);
        EXPECT_EQ(pending.error().message, kLinkRefused);
        EXPECT_EQ(test::read_file(copy / installed_pack_path(root()).filename()), copy_pack);

        ASSERT_TRUE(swap.swap());
        EXPECT_EQ(result_text(verify()), "Требуется восстановление сборки: mods/a.jar");
        EXPECT_FALSE(pack_transaction_staged(root()));
    }
}

// Whether a folder itself was opened (to be listed) since the watch on it began; opens of the
// files in it do not count.
class FolderListings {
public:
    explicit FolderListings(const fs::path& folder) {
        EXPECT_GE(watch_.get(), 0);
        EXPECT_GE(::inotify_add_watch(watch_.get(), folder.c_str(), IN_OPEN | IN_ONLYDIR), 0) << folder;
    }
    [[nodiscard]] bool seen() {
        alignas(inotify_event) char buffer[4096];
        for (ssize_t got; (got = ::read(watch_.get(), buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len == 0 && (event->mask & IN_OPEN) != 0) listed_ = true;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return listed_;
    }

private:
    platform::UniqueFd watch_{::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)};
    bool listed_ = false;
};

// The game's mods folder exchanged for a link to a copy of it outside the game root, again and
// again while the launch check places and verifies the pack's mod, whose path is spelt otherwise
// than the file in the game: the check looks for the game's spelling in the game's own folder,
// never in the copy, and once the folder is back it passes.
TEST_F(PackTransactionTest, AModsFolderExchangedForALinkNeverPlacesTheCheckByTheCopy) {
    install(transaction_manifest({file_of("mods/A.jar", "mod a")}));
    game_file("mods/a.jar", "mod a");  // the game's spelling of the pack's path
    const fs::path copy = outside() / "mods";
    test::SwappedForLink swap(game_dir(root()) / "mods", copy);
    if (!swap.swap()) GTEST_SKIP() << "this file system cannot exchange two names";
    ASSERT_TRUE(swap.swap());
    FolderListings listings(copy);
    const auto seen = answers_while_swapped(swap, 300, [&] { return result_text(verify()); });
    EXPECT_FALSE(listings.seen()) << "the check listed the copy; its answers after " << seen.text();
    EXPECT_EQ(test::read_file(copy / "a.jar"), "mod a");
    EXPECT_EQ(result_text(verify()), "ok");
}

}  // namespace
}  // namespace veltra::game
