// The distribution check against the world's modpack channel: prepare, install, confirm,
// reuse within 59 s, the unreachable server, republished and foreign manifests, a pending
// state that resumes without asking the server, a staged version that can no longer finish,
// and an altered installed pack.

#include "game/install/pack_sync.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "addon_archive/guards.h"
#include "game/diagnostics.h"
#include "game/files/json_file.h"
#include "game/folder_names.h"
#include "game/pack/pack_records.h"
#include "game/pack/pack_transaction.h"
#include "game/pack/pack_verify.h"
#include "diagnostics_folder_of.h"
#include "pack_records_of.h"
#include "pack_road_world.h"
#include "platform/unique_fd.h"
#include "support/digest.h"
#include "testing/file_calls.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace veltra::game {
namespace pack_distribution_test {
namespace fs = std::filesystem;
using pack_road::make_modpack_world;
using pack_road::modpack_source;
using pack_road::record_pack_client;

class PackDistributionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(world_.world->ok());
        hook_ = test::make_curl_hook(*world_.world);
        auto files = build_download_client(root(), hook_);
        ASSERT_TRUE(files);
        files_ = *files;
        source_ = modpack_source(modpack());
        road_.now = [this] { return now_; };
    }

    GameResult<std::string> check(bool install, bool force) {
        return check_pack_distribution({}, files_, source_, cancel_, install, force, hook_, road_);
    }
    std::string outcome(bool install, bool force) {
        auto result = check(install, force);
        return result ? *result : result.error().message;
    }
    devserver::ModpackService& modpack() { return *world_.modpack; }
    fs::path root() const { return dir_.path(); }
    fs::path game() const { return game_dir(root()); }
    std::string game_file(const std::string& path) const { return test::read_file(game() / path); }
    std::uint64_t file_requests(const std::string& version, const std::string& path) {
        return world_.world->server().request_count(
            devserver::content_server_host(), "/modpack/files/" + sha256_hex(modpack().file_bytes(version, path)));
    }
    PackSourceState confirmed() const {
        auto state = read_json_file<PackSourceState>(distribution_path(root()));
        EXPECT_TRUE(state);
        return state ? *state : PackSourceState{};
    }
    std::string installed_version() const {
        auto receipt = read_installed_pack_of(root());
        return receipt && *receipt ? (*receipt)->manifest.version : "";
    }

    /// A folder beside the game root, for copies that links in the root point to.
    fs::path outside() const { return root().parent_path() / (root().filename().string() + "-outside"); }
    void TearDown() override { fs::remove_all(outside()); }

    pack_road::ModpackWorld world_ = make_modpack_world();
    test::TempDir dir_;
    CurlHandleHook hook_;
    GameFiles files_;
    PackSource source_;
    CancelSignal cancel_;
    PackRoad road_;
    std::uint64_t now_ = 1'800'000'000;
};

TEST_F(PackDistributionTest, FirstRunWithoutAClientOnlyRecordsThePublishedPack) {
    EXPECT_EQ(outcome(false, false), "Подготовлена сборка 1.0.0. Нажмите «Установить» для первоначальной загрузки.");
    EXPECT_EQ(confirmed().manifest.version, "1.0.0");
    EXPECT_EQ(confirmed().checked, now_);
    EXPECT_EQ(modpack().manifest_requests(), 1u);
    EXPECT_EQ(file_requests("1.0.0", "mods/alpha.jar"), 0u);
    EXPECT_FALSE(fs::exists(distribution_pending_path(root())));
    EXPECT_FALSE(fs::exists(installed_pack_path(root())));
}

TEST_F(PackDistributionTest, InstallsConfirmsAndReusesARecentCheckForPlayOnly) {
    record_pack_client(root());
    std::vector<ProgressUpdate> reports;
    auto installed = check_pack_distribution([&](const ProgressUpdate& u) { reports.push_back(u); }, files_, source_,
                                             cancel_, true, true, hook_, road_);
    ASSERT_TRUE(installed) << installed.error().message;
    EXPECT_EQ(*installed, "Сборка 1.0.0 установлена и проверена. Готово к игре.");
    EXPECT_EQ(game_file("mods/alpha.jar"), modpack().file_bytes("1.0.0", "mods/alpha.jar"));
    EXPECT_EQ(game_file("shaderpacks/Veltra_Shade.zip"), modpack().file_bytes("1.0.0", "shaderpacks/Veltra_Shade.zip"));
    EXPECT_FALSE(fs::exists(game() / "defaultconfigs/alpha-server.toml"));  // a "server" file
    EXPECT_FALSE(fs::exists(distribution_pending_path(root())));
    EXPECT_FALSE(fs::exists(pending_pack_path(root())));
    EXPECT_TRUE(fs::exists(auto_manifest_path(root())));
    EXPECT_EQ(installed_version(), "1.0.0");
    const std::string log = test::read_file(diagnostics_folder_of(root()) / kDiagnosticsFileName);
    EXPECT_NE(log.find(R"("fields":{"files":6,"pack_id":"veltra-main","version":"1.0.0"})"), std::string::npos) << log;
    const auto stage_seen = [&](const std::string& status) {
        return std::ranges::any_of(reports, [&](const ProgressUpdate& u) { return u.status == status; });
    };
    for (const char* status : {"Проверка обновлений модпака", "Подготовка установки модпака", "Загрузка модпака",
                               "Применение сборки"}) {
        EXPECT_TRUE(stage_seen(status)) << status;
    }

    // A play request reuses the check for 59 s (a time in the future counts as 0), then asks;
    // a forced check always asks.
    struct Case {
        std::int64_t age;
        bool force;
        std::uint64_t requests_after;
    };
    std::uint64_t requests = modpack().manifest_requests();
    for (const Case& c : {Case{-30, false, 0}, Case{59, false, 0}, Case{10, true, 1}, Case{60, false, 1}}) {
        now_ = confirmed().checked + static_cast<std::uint64_t>(c.age);
        EXPECT_EQ(outcome(false, c.force), "Сборка 1.0.0 актуальна. Повторная загрузка не требуется.") << c.age;
        EXPECT_EQ(modpack().manifest_requests(), requests + c.requests_after) << c.age;
        requests = modpack().manifest_requests();
        if (c.requests_after != 0) {
            EXPECT_EQ(confirmed().checked, now_);
        }
    }
}

