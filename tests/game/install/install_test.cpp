// The client install end to end against the local world: from an empty folder, again with
// nothing to download, after a cancellation, and as a repair of damaged files.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "devserver/services/game_hosts.h"
#include "devserver/services/neoforge_installer.h"
#include "game/download/download_client.h"
#include "game/errors.h"
#include "game/install/install.h"
#include "game/install/launch_check.h"
#include "game/files/folder.h"
#include "game/files/json_file.h"
#include "game/files/layout.h"
#include "game/pack/pack_verify.h"
#include "game/files/profile.h"
#include "support/digest.h"
#include "support/json.h"
#include "support/utf8.h"
#include "testing/budget.h"
#include "testing/child.h"
#include "testing/file_calls.h"
#include "testing/files.h"
#include "testing/world.h"
#include "stored_profile.h"
#include "swap_at_step.h"

namespace veltra::game {
namespace {

namespace fs = std::filesystem;

constexpr const char* kObjectHost = "resources.download.minecraft.net";
// Enough objects for a download batch of several rounds; the thousands of the full world
// prove nothing more here and cost a minute under the sanitizers.
constexpr std::size_t kAssetObjects = 40;

bool is_file_download(const devserver::RequestRecord& request) {
    const auto ends = [&](std::string_view suffix) {
        return request.path.size() >= suffix.size() &&
               request.path.compare(request.path.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    return request.host == kObjectHost || request.host == "libraries.minecraft.net" || ends(".jar") ||
           ends(".txt");
}

test::WorldOptions small_world() {
    test::WorldOptions options;
    options.game_asset_objects = kAssetObjects;
    return options;
}

std::size_t count_files(const fs::path& folder, std::string_view skipped_suffix) {
    std::size_t count = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const auto name = it->path().filename().string();
        if (it->is_regular_file(ec) && !name.ends_with(skipped_suffix)) ++count;
    }
    return count;
}

class ClientInstallTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(world.ok());
        auto built = build_download_client(dir_ / "game", test::make_curl_hook(world));
        ASSERT_TRUE(built) << built.error().message;
        files_ = std::move(*built);
    }

    GameResult<GameProfile> install(const CancelSignal& cancel = {}, ProgressReporter progress = {}) {
        return run_install(std::nullopt, progress, files_, cancel);
    }

    std::size_t downloads(std::string_view host = {}) const {
        std::size_t count = 0;
        for (const auto& request : world.server().request_log()) {
            count += is_file_download(request) && (host.empty() || request.host == host) ? 1 : 0;
        }
        return count;
    }

    /// The hashes of the asset objects the world serves, in ascending order.
    std::vector<std::string> asset_hashes() {
        const auto read = [&](const std::string& url) {
            const auto host_end = url.find('/', 8);
            auto file = world.site(url.substr(8, host_end - 8)).file(url.substr(host_end));
            EXPECT_TRUE(file) << url;
            auto parsed = parse_json_strict(file ? *file->bytes : std::string("null"));
            EXPECT_TRUE(parsed) << url;
            return parsed ? *parsed : nlohmann::json();
        };
        const auto manifest = read(std::string("https://") + devserver::kGameManifestHost + devserver::kGameManifestPath);
        const auto version = read(manifest["versions"][0]["url"].get<std::string>());
        const auto index = read(version["assetIndex"]["url"].get<std::string>());
        std::vector<std::string> hashes;
        for (const auto& [name, object] : index["objects"].items()) hashes.push_back(object["hash"]);
        std::sort(hashes.begin(), hashes.end());
        hashes.erase(std::unique(hashes.begin(), hashes.end()), hashes.end());
        return hashes;
    }

