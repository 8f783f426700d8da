// The client install end to end against the local world: from an empty folder, again with
// nothing to download, after a cancellation, and as a repair of damaged files.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "game/download_client.h"
#include "game/install.h"
#include "game/launch_check.h"
#include "game/folder.h"
#include "game/layout.h"
#include "game/profile.h"
#include "testing/world.h"

namespace veltra::game {
namespace {

namespace fs = std::filesystem;

// Separates the files an install fetches from its metadata queries, by host or by ending, so that
// a run which only asks for metadata counts as no download. The size test in ends comes first,
// since the subtraction would wrap for a path shorter than the suffix.
bool is_file_download(const devserver::RequestRecord& request) {
    const auto ends = [&](std::string_view suffix) {
        return request.path.size() >= suffix.size() &&
               request.path.compare(request.path.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    return request.host == "resources.download.minecraft.net" || request.host == "libraries.minecraft.net" ||
           ends(".jar") || ends(".txt");
}

class ClientInstallTest : public test::WorldTest {
protected:
    // The base set-up runs first, then the client is built over the world's curl hook. A failed
    // assertion here makes gtest skip the test body, so no test runs with an empty files_.
    void SetUp() override {
        test::WorldTest::SetUp();
        auto built = build_download_client(dir_ / "game", test::make_curl_hook(world));
        ASSERT_TRUE(built) << built.error().message;
        files_ = std::move(*built);
    }

    // No version is requested, and calls within one test share files_ and so the same folder: a
    // run meets what the one before left on disk.
    GameResult<GameProfile> install(const CancelSignal& cancel = {}, ProgressReporter progress = {}) {
        return run_install(std::nullopt, progress, files_, cancel);
    }

    std::size_t downloads() const {
        std::size_t count = 0;
        for (const auto& request : world.server().request_log()) count += is_file_download(request) ? 1 : 0;
        return count;
    }

    // Declared before files_, so it is destroyed after it.
    test::TempDir dir_;
    GameFiles files_;
};

TEST_F(ClientInstallTest, InstallsResumesVerifiesAndRepairs) {
    // A cancellation while the asset objects arrive keeps what was downloaded.
    CancelSignal cancel;
    // exchange returns the old value, so cancel is called once however many reports pass the other
    // two checks, and on whichever threads they come.
    std::atomic<bool> cancelled{false};
    const auto first = install(cancel, [&](const ProgressUpdate& update) {
        if (update.status == "Ресурсы Minecraft" && update.files_done > 10 && !cancelled.exchange(true)) {
            cancel.cancel();
        }
    });
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().kind, GameErrorKind::Cancelled);
    // The interrupted run has already written a profile: pending, with its error text and the
    // NeoForge version it chose, though none was requested. The staging folder is named after that
    // version.
    auto pending = read_game_profile(files_.root);
    ASSERT_TRUE(pending);
    EXPECT_TRUE(pending->pending);
    EXPECT_EQ(pending->last_error, first.error().message);
    ASSERT_TRUE(pending->neoforge);
    const auto staging = profile_dir(files_.root) / ("installations/staging-1.21.1-neoforge-" + *pending->neoforge);
    EXPECT_TRUE(fs::is_directory(staging));
    const auto downloaded_before = downloads();

    // The next run completes, fetching only what is still missing.
    world.server().reset_counters();
    const auto second = install();
    ASSERT_TRUE(second) << second.error().message;
    ASSERT_TRUE(second->installation);
    EXPECT_FALSE(second->pending);
    EXPECT_FALSE(second->last_error);
    EXPECT_EQ(second->installation->version_id, "neoforge-" + *pending->neoforge);
    EXPECT_FALSE(second->installation->files.empty());
    EXPECT_FALSE(second->installation->assets.empty());
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_LT(downloads(), downloaded_before + second->installation->assets.size());
    const auto checked = check_launch_files({}, files_, CancelSignal());
    ASSERT_TRUE(checked) << checked.error().message;

    // Nothing is downloaded again; the new installation stands beside the previous one.
    world.server().reset_counters();
    const auto third = install();
    ASSERT_TRUE(third) << third.error().message;
    EXPECT_EQ(downloads(), 0u);
    const auto previous = profile_dir(files_.root) / second->installation->directory;
    const auto current = profile_dir(files_.root) / third->installation->directory;
    EXPECT_NE(previous, current);
    EXPECT_TRUE(fs::is_directory(previous));

    // A repair restores a deleted library and a damaged asset object.
    const auto& library = third->installation->files.front();
    fs::remove(current / library.path);
    const auto& asset = third->installation->assets.back();
    // The damage keeps the recorded size, so a check of sizes alone would pass; the content has to
    // be read to notice it.
    std::ofstream(shared_assets_dir(files_.root) / asset.path, std::ios::binary | std::ios::trunc)
        << std::string(asset.size, '#');
    const auto damaged = check_launch_files({}, files_, CancelSignal());
    ASSERT_FALSE(damaged);
    // Two files are damaged, and the error names the library. That the asset is restored too is
    // shown only by the last check, after an ordinary install has done the repair.
    EXPECT_EQ(damaged.error(), game_error(GameErrorKind::Integrity, "Требуется восстановление файла: " + library.path));
    const auto repaired = install();
    ASSERT_TRUE(repaired) << repaired.error().message;
    const auto rechecked = check_launch_files({}, files_, CancelSignal());
    ASSERT_TRUE(rechecked) << rechecked.error().message;
}

TEST_F(ClientInstallTest, ALaunchCheckNeedsAFinishedInstallation) {
    const auto missing = check_launch_files({}, files_, CancelSignal());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), game_error(GameErrorKind::Invalid, "Клиент ещё не установлен."));

    // The profile holds an installation on purpose, so the refusal can come only from pending,
    // which outweighs it.
    GameProfile profile;
    profile.pending = true;
    profile.installation = Installation{};
    ASSERT_TRUE(save_game_profile(files_.root, profile));
    const auto pending = check_launch_files({}, files_, CancelSignal());
    ASSERT_FALSE(pending);
    EXPECT_EQ(pending.error().message, "Установка прервана. Продолжите её перед запуском.");
}

// The requested version is written to the profile before it is judged, so the refusal leaves it
// there as pending, with the same message as last_error.
TEST_F(ClientInstallTest, RefusesAnUnsupportedRequestedVersionAfterSavingIt) {
    const auto result = run_install(std::string("21.2.0"), {}, files_, CancelSignal());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), game_error(GameErrorKind::Invalid, "Неподдерживаемая версия NeoForge."));
    const auto profile = read_game_profile(files_.root);
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->neoforge, "21.2.0");
    EXPECT_TRUE(profile->pending);
    EXPECT_EQ(profile->last_error, "Неподдерживаемая версия NeoForge.");
}

}  // namespace
}  // namespace veltra::game