TEST_F(PackDistributionTest, ABackgroundPollInstallsANewVersionAndALowerOneAfterIt) {
    record_pack_client(root());
    ASSERT_EQ(outcome(true, true), "Сборка 1.0.0 установлена и проверена. Готово к игре.");
    test::write_file(game() / "config/keys.txt", "key.jump = j\n");  // the player's edit of a preserve file
    modpack().publish("1.1.0");
    EXPECT_EQ(outcome(false, true), "Сборка 1.1.0 установлена и проверена. Готово к игре.");
    EXPECT_EQ(game_file("mods/alpha.jar"), modpack().file_bytes("1.1.0", "mods/alpha.jar"));
    EXPECT_EQ(game_file("mods/gamma.jar"), modpack().file_bytes("1.1.0", "mods/gamma.jar"));
    EXPECT_FALSE(fs::exists(game() / "mods/beta.jar"));
    EXPECT_FALSE(fs::exists(game() / "shaderpacks/Veltra_Shade.zip"));
    EXPECT_EQ(game_file("config/keys.txt"), "key.jump = j\n");
    EXPECT_EQ(installed_version(), "1.1.0");

    modpack().publish("1.0.0");  // older than the confirmed one: accepted all the same
    EXPECT_EQ(outcome(false, true), "Сборка 1.0.0 установлена и проверена. Готово к игре.");
    EXPECT_EQ(game_file("mods/beta.jar"), modpack().file_bytes("1.0.0", "mods/beta.jar"));
    EXPECT_FALSE(fs::exists(game() / "mods/gamma.jar"));
}

TEST_F(PackDistributionTest, AnUnreachableServerLetsAnIntactInstalledPackPlay) {
    // Nothing confirmed yet.
    modpack().fail_manifest(503);
    auto failed = check(false, true);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, GameErrorKind::Network);
    EXPECT_EQ(failed.error().message,
              "Сервер обновлений недоступен. Установка модпака будет подготовлена после восстановления связи.");

    modpack().clear_fault();
    record_pack_client(root());
    ASSERT_EQ(outcome(true, true), "Сборка 1.0.0 установлена и проверена. Готово к игре.");
    const std::uint64_t checked = now_;
    now_ += 3600;
    modpack().fail_manifest(503);
    EXPECT_EQ(outcome(false, true), "Сервер обновлений недоступен. Установленная сборка 1.0.0 проверена; доступна игра.");
    EXPECT_EQ(confirmed().checked, checked);

    // A 404 is no outage: no fallback.
    modpack().fail_manifest(404);
    failed = check(false, true);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, GameErrorKind::Invalid);
    EXPECT_EQ(failed.error().message, "Сервер загрузки вернул HTTP 404.");

    // While a transaction is staged the outage itself is returned.
    ASSERT_TRUE(begin_pack_reapply(root()));
    modpack().fail_manifest(503);
    failed = check(false, true);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, GameErrorKind::Network);
    EXPECT_NE(failed.error().message.find("503"), std::string::npos) << failed.error().message;
}

TEST_F(PackDistributionTest, RefusesManifestsThatDoNotFollowTheConfirmedOne) {
    record_pack_client(root());
    ASSERT_EQ(outcome(true, true), "Сборка 1.0.0 установлена и проверена. Готово к игре.");
    const std::string before = test::read_file(distribution_path(root()));
    const auto first_url = [](nlohmann::ordered_json& m) {
        m["files"][0]["url"] = m["files"][0]["url"].get<std::string>() + "x";
    };
    struct Case {
        const char* name;
        std::string version;
        std::function<void(nlohmann::ordered_json&)> edit;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"another url, same version", "1.0.0", first_url,
         "Содержимое опубликованной версии модпака изменено без новой версии."},
        {"other content, same version", "1.1.0", [](nlohmann::ordered_json& m) { m["version"] = "1.0.0"; },
         "Содержимое опубликованной версии модпака изменено без новой версии."},
        {"another pack", "1.1.0", [](nlohmann::ordered_json& m) { m["pack_id"] = "other-pack"; },
         "Источник сменил pack_id; профиль сохранён без изменений."},
    };
    for (const Case& c : cases) {
        modpack().publish(c.version, c.edit);
        EXPECT_EQ(outcome(false, true), c.message) << c.name;
        EXPECT_EQ(test::read_file(distribution_path(root())), before) << c.name;
        EXPECT_FALSE(fs::exists(distribution_pending_path(root()))) << c.name;
    }

    // Another https source publishing the same content (addresses aside) is accepted.
    modpack().publish("1.0.0", first_url, "/mirror/manifest.json");
    source_ = modpack_source(modpack(), "/mirror/manifest.json");
    EXPECT_EQ(outcome(false, true), "Сборка 1.0.0 актуальна. Повторная загрузка не требуется.");
    EXPECT_EQ(confirmed().source, modpack().address("/mirror/manifest.json"));
}

TEST_F(PackDistributionTest, StatesAndRecordsOfAnotherSourceOrPack) {
    // A state saved for a source that is no longer acceptable.
    PackSourceState foreign;
    foreign.source = "https://user@content.veltra.example/manifest.json";
    foreign.checked = now_;
    ASSERT_TRUE(write_json_file(distribution_path(root()), foreign));
    EXPECT_EQ(outcome(false, true), "Сборка сохранена для другого источника. Выберите отдельную игровую папку.");
    fs::remove(distribution_path(root()));

    // pack.json of another pack: nothing is written.
    Receipt other{PackManifest{1, "other-pack", "1.0", "1.21.1", "21.1.266", {}}, "/src"};
    ASSERT_TRUE(write_json_file(installed_pack_path(root()), other));
    EXPECT_EQ(outcome(true, true), "Этот профиль принадлежит другой сборке; файлы сохранены.");
    EXPECT_FALSE(fs::exists(distribution_path(root())));
    fs::remove(installed_pack_path(root()));

    // An imported pack's transaction is unfinished.
    PendingPackInstall imported{PackManifest{1, "veltra-main", "9.9", "1.21.1", "21.1.266", {}}, "/src", "abc", {}};
    ASSERT_TRUE(write_json_file(pending_pack_path(root()), imported));
    EXPECT_EQ(outcome(true, true), "Сначала завершите существующую установку сборки.");
    EXPECT_FALSE(fs::exists(distribution_path(root())));
}