    test::World world{small_world()};
    test::TempDir dir_;
    GameFiles files_;
};

TEST_F(ClientInstallTest, InstallsResumesVerifiesAndRepairs) {
    // The last asset object stalls, so the cancellation comes while the objects arrive:
    // once every other object is in place.
    const auto hashes = asset_hashes();
    ASSERT_GT(hashes.size(), 10u);
    const auto& stalled = hashes.back();
    world.server().set_fault(kObjectHost, "/" + stalled.substr(0, 2) + "/" + stalled,
                             devserver::Fault::stalled(std::chrono::seconds(60)));
    const auto objects = shared_assets_dir(files_.root) / "objects";
    CancelSignal cancel;
    std::jthread canceller([&](std::stop_token stop) {
        while (!stop.stop_requested() && count_files(objects, ".part") + 1 < hashes.size()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        cancel.request_cancel();
    });
    const auto first = install(cancel);
    canceller.request_stop();
    canceller.join();
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error(), cancelled_error());
    auto pending = read_game_profile(files_.root);
    ASSERT_TRUE(pending);
    EXPECT_TRUE(pending->pending);
    EXPECT_EQ(pending->last_error, first.error().message);
    ASSERT_TRUE(pending->neoforge);
    const auto staging = profile_dir(files_.root) / ("installations/staging-1.21.1-neoforge-" + *pending->neoforge);
    EXPECT_TRUE(fs::is_directory(staging));
    EXPECT_FALSE(fs::exists(objects / stalled.substr(0, 2) / stalled));

    // The next run completes, fetching only the object that was missing.
    world.server().clear_faults();
    world.server().reset_counters();
    const auto second = install();
    ASSERT_TRUE(second) << second.error().message;
    ASSERT_TRUE(second->installation);
    EXPECT_FALSE(second->pending);
    EXPECT_FALSE(second->last_error);
    EXPECT_EQ(second->installation->version_id, "neoforge-" + *pending->neoforge);
    EXPECT_FALSE(second->installation->files.empty());
    EXPECT_EQ(second->installation->assets.size(), hashes.size());
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_EQ(downloads(), 1u);
    EXPECT_EQ(downloads(kObjectHost), 1u);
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
    std::ofstream(shared_assets_dir(files_.root) / asset.path, std::ios::binary | std::ios::trunc)
        << std::string(asset.size, '#');
    const auto damaged = check_launch_files({}, files_, CancelSignal());
    ASSERT_FALSE(damaged);
    EXPECT_EQ(damaged.error(), game_error(GameErrorKind::Integrity, "Требуется восстановление файла: " + library.path));
    const auto repaired = install();
    ASSERT_TRUE(repaired) << repaired.error().message;
    const auto rechecked = check_launch_files({}, files_, CancelSignal());
    ASSERT_TRUE(rechecked) << rechecked.error().message;

    // A staged modpack transaction stops the launch once the client files are checked.
    std::ofstream(pending_pack_path(files_.root)) << "{}";
    const auto staged = check_launch_files({}, files_, CancelSignal());
    ASSERT_FALSE(staged);
    EXPECT_EQ(staged.error(),
              game_error(GameErrorKind::Invalid, "Установка сборки не завершена. Нажмите «Продолжить»."));
}

TEST_F(ClientInstallTest, ALaunchCheckNeedsAFinishedInstallation) {
    const auto missing = check_launch_files({}, files_, CancelSignal());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), game_error(GameErrorKind::Invalid, "Клиент ещё не установлен."));

    GameProfile profile;
    profile.pending = true;
    profile.installation = Installation{};
    ASSERT_TRUE(testing::store_profile(files_.root, profile));
    const auto pending = check_launch_files({}, files_, CancelSignal());
    ASSERT_FALSE(pending);
    EXPECT_EQ(pending.error().message, "Установка прервана. Продолжите её перед запуском.");
}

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

