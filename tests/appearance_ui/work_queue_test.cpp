/*
 * Drives the add-ons page through a window object and checks what dropped ZIPs, installs,
 * replacements and pack switching leave on disk and in the status text. Each fixture test has its
 * own game folder, named by VELTRA_GAME_ROOT before the page is set up, and the page's workers are
 * stopped before that folder goes away. A test acts on the window, then pumps Qt events in
 * wait_until until the window or the disk shows the result. A derived fixture adds a local world
 * for the catalog requests. The last test needs no window and checks the folder comparison alone.
 */
#include <QGuiApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <cstdlib>

#include "appearance_ui/appearance_setup.h"
#include "appearance_ui/drop_route.h"
#include "appearance_ui/work_queue.h"
#include "game/files/folder.h"
#include "game/files/layout.h"
#include "raw_zip.h"
#include "testing/files.h"
#include "testing/game_lock.h"
#include "testing/isolation.h"
#include "testing/temp_dir.h"
#include "testing/world.h"

namespace veltra::appearance_ui {
namespace {

namespace fs = std::filesystem;

// The tests call this again with the same texture to get the expected bytes of an installed pack,
// so equal arguments must give equal archives.
std::string pack_zip(const std::string& texture) {
    return appearance::testing::build_raw_zip(
        {{.name = "pack.mcmeta", .data = R"({"pack":{"pack_format":34,"description":"x"}})"},
         {.name = "assets/minecraft/textures/a.png", .data = texture}});
}

class AddonsQueue : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(veltra::test::use_own_display());
        // Qt allows one application object per process, so a new one is made just when none exists
        // yet.
        if (QCoreApplication::instance() == nullptr) app_ = std::make_unique<QGuiApplication>(argc_, argv_);
        ::setenv("VELTRA_GAME_ROOT", root.path().c_str(), 1);
        AppearanceServices services;
        services.catalog.url = "https://content.veltra.example/appearance-catalog.json";
        // The hook is read here, so a derived fixture has to fill it before it calls this SetUp.
        services.catalog.hook = hook;
        handle_ = setup_appearance_ui(window_, std::move(services));
        window_.set_current_page(3);
    }
    void TearDown() override {
        // The window, the hook and the temporary folders are destroyed after TearDown returns, so
        // the workers must stop first.
        stop_appearance_workers(handle_);
        ::unsetenv("VELTRA_GAME_ROOT");
    }

    // Checks the condition before each round of events, so one that already holds returns without
    // processing any. The last call to done() counts a result that arrived in the final round
    // before the limit.
    template <class Done>
    bool wait_until(Done done, int limit_ms = 10'000) {
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < limit_ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return done();
    }
    // Both flags are needed: while an install waits for the game to close, busy is already clear
    // but restart-needed is still set.
    bool idle() { return wait_until([&] { return !window_.get_addons_busy() && !window_.get_addons_restart_needed(); }); }
    void drop(const fs::path& path) { route_dropped_file(window_, 2, path); }
    fs::path packs() const { return game::game_dir(root.path()) / "resourcepacks"; }
    /// Copies in the imports cache; the worker removes them meanwhile, so a walk that meets a
    /// vanished entry starts again.
    std::size_t import_copies() const {
        const fs::path imports = game::cache_dir(root.path()) / "appearance-imports";
        for (;;) {
            std::error_code error;
            std::size_t count = 0;
            fs::recursive_directory_iterator it(imports, error), end;
            // A folder that cannot be opened, such as one not created yet, counts as holding no
            // copies.
            if (error) return 0;
            // On failure increment() turns the iterator into the end iterator, so the loop stops
            // with the error set, and the partial count is dropped by the next outer round.
            for (; it != end; it.increment(error)) {
                // A separate error code, so a file that vanishes before its type is read is just
                // not counted and does not restart the walk.
                std::error_code type_error;
                if (it->is_regular_file(type_error)) ++count;
            }
            if (!error) return count;
        }
    }

    int argc_ = 1;
    char name_[8] = "test";
    // QGuiApplication keeps using argc and argv after construction, so they are members declared
    // before app_ and outlive it.
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QGuiApplication> app_;
    test::TempDir root;
    test::TempDir outside;
    CurlHandleHook hook;
    // Declared after app_, so the window is destroyed while the application still exists.
    window::MainWindow window_;
    AppearanceHandle handle_;
};