TEST_F(PackDistributionTest, APendingStateResumesWithoutAskingTheServer) {
    record_pack_client(root());
    // A server fault is passing: the accepted version stays pending.
    const std::string broken = "/modpack/files/" + sha256_hex(modpack().file_bytes("1.0.0", "mods/beta.jar"));
    world_.world->server().set_fault(devserver::content_server_host(), broken, devserver::Fault::with_status(503));
    auto failed = check(true, true);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), game_error(GameErrorKind::Network, "Сервер загрузки вернул HTTP 503."));
    EXPECT_TRUE(fs::exists(distribution_pending_path(root())));
    EXPECT_FALSE(fs::exists(distribution_path(root())));

    // Meanwhile a newer version appears; the pending one is finished first, from the cache.
    world_.world->server().set_fault(devserver::content_server_host(), broken, devserver::Fault{});
    modpack().publish("1.1.0");
    std::vector<std::string> cached;
    for (const auto& entry : fs::directory_iterator(pack_cache_dir(root()))) {
        cached.push_back(entry.path().filename().string());
    }
    std::map<std::string, std::uint64_t> before;
    for (const auto& name : cached) {
        before[name] = world_.world->server().request_count(devserver::content_server_host(), "/modpack/files/" + name);
    }
    const std::uint64_t asked = modpack().manifest_requests();
    EXPECT_EQ(outcome(false, true), "Сборка 1.0.0 установлена и проверена. Готово к игре.");
    EXPECT_EQ(modpack().manifest_requests(), asked);
    for (const auto& [name, count] : before) {
        EXPECT_EQ(world_.world->server().request_count(devserver::content_server_host(), "/modpack/files/" + name), count)
            << name;
    }
    EXPECT_EQ(outcome(false, true), "Сборка 1.1.0 установлена и проверена. Готово к игре.");
}

/// One file of a published version made wrong by the publisher.
struct BadPublish {
    const char* name;
    std::function<void(nlohmann::ordered_json& file, const devserver::ModpackService&)> spoil;
    GameErrorKind kind;
    std::string message;  ///< empty: only the kind is compared
};

std::vector<BadPublish> bad_publishes(const devserver::ModpackService& modpack) {
    const std::string gamma = sha256_hex(modpack.file_bytes("1.1.0", "mods/gamma.jar"));
    const std::string other = sha256_hex(std::string(modpack.file_bytes("1.1.0", "mods/gamma.jar").size(), 'x'));
    return {
        {"wrong digest", [other](auto& file, const auto&) { file["sha256"] = other; }, GameErrorKind::Integrity,
         "Контрольная сумма файла не совпала: " + other},
        // A digest nothing has cached yet, so the download asks the address.
        {"address answers 404",
         [](auto& file, const auto& server) {
             file["sha256"] = sha256_hex("never served");
             file["url"] = server.address("/modpack/files/missing");
         },
         GameErrorKind::Invalid, "Сервер загрузки вернул HTTP 404."},
        // A mod jar published as a resource pack: its bytes are right, the add-on check refuses it.
        {"archive the add-on check refuses",
         [gamma](auto& file, const auto& server) {
             file["sha256"] = gamma;
             file["size"] = server.file_bytes("1.1.0", "mods/gamma.jar").size();
             file["url"] = server.address("/modpack/files/" + gamma);
         },
         GameErrorKind::Invalid, ""},
    };
}

TEST_F(PackDistributionTest, ABadPublishIsForgottenAndTheNextOneInstalls) {
    record_pack_client(root());
    ASSERT_EQ(outcome(true, true), "Сборка 1.0.0 установлена и проверена. Готово к игре.");
    bool refused = false;
    road_.content_refused = &refused;
    std::string installed = "1.0.0";
    int next = 1;
    for (const BadPublish& bad : bad_publishes(modpack())) {
        SCOPED_TRACE(bad.name);
        const std::string broken = "2." + std::to_string(next++) + ".0";
        const std::string fixed = "2." + std::to_string(next++) + ".0";
        // The new resource pack is the spoilt file for the archive row, the new mod otherwise.
        const std::string spoilt = bad.message.empty() ? "resourcepacks/Veltra_Fonts.zip" : "mods/gamma.jar";
        modpack().publish("1.1.0", [&](nlohmann::ordered_json& manifest) {
            manifest["version"] = broken;
            for (auto& file : manifest["files"]) {
                if (file["path"] == spoilt) bad.spoil(file, modpack());
            }
        });
        for (int run = 0; run < 2; ++run) {
            // Every check asks the server again and meets the same fault; nothing is left pending.
            refused = false;
            const std::uint64_t asked = modpack().manifest_requests();
            auto failed = check(false, true);
            ASSERT_FALSE(failed);
            EXPECT_EQ(failed.error().kind, bad.kind) << failed.error().message;
            if (!bad.message.empty()) {
                EXPECT_EQ(failed.error().message, bad.message);
            }
            EXPECT_TRUE(refused);
            EXPECT_EQ(modpack().manifest_requests(), asked + 1);
            EXPECT_FALSE(fs::exists(distribution_pending_path(root())));
            EXPECT_FALSE(fs::exists(pending_pack_path(root())));
            EXPECT_EQ(confirmed().manifest.version, installed);
            EXPECT_EQ(installed_version(), installed);
            EXPECT_TRUE(verify_installed_pack(root(), cancel_));
            for (const auto& entry : fs::directory_iterator(pack_cache_dir(root()))) {
                EXPECT_FALSE(entry.path().filename().string().ends_with(".part")) << entry.path();
                if (bad.message.empty()) {
                    EXPECT_NE(entry.path().filename().string(),
                              sha256_hex(modpack().file_bytes("1.1.0", "mods/gamma.jar")));
                }
            }
        }
        // The publisher's fix is installed by the next check.
        refused = false;
        modpack().publish("1.1.0", [&](nlohmann::ordered_json& manifest) { manifest["version"] = fixed; });
        EXPECT_EQ(outcome(false, true), "Сборка " + fixed + " установлена и проверена. Готово к игре.");
        EXPECT_FALSE(refused);
        EXPECT_EQ(game_file("mods/gamma.jar"), modpack().file_bytes("1.1.0", "mods/gamma.jar"));
        installed = fixed;
    }
}