TEST_F(ClientInstallTest, AFifoInPlaceOfTheProfileFailsAtOnce) {
    // Nothing ever writes to the FIFO: a read of it would wait for good, out of Cancel's reach.
    const fs::path path = profile_file_path(files_.root);
    fs::create_directories(path.parent_path());
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    const auto started = std::chrono::steady_clock::now();
    const auto result = install();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, GameErrorKind::Io);
    EXPECT_TRUE(result.error().message.starts_with("Ошибка файлов: ") &&
                result.error().message.ends_with(" (os error 22)"))
        << result.error().message;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST_F(ClientInstallTest, ASelfReferencingInstallerVariableFailsAndLeavesTheFolderUsable) {
    // The newest stable build of the world, served with a variable that holds itself twelve
    // times: eight passes would make it 12^8 times longer than it started.
    const std::string version = "21.1.72";
    const auto serve = [&](const devserver::NeoForgeInstallerSpec& spec) {
        const std::string url = neoforge_installer_url(version);
        const std::string host = "maven.neoforged.net";
        const std::string path = url.substr(url.find(host) + host.size());
        const std::string jar = devserver::build_installer_jar(spec);
        world.site(host).put_file(path, jar);
        world.site(host).put_file(path + ".sha256", sha256_hex(jar));
    };
    const auto sound = devserver::standard_installer_spec(version, fs::path(VELTRA_TEST_BINARY_DIR) / "java");
    auto looping = sound;
    std::string twelve;
    for (int i = 0; i < 12; ++i) twelve += "{LOOP}";
    looping.data["LOOP"] = {{"client", twelve}, {"server", twelve}};
    looping.processors.back()["args"].push_back("{LOOP}");
    serve(looping);

    const auto failed = install();
    ASSERT_FALSE(failed);
    const std::string prefix = "Неизвестная переменная установщика: ";
    EXPECT_EQ(failed.error().kind, GameErrorKind::Invalid);
    EXPECT_TRUE(failed.error().message.starts_with(prefix + "{LOOP}{LOOP}")) << failed.error().message.substr(0, 200);
    EXPECT_LE(count_code_points(failed.error().message), count_code_points(prefix) + kMaxStoredErrorCodePoints + 1);
    auto stored = read_game_profile(files_.root);
    ASSERT_TRUE(stored) << stored.error().message;
    ASSERT_TRUE(stored->last_error);
    EXPECT_LE(count_code_points(*stored->last_error), kMaxStoredErrorCodePoints + 1);
    EXPECT_TRUE(failed.error().message.starts_with(stored->last_error->substr(0, stored->last_error->size() - 3)));

    // A record above the read cap, as an earlier launcher could leave it, does not lock the
    // folder either: the next install against the sound installer completes.
    {
        std::ofstream out(profile_file_path(files_.root), std::ios::binary | std::ios::trunc);
        out << R"({"format": 1, "id": "main", "last_error": ")" << std::string(kMaxStateFileBytes, 'x') << "\"}";
    }
    ASSERT_EQ(read_game_profile(files_.root).error(), oversized_metadata_error());
    serve(sound);
    const auto second = install();
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_FALSE(second->last_error);
    ASSERT_TRUE(read_game_profile(files_.root));
}

/// What differs from `before` in `after`, by path: "+" new, "-" gone, "~" changed; the first few.
std::string changes(const std::map<std::string, std::string>& before, const std::map<std::string, std::string>& after) {
    std::vector<std::string> seen;
    for (const auto& [path, bytes] : after) {
        const auto old = before.find(path);
        if (old == before.end()) seen.push_back("+" + path);
        else if (old->second != bytes) seen.push_back("~" + path);
    }
    for (const auto& [path, bytes] : before) {
        if (!after.contains(path)) seen.push_back("-" + path);
    }
    std::string text = std::to_string(seen.size()) + " changed";
    for (std::size_t i = 0; i < seen.size() && i < 5; ++i) text += ", " + seen[i];
    return text;
}

/// Gives every file below `folder` other bytes of the same size.
void change_every_file(const fs::path& folder) {
    for (const auto& [path, entry] : test::entries_below(folder)) {
        if (!entry.starts_with("file ")) continue;
        std::string changed = entry.substr(5);
        for (char& c : changed) c = static_cast<char>(c ^ 0x5a);
        test::write_file(folder / path, changed);
    }
}