TEST_F(AddonsQueue, DroppedFilesInstallInOrderAndLeaveNoCopies) {
    test::write_file(outside / "A.zip", pack_zip("a"));
    test::write_file(outside / "B.zip", pack_zip("b"));
    test::write_file(outside / "wrong.txt", "x");
    drop(outside / "A.zip");
    drop(outside / "B.zip");
    // All three drops come before any explicit event round, so the refused one arrives while both
    // ZIPs are still outstanding; its message must not cancel them.
    drop(outside / "wrong.txt");
    EXPECT_EQ(window_.get_addons_status_text(), QStringLiteral("Перетащите один ZIP в список дополнений."));
    EXPECT_TRUE(window_.get_addons_restart_needed());
    ASSERT_TRUE(idle());
    EXPECT_EQ(window_.get_addons_status_text(), QStringLiteral("ZIP установлен."));
    EXPECT_EQ(test::read_file(packs() / "A.zip"), pack_zip("a"));
    EXPECT_EQ(test::read_file(packs() / "B.zip"), pack_zip("b"));
    EXPECT_TRUE(wait_until([&] { return import_copies() == 0; }));
    // The dropped file itself stays; what disappears is the copy in the cache.
    EXPECT_EQ(test::read_file(outside / "A.zip"), pack_zip("a"));
    // The last row is the upload card; the two local packs are listed after a refresh.
    window_.invoke_addons_action(QStringLiteral("catalog-view"), QStringLiteral("installed"));
    ASSERT_TRUE(window_.get_addon_rows());
    EXPECT_EQ(window_.get_addon_rows()->rowCount(), 3);
    EXPECT_TRUE(window_.get_addon_rows()->rows().back().upload_slot);
}