TEST_F(PackDistributionTest, AStagedVersionThatCanNoLongerFinishIsGivenUpOnlyForGood) {
    record_pack_client(root());
    ASSERT_EQ(outcome(true, true), "Сборка 1.0.0 установлена и проверена. Готово к игре.");
    const auto staged = [&] {
        auto transaction = read_pending_pack_of(root());
        return transaction ? std::optional<PendingPackInstall>(*transaction) : std::nullopt;
    };

    // An outage while finishing: the staged version stays, and finishes once the file is served.
    pack_road::stage_unfinishable(*world_.world, modpack(), files_, hook_, "1.1.0", 503);
    auto before = pack_road::snapshot(root());
    auto failed = check(false, true);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), game_error(GameErrorKind::Network, "Сервер загрузки вернул HTTP 503."));
    EXPECT_EQ(pack_road::snapshot(root()), before);
    ASSERT_TRUE(staged());
    EXPECT_FALSE(staged()->given_up);
    world_.world->server().set_fault(devserver::content_server_host(),
                                     pack_road::file_address_path(modpack(), "1.1.0", pack_road::kLostFile),
                                     devserver::Fault{});
    EXPECT_EQ(outcome(false, true), "Сборка 1.1.0 установлена и проверена. Готово к игре.");

    // The lost file answers 404, and so does a file of the installed pack gone from the cache,
    // which the undo does not need: the staged version is undone from its own saved copies. The
    // manifest fetch that follows meets an outage, which is the answer; the installed pack
    // verifies.
    modpack().publish("1.0.0", [](nlohmann::ordered_json& manifest) { manifest["version"] = "1.0.1"; });
    ASSERT_EQ(outcome(false, true), "Сборка 1.0.1 установлена и проверена. Готово к игре.");
    pack_road::stage_unfinishable(*world_.world, modpack(), files_, hook_, "1.1.1");
    const std::string beta = pack_road::file_address_path(modpack(), "1.0.0", "mods/beta.jar");
    fs::remove(pack_cache_dir(root()) / sha256_hex(modpack().file_bytes("1.0.0", "mods/beta.jar")));
    world_.world->server().set_fault(devserver::content_server_host(), beta, devserver::Fault::with_status(404));
    const std::string transaction = staged()->transaction;
    modpack().fail_manifest(503);
    failed = check(false, true);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), game_error(GameErrorKind::Network, "Сервер загрузки вернул HTTP 503."));
    EXPECT_FALSE(fs::exists(pending_pack_path(root())));
    EXPECT_FALSE(fs::exists(distribution_pending_path(root())));
    EXPECT_EQ(installed_version(), "1.0.1");
    EXPECT_TRUE(verify_installed_pack(root(), cancel_));
    // The mod only the undone version placed is moved aside, never deleted; what it saved
    // before it stopped went back and stays saved.
    const fs::path backups = profile_dir(root()) / "backups";
    EXPECT_FALSE(fs::exists(game() / "mods/gamma.jar"));
    EXPECT_EQ(test::read_file(backups / (transaction + ".undone") / "mods/gamma.jar"),
              modpack().file_bytes("1.1.0", "mods/gamma.jar"));
    EXPECT_EQ(game_file("mods/alpha.jar"), modpack().file_bytes("1.0.0", "mods/alpha.jar"));
    EXPECT_EQ(test::read_file(backups / transaction / "mods/alpha.jar"),
              modpack().file_bytes("1.0.0", "mods/alpha.jar"));

    // The next check asks the server and installs what it publishes now.
    modpack().clear_fault();
    world_.world->server().set_fault(devserver::content_server_host(), beta, devserver::Fault{});
    modpack().publish("1.2.0");
    EXPECT_EQ(outcome(false, true), "Сборка 1.2.0 установлена и проверена. Готово к игре.");
    EXPECT_EQ(game_file("mods/gamma.jar"), modpack().file_bytes("1.2.0", "mods/gamma.jar"));
}

TEST_F(PackDistributionTest, AModRenamedInLetterCaseIsThePreviousPacksFile) {
    record_pack_client(root());
    struct Case {
        std::string before;
        std::string after;
        std::string on_disk;  ///< the one file both names place onto
    };
    const std::vector<Case> cases = {
        {"Mods/A.jar", "mods/a.jar", "mods/A.jar"},
        {"mods/Мод.jar", "mods/мод.jar", "mods/Мод.jar"},
        {"mods/Ä.jar", "mods/ä.jar", "mods/Ä.jar"},
    };
    const auto renamed = [&](const std::string& content, const std::string& version, const std::string& path) {
        modpack().publish(content, [&](nlohmann::ordered_json& manifest) {
            manifest["version"] = version;
            for (auto& file : manifest["files"]) {
                if (file["path"] == "mods/alpha.jar") file["path"] = path;
            }
        });
    };
    int next = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.after);
        const std::string first = "3." + std::to_string(next++) + ".0";
        const std::string second = "3." + std::to_string(next++) + ".0";
        renamed("1.0.0", first, c.before);
        ASSERT_EQ(outcome(true, true), "Сборка " + first + " установлена и проверена. Готово к игре.");
        ASSERT_EQ(game_file(c.on_disk), modpack().file_bytes("1.0.0", "mods/alpha.jar"));
        renamed("1.1.0", second, c.after);
        EXPECT_EQ(outcome(false, true), "Сборка " + second + " установлена и проверена. Готово к игре.");
        EXPECT_EQ(game_file(c.on_disk), modpack().file_bytes("1.1.0", "mods/alpha.jar"));
        std::vector<std::string> mods;
        for (const auto& entry : fs::directory_iterator(game() / "mods")) mods.push_back(entry.path().filename().string());
        std::vector<std::string> expected{fs::path(c.on_disk).filename().string(), "gamma.jar"};
        std::ranges::sort(mods);
        std::ranges::sort(expected);
        EXPECT_EQ(mods, expected);
    }
}