/// The file calls of one install as the test program's watch sees them: in all, the name each
/// gave, and the count before the first report of each stage text.
struct InstallCalls {
    int total = 0;
    std::vector<std::string> names;
    std::map<std::string, int> before;

    /// The first call after the stage `stage` began whose name ends with `suffix` (1 for the first call).
    [[nodiscard]] int first_after(const std::string& stage, std::string_view suffix) const {
        for (std::size_t i = before.at(stage); i < names.size(); ++i) {
            if (names[i].ends_with(suffix)) return static_cast<int>(i) + 1;
        }
        return total;
    }

    /// Halfway through the stage `stage`, up to the stage `next` (or the end).
    [[nodiscard]] int middle(const std::string& stage, const std::string& next = {}) const {
        const int from = before.at(stage);
        return from + ((next.empty() ? total : before.at(next)) - from) / 2;
    }
};

// A folder below the root swapped for a link to a copy of itself outside the root, as another
// program could do it, right before the k-th file call of an install (or, for a folder not made
// by then, at the first call once it stands). The copy's files are given other bytes, so that a
// record made from what the install reads there tells. The install finishes or is refused with
// the link text; the copy stays as it was; with the folder back, an install that finished passes
// the launch check (its records are of the root's own files) and the next install finishes.
//
// The calls are those the watch sees: every open and new file of the C library's openat, on
// every thread of this process. A full sweep of an install's thousand calls would take an hour
// and a half; each k lands in one step of the road the folder takes part in, found from one
// unswapped run's calls per stage (a Repair's for the Repair): right after the staging folder is
// made, the library downloads, the installer opened for the processors' data files, the final
// check and move; the asset objects and the final look at them; the copy of the previous
// installation's libraries in a Repair. A NeoForge processor itself goes by the paths it is
// given, so no k falls while one runs.
TEST_F(ClientInstallTest, AFolderSwappedForALinkAtAFileCallOfTheInstallChangesNothingOutside) {
    const veltra::test::Budget budget(std::chrono::minutes(5));
    const auto counted = [&](InstallCalls& seen) {
        std::atomic<int> calls{0};
        std::mutex naming;
        test::watch_file_calls([&](const test::FileCall& call) {
            std::lock_guard lock(naming);
            ++calls;
            seen.names.emplace_back(call.from);
            return false;
        });
        auto installed = install({}, [&](const ProgressUpdate& update) {
            seen.before.try_emplace(update.status, calls.load());
        });
        test::watch_file_calls(nullptr);
        seen.total = calls.load();
        return installed;
    };
    // The Java runtime and the installer are fetched once; every install after it starts from a
    // root without a client (or, for a Repair, from the installation the one before left).
    const auto warm = install();
    ASSERT_TRUE(warm) << warm.error().message;
    const auto without_client = [&] {
        fs::remove_all(files_.root / "profiles");
        fs::remove_all(files_.root / "shared");
        GameProfile fresh;
        fresh.java_override = warm->java_override;
        return testing::store_profile(files_.root, fresh);
    };
    ASSERT_TRUE(without_client());
    InstallCalls first;
    ASSERT_TRUE(counted(first));
    InstallCalls repair;
    ASSERT_TRUE(counted(repair));

    const std::string installations = "profiles/main/installations";
    const std::string assets = "shared/assets";
    struct Row {
        std::string folder;
        int k = 0;
        bool repair = false;  ///< on the installation the row before left, else on a root without one
    };
    const std::vector<Row> rows = {
        {installations, 1},
        {installations, first.middle("Библиотеки Minecraft и NeoForge", "Индекс ресурсов Minecraft")},
        // The installer opened for the processors' data files, once the natives are in place.
        {installations, first.first_after("Подготовка native-библиотек", "-installer.jar")},
        {installations, first.middle("Финальная проверка установки")},
        {assets, first.middle("Ресурсы Minecraft", "Подготовка native-библиотек")},
        {assets, first.middle("Финальная проверка установки")},
        {installations, repair.middle("Проверка ранее полученных библиотек", "Библиотеки Minecraft и NeoForge"), true},
    };

    const fs::path outside = dir_.path() / "outside";
    for (const Row& r : rows) {
        const std::string row = r.folder + " at call " + std::to_string(r.k) + (r.repair ? " of a Repair" : "");
        fs::remove_all(outside);
        if (!r.repair) {
            ASSERT_TRUE(without_client());
        }
        const fs::path swapped = files_.root / r.folder;
        const fs::path copy = outside / swapped.filename();
        std::optional<test::SwappedForLink> swap;
        std::map<std::string, std::string> copied;
        std::mutex swapping;
        std::atomic<int> seen{0};
        test::watch_file_calls([&](const test::FileCall&) {
            if (++seen < r.k) return false;
            std::lock_guard lock(swapping);
            if (swap) return true;
            std::error_code ec;
            if (!fs::is_directory(fs::symlink_status(swapped, ec))) return false;
            swap.emplace(swapped, copy);
            change_every_file(copy);
            copied = test::entries_below(copy);
            (void)swap->swap();
            return true;
        });
        const auto result = install();
        test::watch_file_calls(nullptr);
        std::lock_guard lock(swapping);
        ASSERT_TRUE(swap && swap->swapped()) << row << ": no swap in " << seen.load() << " calls, "
                                             << (result ? std::string("installed") : result.error().message);
        if (!result) {
            EXPECT_EQ(result.error().message, test::kLinkRefusal) << row;
        }
        EXPECT_EQ(changes(copied, test::entries_below(copy)), "0 changed") << row << ", outside the root";
        ASSERT_TRUE(swap->swap()) << row;
        if (result) {
            const auto checked = check_launch_files({}, files_, CancelSignal());
            EXPECT_TRUE(checked) << row << ": " << checked.error().message;
        }
        const auto again = install();
        ASSERT_TRUE(again) << row << ", then with the folder back: " << again.error().message;
    }
}