TEST_F(AddonsQueue, InstallsWaitWhileTheGameRunsAndWhileAnotherProcessHoldsTheFiles) {
    test::write_file(outside / "A.zip", pack_zip("a"));
    window_.set_primary_state(7);
    drop(outside / "A.zip");
    // idle() would time out here, because restart-needed stays set. The install has reached its
    // waiting state once busy is clear and one copy is in the cache.
    ASSERT_TRUE(wait_until([&] { return !window_.get_addons_busy() && import_copies() == 1; }));
    // Nothing signals that an install did not happen, so these rounds give a wrong one the chance
    // to show itself.
    for (int i = 0; i < 30; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_FALSE(fs::exists(packs() / "A.zip"));
    EXPECT_TRUE(window_.get_addons_restart_needed());

    // Another process takes launcher.lock: the install meets Busy and stays first in line.
    test::GameLockHolder other(root.path());
    ASSERT_TRUE(other.held());
    // The lock is already held when the state changes, so the install that is let go meets it at
    // once.
    window_.set_primary_state(3);
    for (int i = 0; i < 40; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_FALSE(fs::exists(packs() / "A.zip"));
    EXPECT_EQ(import_copies(), 1u);
    EXPECT_TRUE(window_.get_addons_restart_needed());
    // No further action follows the release: the queue has to try again by itself.
    other.release();
    ASSERT_TRUE(idle());
    EXPECT_EQ(test::read_file(packs() / "A.zip"), pack_zip("a"));
    EXPECT_TRUE(wait_until([&] { return import_copies() == 0; }));
}

TEST_F(AddonsQueue, ReplaceQuestionCancelledThenConfirmed) {
    // The same file name in two folders makes the names clash while the contents differ.
    test::write_file(outside / "one/P.zip", pack_zip("old"));
    test::write_file(outside / "two/P.zip", pack_zip("new"));
    drop(outside / "one/P.zip");
    ASSERT_TRUE(idle());
    drop(outside / "two/P.zip");
    // The import stops at the question, so the test waits for its text and not for idle().
    ASSERT_TRUE(wait_until([&] { return !window_.get_addons_upload_kind().isEmpty(); }));
    EXPECT_EQ(window_.get_addons_upload_kind(), QStringLiteral("В игровом каталоге уже есть «P.zip». Заменить этот файл?"));
    window_.invoke_addons_action(QStringLiteral("cancel"), QString());
    EXPECT_TRUE(window_.get_addons_upload_kind().isEmpty());
    EXPECT_TRUE(wait_until([&] { return import_copies() == 0; }));
    EXPECT_EQ(test::read_file(packs() / "P.zip"), pack_zip("old"));

    // Cancelling removed the cached copy, so the replacement starts from a new drop.
    drop(outside / "two/P.zip");
    ASSERT_TRUE(wait_until([&] { return !window_.get_addons_upload_kind().isEmpty(); }));
    window_.invoke_addons_action(QStringLiteral("replace"), QString());
    ASSERT_TRUE(idle());
    EXPECT_EQ(window_.get_addons_status_text(), QStringLiteral("ZIP заменён. Предыдущая копия сохранена в профиле."));
    EXPECT_EQ(test::read_file(packs() / "P.zip"), pack_zip("new"));
    EXPECT_EQ(test::read_file(outside / "two/P.zip"), pack_zip("new"));
    EXPECT_TRUE(wait_until([&] { return import_copies() == 0; }));
}

class AddonsPage : public AddonsQueue {
protected:
    void SetUp() override {
        ASSERT_TRUE(world.ok());
        // Must precede the base SetUp, which passes the hook on to the catalog.
        hook = test::make_curl_hook(world);
        AddonsQueue::SetUp();
    }
    // Destroyed before the base fixture's members; by then TearDown has stopped the workers that
    // send requests to it.
    test::World world;
};

TEST_F(AddonsPage, RefreshShowsTheCatalogWithPicturesAndTheTotemInstallsAndSwitchesOn) {
    window_.invoke_addons_action(QStringLiteral("refresh"), QString());
    EXPECT_EQ(window_.get_addons_status_text(), QStringLiteral("Проверяем файлы…"));
    ASSERT_TRUE(idle());
    EXPECT_EQ(window_.get_addons_status_text(), QString());
    // A reference into the model, as is the iterator below; both are used just until the next
    // action, which may change the rows.
    const auto& rows = window_.get_addon_rows()->rows();
    ASSERT_GT(rows.size(), 5u);
    const auto totem = std::find_if(rows.begin(), rows.end(), [](const auto& row) { return row.id == "totem-dorvask"; });
    ASSERT_NE(totem, rows.end());
    EXPECT_TRUE(totem->has_image);
    EXPECT_EQ(totem->image.size(), QSize(160, 90));
    EXPECT_TRUE(totem->image_url.startsWith(QStringLiteral("image://veltra/addon:totem-dorvask/")));
    EXPECT_EQ(totem->author, QStringLiteral("Автор: Veltra"));

    window_.invoke_addons_action(QStringLiteral("install"), QStringLiteral("totem-dorvask"));
    ASSERT_TRUE(idle());
    EXPECT_EQ(window_.get_addons_status_text(), QStringLiteral("Тотем Dorvask установлен."));
    window_.invoke_addons_action(QStringLiteral("catalog-view"), QStringLiteral("installed"));
    // Enabling works on the selection, so the pack is selected in the installed view before the
    // flag is checked.
    window_.invoke_addons_action(QStringLiteral("select"), QStringLiteral("totem-dorvask"));
    EXPECT_TRUE(window_.get_addon_filter_flags().enable);
    window_.invoke_addons_action(QStringLiteral("apply-selection"), QStringLiteral("enable"));
    EXPECT_EQ(window_.get_addons_status_text(), QStringLiteral("Выполняем выбранное действие…"));
    ASSERT_TRUE(idle());
    EXPECT_EQ(window_.get_addons_status_text(), QStringLiteral("Включено ресурспаков: 1."));
    // The test never writes options.txt, so the whole text, version line included, must come from
    // the launcher.
    EXPECT_EQ(test::read_file(game::game_dir(root.path()) / "options.txt"),
              "version:3955\nresourcePacks:[\"file/Totem_Dorvask.zip\"]\n");
    // A refresh while an import runs is refused.
    test::write_file(outside / "A.zip", pack_zip("a"));
    // No event round separates the drop from the refresh, so the import cannot have been reported
    // finished yet.
    drop(outside / "A.zip");
    window_.invoke_addons_action(QStringLiteral("refresh"), QString());
    EXPECT_EQ(window_.get_addons_status_text(), QStringLiteral("Дождитесь окончания работы с игровыми файлами."));
    ASSERT_TRUE(idle());
}

// The game folder a file was dropped for against the one an install finds: separators and "."
// pieces do not make another folder, a ".." piece does (where it leads depends on links).
TEST(GameFolderCheck, ComparesTheFoldersComponentByComponent) {
    const struct {
        const char* root;
        // The folder remembered at the drop; nullopt means none was remembered, and then the check
        // passes for whatever root is set.
        std::optional<fs::path> expected;
        bool unchanged;
    } cases[] = {
        {"/srv/veltra", std::nullopt, true},
        {"/srv/veltra", "/srv/veltra", true},
        {"/srv/veltra", "/srv/veltra/", true},
        {"/srv/veltra/", "/srv//veltra/.", true},
        {"/srv/lnk/../veltra", "/srv/lnk/../veltra/", true},
        {"/srv/veltra", "/srv/other", false},
        {"/srv/veltra", "/srv/veltra/sub", false},
        {"/srv/veltra", "/srv/lnk/../veltra", false},
        {"/srv/lnk/../veltra", "/srv/veltra", false},
    };
    for (const auto& c : cases) {
        const std::string label =
            std::string(c.root) + " / " + (c.expected ? c.expected->string() : "none");
        ::setenv("VELTRA_GAME_ROOT", c.root, 1);
        // The check takes the current folder from the variable set just above. For "/srv/veltra/"
        // against "/srv//veltra/." the components agree, while "/srv/lnk/../veltra" differs from
        // "/srv/veltra" because its ".." is not resolved.
        const auto folder = check_game_folder_unchanged(c.expected);
        if (c.unchanged) {
            EXPECT_TRUE(folder) << label << ": " << folder.error().message;
        } else {
            EXPECT_FALSE(folder) << label;
            // error() may be read just when the result holds an error, hence the guard after a
            // non-fatal check.
            if (!folder) {
                EXPECT_EQ(folder.error(),
                          game::game_error(game::GameErrorKind::Invalid,
                                           "Игровая папка изменилась. Выберите ZIP повторно."))
                    << label;
            }
        }
    }
    ::unsetenv("VELTRA_GAME_ROOT");
}

}  // namespace
}  // namespace veltra::appearance_ui