TEST_F(PackDistributionTest, AnAlteredInstalledPackIsInstalledAgain) {
    record_pack_client(root());
    ASSERT_EQ(outcome(true, true), "Сборка 1.0.0 установлена и проверена. Готово к игре.");
    test::write_file(game() / "mods/alpha.jar", "broken");
    EXPECT_EQ(outcome(false, true), "Сборка 1.0.0 установлена и проверена. Готово к игре.");
    EXPECT_EQ(game_file("mods/alpha.jar"), modpack().file_bytes("1.0.0", "mods/alpha.jar"));
}

TEST_F(PackDistributionTest, AFinishedInstallNotYetConfirmedIsConfirmed) {
    record_pack_client(root());
    ASSERT_EQ(outcome(true, true), "Сборка 1.0.0 установлена и проверена. Готово к игре.");
    // As if the run had stopped before confirming: the pending state is still there.
    fs::copy_file(distribution_path(root()), distribution_pending_path(root()));
    const std::uint64_t asked = modpack().manifest_requests();
    EXPECT_EQ(outcome(false, true), "Сборка 1.0.0 актуальна. Повторная загрузка не требуется.");
    EXPECT_EQ(modpack().manifest_requests(), asked);
    EXPECT_FALSE(fs::exists(distribution_pending_path(root())));
}

TEST_F(PackDistributionTest, ACancelInTheDownloadOrTheApplyKeepsTheWork) {
    record_pack_client(root());
    // The download: one file comes slowly, the run is stopped once another has arrived.
    const std::string slow = "/modpack/files/" + sha256_hex(modpack().file_bytes("1.0.0", "mods/beta.jar"));
    world_.world->server().set_fault(devserver::content_server_host(), slow, devserver::Fault::slow(20));
    auto stopped = check_pack_distribution(
        [&](const ProgressUpdate& u) {
            if (u.status == "Загрузка модпака" && u.files_done >= 1) cancel_.request_cancel();
        },
        files_, source_, cancel_, true, true, hook_, road_);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().kind, GameErrorKind::Cancelled);
    EXPECT_EQ(stopped.error().message, "Операция отменена. Загруженные части сохранены.");
    EXPECT_TRUE(fs::exists(distribution_pending_path(root())));
    std::map<std::string, std::uint64_t> cached;
    for (const auto& entry : fs::directory_iterator(pack_cache_dir(root()))) {
        const std::string name = entry.path().filename().string();
        if (name.size() == 64) {
            cached[name] = world_.world->server().request_count(devserver::content_server_host(), "/modpack/files/" + name);
        }
    }
    EXPECT_FALSE(cached.empty());

    // The apply: stopped after its second file.
    world_.world->server().set_fault(devserver::content_server_host(), slow, devserver::Fault{});
    cancel_ = CancelSignal();
    int applied = 0;
    stopped = check_pack_distribution(
        [&](const ProgressUpdate& u) {
            if (u.status == "Применение сборки" && ++applied == 2) cancel_.request_cancel();
        },
        files_, source_, cancel_, true, true, hook_, road_);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().kind, GameErrorKind::Cancelled);
    EXPECT_TRUE(fs::exists(pending_pack_path(root())));
    EXPECT_EQ(game_file("mods/alpha.jar"), modpack().file_bytes("1.0.0", "mods/alpha.jar"));
    for (const auto& [name, count] : cached) {
        EXPECT_EQ(world_.world->server().request_count(devserver::content_server_host(), "/modpack/files/" + name), count)
            << name;
    }

    cancel_ = CancelSignal();
    const std::uint64_t asked = modpack().manifest_requests();
    EXPECT_EQ(outcome(false, true), "Сборка 1.0.0 установлена и проверена. Готово к игре.");
    EXPECT_EQ(modpack().manifest_requests(), asked);
}

TEST_F(PackDistributionTest, SyncTakesLocalFilesFromTheCacheOrBesideTheManifest) {
    record_pack_client(root());
    // An imported pack: two entries share one content, one is already cached.
    const test::TempDir source;
    test::write_file(source / "files/a.jar", "shared mod");
    test::write_file(source / "files/c.toml", "conf");
    const auto local = [](std::string path, const std::string& bytes, std::string from, Rule rule) {
        return PackFile{std::move(path), sha256_hex(bytes), bytes.size(), std::nullopt, std::move(from), rule,
                        std::nullopt};
    };
    const PackManifest manifest{1, "veltra-main", "7.0", "1.21.1", "21.1.266",
                                {local("mods/a.jar", "shared mod", "files/a.jar", Rule::Replace),
                                 local("mods/b.jar", "shared mod", "files/missing.jar", Rule::Replace),
                                 local("config/c.toml", "conf", "files/c.toml", Rule::Preserve)}};
    ASSERT_TRUE(write_json_file(source / "manifest.json", manifest));
    ASSERT_TRUE(begin_pack_install(root(), source / "manifest.json"));
    ASSERT_TRUE(sync_pack_files({}, files_, cancel_, hook_));
    EXPECT_EQ(game_file("mods/b.jar"), "shared mod");
    EXPECT_EQ(game_file("config/c.toml"), "conf");
    EXPECT_EQ(installed_version(), "7.0");

    // Only what the apply reads is taken: a preserve file in place needs no source. Once it is
    // gone, its damaged source is refused with its name, and the repair that needed it is
    // dropped; an empty pack still writes its receipt.
    test::write_file(source / "files/c.toml", "CONF");
    fs::remove(pack_cache_dir(root()) / sha256_hex("conf"));
    ASSERT_TRUE(begin_pack_reapply(root()));
    ASSERT_TRUE(sync_pack_files({}, files_, cancel_, hook_));
    fs::remove(game() / "config/c.toml");
    ASSERT_TRUE(begin_pack_reapply(root()));
    auto refused = sync_pack_files({}, files_, cancel_, hook_);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, GameErrorKind::Integrity);
    EXPECT_EQ(refused.error().message, "Повреждён локальный файл сборки: files/c.toml");
    EXPECT_FALSE(fs::exists(pending_pack_path(root())));
    EXPECT_EQ(installed_version(), "7.0");
    ASSERT_TRUE(write_json_file(source / "manifest.json", PackManifest{1, "veltra-main", "8.0", "1.21.1", "21.1.266", {}}));
    ASSERT_TRUE(begin_pack_install(root(), source / "manifest.json"));
    ASSERT_TRUE(sync_pack_files({}, files_, cancel_, hook_));
    EXPECT_EQ(installed_version(), "8.0");
    EXPECT_FALSE(fs::exists(pending_pack_path(root())));
}