// An install whose shared asset store is a file system of its own, as a second drive or a bind
// mount puts it: the walk from the root held open crosses into it as a path does. Exit code 0
// when the install finished and its files passed the launch check, 77 when this system gives a
// test no mount of its own, else the number of the failed step.
const test::ChildRole install_across_volumes("install-with-assets-on-another-volume",
                                             [](const std::vector<std::string>& args) {
    const fs::path root = args.at(0);
    fs::create_directories(shared_assets_dir(root));
    // Room for the launcher's reserve of free space, which tmpfs takes only as it is written.
    if (!test::mount_private_volume(shared_assets_dir(root), "256m")) return 77;
    test::World world{small_world()};
    if (!world.ok()) return 10;
    auto files = build_download_client(root, test::make_curl_hook(world));
    if (!files) return 11;
    auto installed = run_install(std::nullopt, {}, *files, CancelSignal());
    if (!installed) {
        std::fprintf(stderr, "install: %s\n", installed.error().message.c_str());
        return 12;
    }
    auto checked = check_launch_files({}, *files, CancelSignal());
    if (!checked) {
        std::fprintf(stderr, "check: %s\n", checked.error().message.c_str());
        return 13;
    }
    return 0;
});

TEST_F(ClientInstallTest, AnAssetStoreOnAnotherFileSystemIsReachedAllTheSame) {
    test::TestChild child("install-with-assets-on-another-volume", {files_.root.string()});
    const auto ended = child.wait();
    ASSERT_TRUE(ended && !ended->signalled) << test::describe_end(ended) << " " << child.output();
    if (ended->code == 77) GTEST_SKIP() << "this system lets no test mount a file system of its own";
    EXPECT_EQ(ended->code, 0) << child.output();
}

}  // namespace
}  // namespace veltra::game