TEST_F(PackDistributionTest, AContentBesideTheManifestIsCopiedWhileItsAddressIsDown) {
    record_pack_client(root());
    // The address of one content comes first, its copy beside the manifest second; the
    // server answers 503.
    const std::string bytes = "shared mod";
    const std::string address = "/data/veltra/a.jar";
    world_.world->site("cdn.modrinth.com").put_file(address, bytes);
    world_.world->server().set_fault("cdn.modrinth.com", address, devserver::Fault::with_status(503));
    const test::TempDir source;
    test::write_file(source / "files/b.jar", bytes);
    const PackManifest manifest{
        1, "veltra-main", "7.0", "1.21.1", "21.1.266",
        {PackFile{"mods/a.jar", sha256_hex(bytes), bytes.size(), "https://cdn.modrinth.com" + address, std::nullopt,
                  Rule::Replace, std::nullopt},
         PackFile{"mods/b.jar", sha256_hex(bytes), bytes.size(), std::nullopt, "files/b.jar", Rule::Replace,
                  std::nullopt}}};
    ASSERT_TRUE(write_json_file(source / "manifest.json", manifest));
    ASSERT_TRUE(begin_pack_install(root(), source / "manifest.json"));
    std::vector<std::string> stages;
    const auto synced =
        sync_pack_files([&](const ProgressUpdate& update) { stages.push_back(update.status); }, files_, cancel_, hook_);
    ASSERT_TRUE(synced) << synced.error().message;
    EXPECT_EQ(game_file("mods/a.jar"), bytes);
    EXPECT_EQ(game_file("mods/b.jar"), bytes);
    EXPECT_EQ(installed_version(), "7.0");
    EXPECT_EQ(world_.world->server().request_count("cdn.modrinth.com"), 0u);
    // With nothing left to fetch, the stage of the pack's files still shows.
    EXPECT_NE(std::find(stages.begin(), stages.end(), "Файлы сборки"), stages.end());
}

TEST_F(PackDistributionTest, MissingPackFilesAreFetchedOnlyFromTheConfirmedState) {
    record_pack_client(root());
    ASSERT_EQ(outcome(true, true), "Сборка 1.0.0 установлена и проверена. Готово к игре.");
    const auto restore = [&] { return restore_installed_pack_files({}, files_, source_, cancel_, hook_); };
    const std::string alpha = sha256_hex(modpack().file_bytes("1.0.0", "mods/alpha.jar"));
    const std::uint64_t before = file_requests("1.0.0", "mods/alpha.jar");

    // Nothing missing: nothing asked. One file missing: only that one comes again.
    ASSERT_TRUE(restore());
    EXPECT_EQ(file_requests("1.0.0", "mods/alpha.jar"), before);
    fs::remove(pack_cache_dir(root()) / alpha);
    ASSERT_TRUE(restore());
    EXPECT_EQ(file_requests("1.0.0", "mods/alpha.jar"), before + 1);
    EXPECT_EQ(test::read_file(pack_cache_dir(root()) / alpha), modpack().file_bytes("1.0.0", "mods/alpha.jar"));

    // Without a confirmed state of this pack nothing says where the file comes from.
    fs::remove(pack_cache_dir(root()) / alpha);
    fs::remove(distribution_path(root()));
    auto refused = restore();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), game_error(GameErrorKind::Integrity, "Повреждён локальный файл сборки: " + alpha));

    // An imported pack whose file is gone from the cache and from beside its manifest.
    const test::TempDir source;
    test::write_file(source / "files/a.jar", "imported mod");
    const PackManifest manifest{1, "veltra-main", "7.0", "1.21.1", "21.1.266",
                                {PackFile{"mods/a.jar", sha256_hex("imported mod"), 12, std::nullopt, "files/a.jar",
                                          Rule::Replace, std::nullopt}}};
    ASSERT_TRUE(write_json_file(source / "manifest.json", manifest));
    ASSERT_TRUE(begin_pack_install(root(), source / "manifest.json"));
    ASSERT_TRUE(sync_pack_files({}, files_, cancel_, hook_));
    ASSERT_TRUE(restore());
    fs::remove(pack_cache_dir(root()) / sha256_hex("imported mod"));
    ASSERT_TRUE(restore());  // still beside the manifest
    fs::remove(source / "files/a.jar");
    refused = restore();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), game_error(GameErrorKind::Integrity, "Повреждён локальный файл сборки: files/a.jar"));
    EXPECT_FALSE(fs::exists(pending_pack_path(root())));
    EXPECT_TRUE(verify_installed_pack(root(), cancel_));
}

// Runs `then` once, on a thread of its own, as soon as the file at `path` is opened; watches
// from construction until `stop`.
class WhenOpened {
public:
    WhenOpened(const fs::path& path, std::function<void()> then) {
        EXPECT_GE(inotify_.get(), 0);
        EXPECT_GE(::inotify_add_watch(inotify_.get(), path.c_str(), IN_OPEN), 0) << path;
        int ends[2] = {-1, -1};
        EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        stop_read_.reset(ends[0]);
        stop_write_.reset(ends[1]);
        thread_ = std::thread([this, then = std::move(then)] {
            pollfd fds[2] = {{inotify_.get(), POLLIN, 0}, {stop_read_.get(), POLLIN, 0}};
            while (::poll(fds, 2, -1) < 0 && errno == EINTR) {
            }
            if ((fds[0].revents & POLLIN) != 0) {
                then();
                opened_ = true;
            }
        });
    }
    ~WhenOpened() { (void)stop(); }

    /// Ends the watch; whether the file was opened meanwhile.
    bool stop() {
        if (thread_.joinable()) {
            EXPECT_EQ(::write(stop_write_.get(), "x", 1), 1);
            thread_.join();
        }
        return opened_;
    }

private:
    platform::UniqueFd inotify_{::inotify_init1(IN_CLOEXEC)};
    platform::UniqueFd stop_read_;
    platform::UniqueFd stop_write_;
    bool opened_ = false;
    std::thread thread_;
};

// The profile folder of `root` swapped for a link to a copy of it in `outside` whose staged
// transaction lists no file it created (undone on that record, the transaction's new mod would
// stay in the game as the player's), and swapped back as soon as that record is opened.
class ProfileSwappedUntilRead {
public:
    ProfileSwappedUntilRead(const fs::path& root, const fs::path& outside) : swap_(profile_dir(root), outside / "main") {
        const fs::path record = outside / "main" / pending_pack_path(root).filename();
        auto pending = read_json_file<PendingPackInstall>(record);
        EXPECT_TRUE(pending);
        if (pending) {
            pending->created_files.clear();
            pending->new_archives.clear();
            EXPECT_TRUE(write_json_file(record, *pending));
        }
        read_.emplace(record, [this] { (void)swap_.swap(); });
        EXPECT_TRUE(swap_.swap());
    }

    /// The profile folder back in place; whether the copy's record was read.
    bool end() {
        const bool read = read_->stop();
        if (swap_.swapped()) {
            EXPECT_TRUE(swap_.swap());
        }
        return read;
    }

private:
    test::SwappedForLink swap_;
    std::optional<WhenOpened> read_;
};

// The disk, except that `then` runs once right after the pending state is written: the check's
// last change before it reads the staged transaction again and downloads.
class AfterPendingState final : public PackFileChanges {
public:
    AfterPendingState(fs::path root, std::function<void()> then) : root_(std::move(root)), then_(std::move(then)) {}
    GameResult<void> make(const RootAnchor& root, const PackFileChange& change, const CancelSignal& cancel) override {
        auto made = PackFileChanges::make(root, change, cancel);
        const auto* write = std::get_if<WritePackRecord>(&change);
        if (made && then_ && write != nullptr && write->path == distribution_pending_path(root_)) {
            std::exchange(then_, {})();
        }
        return made;
    }

private:
    fs::path root_;
    std::function<void()> then_;
};

// Every entry below `folder` as "<path>" or "<path> -> <bytes>".
std::set<std::string> entries(const fs::path& folder) {
    std::set<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string path = entry.path().lexically_relative(folder).generic_string();
        out.insert(entry.is_regular_file() ? path + " -> " + test::read_file(entry.path()) : path);
    }
    return out;
}

constexpr const char* kLinkRefused = "Переход через ссылку в управляемой папке запрещён.";

// The profile folder swapped for a link to a copy whose staged transaction lists no created file,
// right before the check reads pending-pack.json to finish it and until that copy's record is
// read: the check refuses the link and reads nothing outside, and once the folder is back it
// undoes the transaction from the profile's own record.
TEST_F(PackDistributionTest, TheCheckReadsTheStagedTransactionOnlyInTheProfileItChanges) {
    record_pack_client(root());
    ASSERT_EQ(outcome(true, true), "Сборка 1.0.0 установлена и проверена. Готово к игре.");
    pack_road::stage_unfinishable(*world_.world, modpack(), files_, hook_, "1.1.0");
    const auto before = pack_road::snapshot(root());
    std::optional<ProfileSwappedUntilRead> swap;
    AfterPendingState swapping(root(), [&] { swap.emplace(root(), outside()); });
    road_.changes = &swapping;
    auto failed = check(false, true);
    ASSERT_TRUE(swap);
    EXPECT_FALSE(swap->end()) << "the check read the staged transaction outside the profile";
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, kLinkRefused);
    EXPECT_EQ(pack_road::snapshot(root()), before);

    road_.changes = &disk_pack_file_changes();
    modpack().fail_manifest(503);
    EXPECT_EQ(outcome(false, true), "Сервер загрузки вернул HTTP 503.");
    EXPECT_FALSE(fs::exists(pending_pack_path(root())));
    EXPECT_EQ(installed_version(), "1.0.0");
    EXPECT_FALSE(fs::exists(game() / "mods/gamma.jar"));
    EXPECT_TRUE(verify_installed_pack(root(), cancel_));
}

// The same around «Продолжить»'s read of pending-pack.json.
TEST_F(PackDistributionTest, ContinuingReadsTheStagedTransactionOnlyInTheProfileItChanges) {
    record_pack_client(root());
    ASSERT_EQ(outcome(true, true), "Сборка 1.0.0 установлена и проверена. Готово к игре.");
    pack_road::stage_unfinishable(*world_.world, modpack(), files_, hook_, "1.1.0");
    const auto before = pack_road::snapshot(root());
    ProfileSwappedUntilRead swap(root(), outside());
    auto failed = run_staged_pack({}, files_, cancel_);
    EXPECT_FALSE(swap.end()) << "«Продолжить» read the staged transaction outside the profile";
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, kLinkRefused);
    EXPECT_EQ(pack_road::snapshot(root()), before);

    auto ended = run_staged_pack({}, files_, cancel_);
    ASSERT_TRUE(ended) << ended.error().message;
    EXPECT_EQ(ended->kind, StagedPackEnd::Kind::Undone);
    EXPECT_FALSE(fs::exists(game() / "mods/gamma.jar"));
    EXPECT_TRUE(verify_installed_pack(root(), cancel_));
}

// The cache folder swapped for a link to a copy of it outside right before the check downloads
// the pack: nothing is written outside, the check refuses the link, and once the folder is back
// it installs the pack.
TEST_F(PackDistributionTest, ACacheSwappedForALinkBeforeTheDownloadGetsNothingWrittenOutside) {
    record_pack_client(root());
    const fs::path copy = outside() / "cache";
    std::optional<test::SwappedForLink> swap;
    std::set<std::string> outside_before;
    AfterPendingState swapping(root(), [&] {
        swap.emplace(root() / "cache", copy);
        outside_before = entries(copy);
        ASSERT_TRUE(swap->swap());
    });
    road_.changes = &swapping;
    auto failed = check(true, true);
    ASSERT_TRUE(swap && swap->swapped());
    EXPECT_EQ(entries(copy), outside_before);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, kLinkRefused);

    ASSERT_TRUE(swap->swap());
    road_.changes = &disk_pack_file_changes();
    EXPECT_EQ(outcome(true, true), "Сборка 1.0.0 установлена и проверена. Готово к игре.");
    EXPECT_EQ(entries(copy), outside_before);
}

// The pack cache swapped for a link to a copy of it outside for the one step in which the add-on
// check of a downloaded archive reaches its cached copy: the check refuses the link, not the
// published archive, so the version, its pending state and the copy stay and the next check
// installs it without fetching the archive again.
TEST_F(PackDistributionTest, ALinkMetByTheArchiveCheckRefusesNoPublishedArchive) {
    record_pack_client(root());
    bool refused = false;
    road_.content_refused = &refused;
    const std::string archive = sha256_hex(modpack().file_bytes("1.0.0", "shaderpacks/Veltra_Shade.zip"));
    const fs::path cached = root() / "cache/pack" / archive;
    std::optional<test::SwappedForLink> swap;
    std::mutex swapping;
    bool downloaded = false;
    int after_swap = 0;
    // After the download's rename into place, the check joins the copy's name (a look at it from
    // the folder the join holds), then reaches it from the root: the swap stands for that step.
    test::watch_file_calls([&](const test::FileCall& call) {
        std::lock_guard lock(swapping);
        if (swap) {
            if (++after_swap == 1) return false;
            EXPECT_TRUE(swap->swap());
            return true;
        }
        if (call.kind == test::FileCall::Kind::RenameBefore && std::string_view(call.to) == archive) downloaded = true;
        if (!downloaded || call.kind != test::FileCall::Kind::Look || std::string_view(call.from) != archive) {
            return false;
        }
        swap.emplace(root() / "cache/pack", outside() / "pack");
        EXPECT_TRUE(swap->swap());
        return false;
    });
    auto failed = check(true, true);
    test::watch_file_calls(nullptr);
    ASSERT_TRUE(swap) << "the check never reached the archive's copy";
    if (swap->swapped()) {
        ASSERT_TRUE(swap->swap());
    }
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), invalid(addon_archive::kLinkRefused));
    EXPECT_FALSE(refused);
    EXPECT_TRUE(fs::is_regular_file(cached));
    EXPECT_TRUE(fs::exists(distribution_pending_path(root())));

    const auto fetched = file_requests("1.0.0", "shaderpacks/Veltra_Shade.zip");
    EXPECT_EQ(outcome(true, true), "Сборка 1.0.0 установлена и проверена. Готово к игре.");
    EXPECT_EQ(file_requests("1.0.0", "shaderpacks/Veltra_Shade.zip"), fetched);
}

// An installed pack whose source folder lies in the game root, the folder above it swapped for a
// link to a copy of it outside before Repair brings the pack's files into the cache: Repair never
// takes the copy's file for the pack's, it finds none beside the manifest (as for a link beside an
// imported one); once the folder is back the file is at hand.
TEST_F(PackDistributionTest, RepairNeverTakesAFileBesideThePacksManifestThroughALink) {
    const fs::path source = root() / "imports/pack";
    test::write_file(source / "a.jar", "mod a");
    const PackFile mod{"mods/a.jar", sha256_hex("mod a"), 5, std::nullopt, "a.jar", Rule::Replace, std::nullopt};
    ASSERT_TRUE(write_json_file(installed_pack_path(root()),
                                Receipt{PackManifest{1, "veltra-main", "1.0.0", "1.21.1", "21.1.266", {mod}}, source}));
    test::SwappedForLink swap(root() / "imports", outside() / "imports");
    ASSERT_TRUE(swap.swap());
    auto restored = restore_installed_pack_files({}, files_, source_, cancel_, hook_);
    ASSERT_TRUE(swap.swap());
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error().message, "Повреждён локальный файл сборки: a.jar");
    EXPECT_TRUE(restore_installed_pack_files({}, files_, source_, cancel_, hook_));
}

// The profile folder swapped for a link to a copy whose pack.json names another version as soon
// as Repair has taken the game-folder lock, in 150 Repairs: Repair never reads the copy; when
// the swap comes in time it refuses the link and stages nothing, and whenever it stages, it
// stages the profile's own pack.
TEST_F(PackDistributionTest, RepairStagesOnlyThePackInstalledInTheProfileItChanges) {
    record_pack_client(root());
    ASSERT_EQ(outcome(true, true), "Сборка 1.0.0 установлена и проверена. Готово к игре.");
    const fs::path copy = outside() / "main";
    test::SwappedForLink swap(profile_dir(root()), copy);
    const fs::path copied_pack = copy / installed_pack_path(root()).filename();
    auto receipt = read_json_file<Receipt>(copied_pack);
    ASSERT_TRUE(receipt);
    receipt->manifest.version = "0.9.0";
    ASSERT_TRUE(write_json_file(copied_pack, *receipt));

    int refused = 0;
    int staged_rounds = 0;
    for (int round = 0; round < 150; ++round) {
        WhenOpened read_outside(copied_pack, [] {});
        WhenOpened locked(root() / "launcher.lock", [&] { (void)swap.swap(); });
        auto staged = begin_pack_reapply(root());
        (void)locked.stop();
        if (swap.swapped()) {
            ASSERT_TRUE(swap.swap());
        }
        ASSERT_FALSE(read_outside.stop()) << "Repair read the installed pack outside the profile in round " << round;
        if (!staged) {
            ASSERT_EQ(staged.error().message, kLinkRefused);
            EXPECT_FALSE(fs::exists(pending_pack_path(root())));
            ++refused;
            continue;
        }
        auto pending = read_pending_pack_of(root());
        ASSERT_TRUE(pending) << pending.error().message;
        ASSERT_EQ(pending->manifest.version, "1.0.0");
        ++staged_rounds;
        fs::remove(pending_pack_path(root()));
    }
    EXPECT_GT(refused, 0) << "the swap never came before Repair was done; rounds staged before it: " << staged_rounds;
}

}  // namespace pack_distribution_test
}  // namespace veltra::game
