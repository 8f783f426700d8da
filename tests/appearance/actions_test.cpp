#include "appearance/actions.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <thread>

#include "appearance/install.h"
#include "appearance/search.h"
#include "appearance/state.h"
#include "testing/file_calls.h"
#include "game/files/layout.h"
#include "game/folder_names.h"
#include "game/pack/pack_changes.h"
#include "game/pack/pack_temporaries.h"
#include "held_root.h"
#include "raw_zip.h"
#include "testing/child.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace veltra::appearance {
namespace {

namespace fs = std::filesystem;
using addon_archive::AddonKind;
using testing::build_raw_zip;

std::string pack_zip(const std::string& texture, int format = 34) {
    return build_raw_zip({{.name = "pack.mcmeta", .data = R"({"pack":{"pack_format":)" + std::to_string(format) + R"(,"description":"x"}})"},
                          {.name = "assets/minecraft/textures/a.png", .data = texture}});
}

std::string shader_zip() { return build_raw_zip({{.name = "shaders/final.fsh", .data = "void main(){}"}}); }

/// "done:<text>", "replace:<existing name>" or "failed:<message>".
std::string describe(const ActionOutcome& outcome) {
    if (const auto* done = std::get_if<Done>(&outcome)) return "done:" + done->text;
    if (const auto* replace = std::get_if<ReplaceRequired>(&outcome)) return "replace:" + replace->existing_name;
    return "failed:" + std::get<game::GameError>(outcome).message;
}

CatalogItem catalog_pack(std::string id, std::string file, bool animations = false) {
    CatalogItem item;
    item.id = std::move(id);
    item.title = item.id;
    item.filename = std::move(file);
    item.animations = animations;
    return item;
}

class AddonActions : public ::testing::Test {
protected:
    void SetUp() override {
        CatalogItem totem = catalog_pack("totem-dorvask", "Totem_Dorvask.zip");
        CatalogItem shader = catalog_pack("bsl", "BSL.zip");
        shader.kind = AddonKind::Shader;
        replace_loaded_catalog({totem, catalog_pack("fresh-animations", "Fresh.zip"), catalog_pack("fa-ext", "Ext.zip", true),
                                catalog_pack("c-pack", "C.zip"), shader});
    }
    void TearDown() override { replace_loaded_catalog({}); }

    ActionOutcome run(const AppearanceAction& action) { return run_appearance_action(root.path(), action); }
    fs::path game() const { return game::game_dir(root.path()); }
    std::string options() const { return test::read_file(game() / "options.txt"); }
    std::vector<std::string> backups() const {
        std::vector<std::string> found;
        const fs::path folder = game::profile_dir(root.path()) / "appearance-backups";
        if (!fs::exists(folder)) return found;
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            if (entry.is_regular_file()) found.push_back(entry.path().lexically_relative(folder).string().substr(17));
        }
        return found;
    }

    test::TempDir root;
    test::TempDir outside;
};

TEST_F(AddonActions, InstallReplaceWithBackupAndRemove) {
    test::write_file(outside / "My.ZIP", pack_zip("one"));
    test::write_file(game() / "options.txt", "lang:ru\r\n");
    EXPECT_EQ(describe(run(ImportLocalFile{outside / "My.ZIP", false, AddonKind::Resource})), "done:ZIP установлен.");
    EXPECT_EQ(test::read_file(game() / "resourcepacks/My.zip"), pack_zip("one"));
    EXPECT_EQ(describe(run(ImportLocalFile{outside / "My.ZIP", true, AddonKind::Resource})), "done:Этот ZIP уже установлен.");

    test::write_file(outside / "My.zip", pack_zip("two", 15));
    EXPECT_EQ(describe(run(ImportLocalFile{outside / "My.zip", false, AddonKind::Resource})), "replace:My.zip");
    EXPECT_EQ(test::read_file(game() / "resourcepacks/My.zip"), pack_zip("one"));
    EXPECT_EQ(describe(run(ImportLocalFile{outside / "My.zip", true, AddonKind::Resource})),
              "done:ZIP заменён. Совместимость с Minecraft 1.21.1 в pack.mcmeta не указана.");
    EXPECT_EQ(test::read_file(game() / "resourcepacks/My.zip"), pack_zip("two", 15));
    EXPECT_EQ(backups(), std::vector<std::string>{"resourcepacks/My.zip"});
    EXPECT_EQ(test::read_file(outside / "My.zip"), pack_zip("two", 15));  // the player's file is untouched

    EXPECT_EQ(describe(run(SetResourcePackEnabled{"resourcepacks:my.zip", true})), "done:Выбор ресурспака: включён.");
    EXPECT_EQ(options(), "lang:ru\r\nincompatibleResourcePacks:[\"file/My.zip\"]\r\nresourcePacks:[\"file/My.zip\"]\r\n");
    auto state = reload_addons_state(root.path());
    ASSERT_TRUE(state);
    ASSERT_FALSE(state->items.empty());
    EXPECT_EQ(state->items.front().id, "resourcepacks:my.zip");
    EXPECT_TRUE(state->items.front().enabled);

    EXPECT_EQ(describe(run(ApplySelection{{"resourcepacks:my.zip"}, AddonKind::Resource, 3})),
              "done:Удалено архивов: 1. Копии сохранены в профиле.");
    EXPECT_FALSE(fs::exists(game() / "resourcepacks/My.zip"));
    EXPECT_EQ(options(), "lang:ru\r\nincompatibleResourcePacks:[]\r\nresourcePacks:[]\r\n");
    EXPECT_EQ(backups().size(), 2u);
}

TEST_F(AddonActions, RefusalsOfInstalls) {
    test::write_file(outside / "Totem_Dorvask.zip", pack_zip("x"));
    test::write_file(outside / "shader.zip", shader_zip());
    test::write_file(outside / "pack.zip", pack_zip("x"));
    test::write_file(game() / "resourcepacks/pack.ZIP", "other");
    EXPECT_EQ(describe(run(ImportLocalFile{outside / "Totem_Dorvask.zip", false, AddonKind::Resource})),
              "failed:Для этого ресурспака используйте кнопку «Установить» в каталоге.");
    EXPECT_EQ(describe(run(ImportLocalFile{outside / "shader.zip", false, AddonKind::Resource})),
              "failed:Выберите ZIP ресурспака с pack.mcmeta и assets в корне.");
    EXPECT_EQ(describe(run(ImportLocalFile{outside / "pack.zip", false, AddonKind::Resource})),
              "failed:В игровой папке уже есть файл с таким именем. Переименуйте его или перенесите в другую папку.");
    EXPECT_EQ(describe(run(InstallCatalogItem{"totem-dorvask", outside / "pack.zip", false})), "failed:Выберите доступный элемент каталога.");
    EXPECT_EQ(describe(run(InstallTotem{"c-pack"})), "failed:Выберите ZIP со страницы автора.");
    // Nothing staged is left behind.
    for (const auto& entry : fs::directory_iterator(game() / "resourcepacks")) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".appearance-")) << entry.path();
    }
}

TEST_F(AddonActions, TotemInstallsOnceAndCatalogPacksFollowTheChoices) {
    EXPECT_EQ(describe(run(InstallTotem{"totem-dorvask"})), "done:Тотем Dorvask установлен.");
    EXPECT_EQ(describe(run(InstallTotem{"totem-dorvask"})), "done:Тотем Dorvask уже установлен.");
    auto state = reload_addons_state(root.path());
    ASSERT_TRUE(state);
    const auto totem = std::find_if(state->items.begin(), state->items.end(), [](const auto& row) { return row.id == "totem-dorvask"; });
    ASSERT_NE(totem, state->items.end());
    EXPECT_TRUE(totem->installed);
    EXPECT_FALSE(totem->totem_installable);

    // Switched on while not installed: the choice is recorded and no list changes.
    EXPECT_EQ(describe(run(SetResourcePackEnabled{"c-pack", true})), "done:Выбор ресурспака: включён.");
    EXPECT_FALSE(fs::exists(game() / "options.txt"));
    test::write_file(outside / "C.zip", pack_zip("c"));
    EXPECT_EQ(describe(run(InstallCatalogItem{"c-pack", outside / "C.zip", false})), "done:ZIP установлен.");
    EXPECT_EQ(options(), "version:3955\nresourcePacks:[\"file/C.zip\"]\n");
    EXPECT_EQ(test::read_file(game::profile_dir(root.path()) / "appearance.json"),
              "{\n  \"introduced\": [\n    \"c-pack\"\n  ],\n  \"resource\": {\n    \"c-pack\": true\n  }\n}");
    EXPECT_EQ(describe(run(ApplySelection{{"c-pack", "c-pack"}, AddonKind::Resource, 2})),
              "failed:Выбранные элементы изменились или не подходят для этого действия.");
    EXPECT_EQ(describe(run(ResetResourcePacks{})), "done:Управляемые ресурспаки отключены.");
    EXPECT_EQ(options(), "version:3955\nresourcePacks:[]\n");
}

TEST_F(AddonActions, ShaderSelectionAndRemovalTurnShadersOff) {
    test::write_file(outside / "BSL.zip", shader_zip());
    EXPECT_EQ(describe(run(ImportLocalFile{outside / "BSL.zip", false, AddonKind::Shader})), "done:ZIP установлен.");
    EXPECT_EQ(describe(run(SelectShader{"bsl"})), "done:Шейдер выбран.");
    EXPECT_EQ(test::read_file(game() / "config/iris.properties"), "enableShaders=true\nshaderPack=BSL.zip\n");
    EXPECT_EQ(describe(run(SelectShader{"bsl"})), "done:Шейдер выбран.");
    EXPECT_EQ(describe(run(RemoveAddon{"bsl"})), "done:Дополнение удалено из игры. Копия сохранена в профиле.");
    EXPECT_EQ(test::read_file(game() / "config/iris.properties"), "enableShaders=false\nshaderPack=\n");
    EXPECT_EQ(describe(run(SelectShader{"bsl"})), "failed:Сначала установите шейдер.");
}

// A shader chosen with the game's config folder on a file system of its own, as a bind mount
// puts it: the walk from the root held open crosses the mount as a path does. Exit code 0 when
// every check held, 77 when this system gives a test no mount of its own, else the number of
// the failed check.
const test::ChildRole shader_with_config_mounted(
    "select-shader-with-config-mounted", [](const std::vector<std::string>& args) {
        const fs::path root = args.at(0);
        if (!test::mount_private_volume(game::game_dir(root) / "config", "16m")) return 77;
        CatalogItem shader = catalog_pack("bsl", "BSL.zip");
        shader.kind = AddonKind::Shader;
        replace_loaded_catalog({shader});
        if (describe(run_appearance_action(root, SelectShader{"bsl"})) != "done:Шейдер выбран.")
            return 10;
        if (test::read_file(game::game_dir(root) / "config/iris.properties") !=
            "enableShaders=true\nshaderPack=BSL.zip\n")
            return 11;
        if (describe(run_appearance_action(root, SelectShader{})) != "done:Шейдеры отключены.")
            return 12;
        return 0;
    });

TEST_F(AddonActions, TheWalkFromTheRootCrossesAMountedConfigFolder) {
    test::write_file(game() / "shaderpacks/BSL.zip", shader_zip());
    fs::create_directories(game() / "config");
    test::TestChild child("select-shader-with-config-mounted", {root.path()});
    const auto ended = child.wait();
    ASSERT_TRUE(ended && !ended->signalled) << test::describe_end(ended) << " " << child.output();
    if (ended->code == 77)
        GTEST_SKIP() << "this system lets no test mount a file system of its own";
    EXPECT_EQ(ended->code, 0) << child.output();
}

// Another launcher importing the resource pack <zip> into <root>: exit code 0 when it finds
// the files busy.
const test::ChildRole busy_importer("import-resource-pack", [](const std::vector<std::string>& args) {
    const auto outcome = run_appearance_action(args.at(0), ImportLocalFile{args.at(1), false, AddonKind::Resource});
    const auto* error = std::get_if<game::GameError>(&outcome);
    return error != nullptr && error->kind == game::GameErrorKind::Busy ? 0 : 1;
});

TEST_F(AddonActions, ALockHeldElsewhereIsBusyAndChangesNothing) {
    test::write_file(outside / "p.zip", pack_zip("p"));
    auto held = game::lock_game_files(root.path());
    ASSERT_TRUE(held);
    test::TestChild importer("import-resource-pack", {root.path(), outside / "p.zip"});
    ASSERT_TRUE(importer.started()) << importer.output();
    const auto imported = importer.wait();
    EXPECT_TRUE(imported && imported->success()) << test::describe_end(imported);
    EXPECT_FALSE(fs::exists(game() / "resourcepacks/p.zip"));
}

TEST_F(AddonActions, ImportCopyChecksSizeAndLeavesNothingOnFailure) {
    test::write_file(outside / "a.zip", pack_zip("a"));
    auto copy = copy_import_to_cache(root.path(), outside / "a.zip", AddonKind::Resource);
    ASSERT_TRUE(copy);
    EXPECT_EQ(test::read_file(copy->path()), pack_zip("a"));
    EXPECT_EQ(copy->path().filename(), "a.zip");
    const auto refused = copy_import_to_cache(root.path(), outside / "a.jar", AddonKind::Resource);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Выберите файл с расширением .zip.");
    ASSERT_EQ(::mkfifo((outside / "f.zip").c_str(), 0644), 0);
    EXPECT_EQ(copy_import_to_cache(root.path(), outside / "f.zip", AddonKind::Resource).error().message,
              "Требуется обычный файл без ссылки.");
}

// The import's folder exchanged again and again with a link to the folder the player imported
// from, while the import ends: the player's file of the copy's name always stays.
TEST_F(AddonActions, AnImportsEndNeverRemovesThePlayersFileThroughALink) {
    test::write_file(outside / "MyPack.zip", pack_zip("mine"));
    const fs::path link = root.path() / "source-link";
    fs::create_directory_symlink(outside.path(), link);
    int lost_at = -1;
    int swaps = 0;
    for (int end = 0; end < 300 && lost_at < 0; ++end) {
        std::optional<appearance::ImportCopy> copy;
        {
            auto made = copy_import_to_cache(root.path(), outside / "MyPack.zip", AddonKind::Resource);
            ASSERT_TRUE(made) << made.error().message;
            copy.emplace(std::move(*made));
        }
        const fs::path folder = copy->path().parent_path();
        std::atomic<bool> ending = true;
        std::atomic<int> exchanges = 0;
        std::thread swapper([&] {
            while (ending) exchanges += test::exchange_names(folder, link) ? 1 : 0;
        });
        while (exchanges == 0) std::this_thread::yield();
        copy.reset();
        ending = false;
        swapper.join();
        swaps += exchanges;
        // The link back at its own name, whatever the import's end left of its folder.
        if (exchanges % 2 == 1) (void)test::exchange_names(folder, link);
        std::error_code ignored;
        if (fs::is_symlink(folder, ignored)) fs::remove(folder, ignored);
        if (!fs::is_symlink(link, ignored)) {
            fs::remove_all(link, ignored);
            fs::create_directory_symlink(outside.path(), link);
        }
        if (test::read_file(outside / "MyPack.zip") != pack_zip("mine")) lost_at = end;
    }
    EXPECT_GT(swaps, 0);
    EXPECT_EQ(lost_at, -1) << "the player's file went at the end of import " << lost_at;
}

/// Every file below `folder` with its bytes.
std::map<std::string, std::string> files_below(const fs::path& folder) {
    std::map<std::string, std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_directory()) {
            found[entry.path().lexically_relative(folder).string()] = test::read_file(entry.path());
        }
    }
    return found;
}

// The game's resourcepacks folder swapped, at one step of an install, for a link to a copy of
// itself outside the game root made at that moment, and left so: the install, or its undo, is
// refused with the link text; the copy outside keeps what it held, and the player's folder,
// wherever it went, keeps no staged file.
TEST_F(AddonActions, AFolderSwappedForALinkDuringAnInstallChangesNothingOutside) {
    using Call = test::FileCall::Kind;
    const std::string link_text =
        "Ссылки и точки повторной обработки для оформления не поддерживаются.";
    struct Case {
        const char* name;
        bool installed;  ///< an older C.zip in the folder, replaced
        Call at;         ///< the call the swap comes with
        bool placed;     ///< the swap comes once the file is in place: the undo meets it
    };
    for (const Case& c : {Case{"before the stage", false, Call::Create, false},
                          Case{"before the replace", true, Call::RenameBefore, false},
                          Case{"before the undo of a new file", false, Call::RenameAfter, true},
                          Case{"before the undo of a replace", true, Call::RenameAfter, true}}) {
        fs::remove_all(root.path());
        fs::create_directories(game() / "resourcepacks");
        test::write_file(outside / "C.zip", pack_zip("new"));
        if (c.installed) test::write_file(game() / "resourcepacks/C.zip", pack_zip("old"));
        // A folder where the game's settings are: the catalog pack's activation fails, so a
        // placed file is undone.
        fs::create_directories(game() / "options.txt");
        const fs::path copy = outside / "resourcepacks";
        fs::remove_all(copy);
        fs::remove(outside / "resourcepacks-link");
        std::optional<test::SwappedForLink> swap;
        std::map<std::string, std::string> copied;
        bool swapped = false;
        test::watch_file_calls([&](const test::FileCall& call) {
            const std::string from = fs::path(call.from).filename().string();
            const std::string to = fs::path(call.to).filename().string();
            const bool staged = from.starts_with(".appearance-");
            // The staged file's own call, or, before the replace, the backup's, made just before.
            const bool at = call.kind == c.at &&
                            (c.at == Call::Create || c.placed ? staged : !staged && to == "C.zip");
            if (!at) return false;
            swap.emplace(game() / "resourcepacks", copy);
            copied = files_below(copy);
            swapped = swap->swap();
            return true;
        });
        const ActionOutcome outcome =
            run(InstallCatalogItem{"c-pack", outside / "C.zip", c.installed});
        test::watch_file_calls(nullptr);
        ASSERT_TRUE(swapped) << c.name;
        const std::string answer = describe(outcome);
        if (c.placed) {
            EXPECT_TRUE(answer.ends_with(" Не удалось восстановить ZIP: " + link_text))
                << c.name << ": " << answer;
        } else {
            EXPECT_EQ(answer, "failed:" + link_text) << c.name;
        }
        EXPECT_EQ(files_below(copy), copied) << c.name;
        // The player's folder, now at the link's former name outside the root.
        const auto left = files_below(outside / "resourcepacks-link");
        for (const auto& [name, bytes] : left) {
            EXPECT_FALSE(name.starts_with(".appearance-")) << c.name << ": " << name;
        }
        std::map<std::string, std::string> before;
        if (c.installed) before["C.zip"] = pack_zip("old");
        if (!c.placed) {
            EXPECT_EQ(left, before) << c.name;
        }
        ASSERT_TRUE(swap->swap()) << c.name;
    }
}

// The catalog pack's activation after its install reaches options.txt from the root held open:
// the game folder swapped for a link to a copy of itself once the settings were read again for
// the write, at the write's first file call, leaves the copy as it was, and the player's own
// options.txt gets the pack.
TEST_F(AddonActions, TheActivationAfterAnInstallWritesNothingThroughAGameFolderLink) {
    using Call = test::FileCall::Kind;
    fs::create_directories(game() / "resourcepacks");
    test::write_file(game() / "options.txt", "version:3955\nresourcePacks:[]\n");
    test::write_file(outside / "C.zip", pack_zip("new"));
    // Chosen before its install: the install puts it in the list.
    ASSERT_EQ(describe(run(SetResourcePackEnabled{"c-pack", true})), "done:Выбор ресурспака: включён.");
    const fs::path copy = outside / "game";
    std::optional<test::SwappedForLink> swap;
    std::map<std::string, std::string> copied;
    int settings_reads = 0;  // the read, then the read again just before the write
    bool swapped = false;
    test::watch_file_calls([&](const test::FileCall& call) {
        if (settings_reads < 2) {
            if (call.kind == Call::Open && fs::path(call.from).filename() == "options.txt") ++settings_reads;
            return false;
        }
        if (call.kind != Call::Open && call.kind != Call::Create) return false;
        swap.emplace(game(), copy);
        copied = files_below(copy);
        swapped = swap->swap();
        return true;
    });
    const ActionOutcome outcome = run(InstallCatalogItem{"c-pack", outside / "C.zip", false});
    test::watch_file_calls(nullptr);
    ASSERT_TRUE(swapped) << "settings reads seen: " << settings_reads;
    EXPECT_EQ(describe(outcome), "done:ZIP установлен.");
    EXPECT_EQ(files_below(copy), copied) << "nothing written through the link";
    ASSERT_TRUE(swap->swap());
    EXPECT_EQ(options(), "version:3955\nresourcePacks:[\"file/C.zip\"]\n");
}

// Before a replace, the JAR in the mods folder is hashed from the root held open: the folder
// swapped for a link to a copy whose JAR matches the record, just as the JAR is opened, does not
// make the player's own JAR (which no longer matches) one the page may replace.
TEST_F(AddonActions, TheModCheckBeforeAReplaceReadsNoJarThroughAModsFolderLink) {
    const auto jar = [](const std::string& id) {
        return build_raw_zip({{.name = "META-INF/mods.toml", .data = "[[mods]]\nmodId=\"" + id + "\"\n"}});
    };
    const std::string recorded_jar = jar("recorded");
    fs::create_directories(game() / "mods");
    test::write_file(game() / "mods/a.jar", recorded_jar);
    {
        auto anchor = game::open_root_anchor(root.path());
        ASSERT_TRUE(anchor) << anchor.error().message;
        ASSERT_TRUE(remember_user_mod(*anchor, game() / "mods/a.jar", {}, "a.jar"));
    }
    test::write_file(game() / "mods/a.jar", jar("players"));
    const fs::path source = outside / "a.jar";
    test::write_file(source, jar("new"));
    const fs::path copy = outside / "mods";
    const std::string installed = (game() / "mods/a.jar").string();
    std::optional<test::SwappedForLink> swap;
    bool swapped = false;
    test::watch_file_calls([&](const test::FileCall& call) {
        const std::string from = call.from;
        if (call.kind != test::FileCall::Kind::Open || (from != "a.jar" && from != installed)) return false;
        swap.emplace(game() / "mods", copy);
        test::write_file(copy / "a.jar", recorded_jar);
        swapped = swap->swap();
        return true;
    });
    const ActionOutcome outcome = run(ImportLocalFile{source, true, AddonKind::Mod});
    test::watch_file_calls(nullptr);
    ASSERT_TRUE(swapped) << describe(outcome);
    EXPECT_EQ(describe(outcome), "failed:Нельзя заменить JAR, не принадлежащий каталогу или пользователю.");
    ASSERT_TRUE(swap->swap());
    EXPECT_EQ(test::read_file(game() / "mods/a.jar"), jar("players"));
}

// The import's copy in the cache is read from the root held open: its folder swapped for a link
// to a folder outside holding another ZIP of the same name, just as the copy is opened, installs
// the copy itself.
TEST_F(AddonActions, TheImportCopyIsReadThroughNoLinkToItsFolder) {
    test::write_file(outside / "My.zip", pack_zip("one"));
    auto copy = copy_import_to_cache(root.path(), outside / "My.zip", AddonKind::Resource);
    ASSERT_TRUE(copy) << copy.error().message;
    const fs::path other = outside / "import";
    const std::string source = copy->path().string();
    std::optional<test::SwappedForLink> swap;
    bool swapped = false;
    test::watch_file_calls([&](const test::FileCall& call) {
        const std::string from = call.from;
        if (call.kind != test::FileCall::Kind::Open || (from != source && from != "My.zip")) return false;
        swap.emplace(copy->path().parent_path(), other);
        test::write_file(other / "My.zip", pack_zip("other"));
        swapped = swap->swap();
        return true;
    });
    const ActionOutcome outcome = run(ImportLocalFile{copy->path(), false, AddonKind::Resource});
    test::watch_file_calls(nullptr);
    ASSERT_TRUE(swapped) << describe(outcome);
    EXPECT_EQ(describe(outcome), "done:ZIP установлен.");
    ASSERT_TRUE(swap->swap());
    EXPECT_EQ(test::read_file(game() / "resourcepacks/My.zip"), pack_zip("one"));
}

// A mod's record of the player's mods is written below the root held open: the profile folder
// swapped for a link just as the record's temporary file is made leaves the folder the link
// points to as it was.
TEST_F(AddonActions, TheUserModRecordIsWrittenBelowTheRootWhateverIsSwapped) {
    fs::create_directories(game() / "mods");
    test::write_file(game() / "mods/a.jar", "mod bytes");
    auto anchor = game::open_root_anchor(root.path());
    ASSERT_TRUE(anchor) << anchor.error().message;
    const fs::path profile = game::profile_dir(root.path());
    const fs::path copy = outside / "main";
    std::optional<test::SwappedForLink> swap;
    std::map<std::string, std::string> copied;
    bool swapped = false;
    test::watch_file_calls([&](const test::FileCall& call) {
        if (call.kind != test::FileCall::Kind::Create ||
            !fs::path(call.from).filename().string().starts_with(".appearance-user-mods.json")) {
            return false;
        }
        swap.emplace(profile, copy);
        copied = files_below(copy);
        swapped = swap->swap();
        return true;
    });
    const auto remembered = remember_user_mod(*anchor, game() / "mods/a.jar", {}, "a.jar");
    test::watch_file_calls(nullptr);
    ASSERT_TRUE(swapped);
    EXPECT_TRUE(remembered) << remembered.error().message;
    EXPECT_EQ(files_below(copy), copied) << "nothing written through the link";
    ASSERT_TRUE(swap->swap());
    const auto record = read_user_mods(testing::held_root(root.path()));
    ASSERT_TRUE(record) << record.error().message;
    EXPECT_EQ(record->count("a.jar"), 1u);
}

// Another launcher's import of <zip> into <root>, its copy waiting for its install: prints the
// copy's path, and ends, its import with it, when its input ends.
const test::ChildRole waiting_import("import-and-wait", [](const std::vector<std::string>& args) {
    auto copy = copy_import_to_cache(args.at(0), args.at(1), AddonKind::Resource);
    if (!copy) return 1;
    std::printf("%s\n", copy->path().c_str());
    std::fflush(stdout);
    char byte = 0;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
    return 0;
});

TEST_F(AddonActions, AWaitingImportOutlivesEverySweepAndAKilledOneGoesWithTheNext) {
    test::write_file(outside / "p.zip", pack_zip("p"));
    test::TestChild waiting("import-and-wait", {root.path(), outside / "p.zip"});
    test::TestChild killed("import-and-wait", {root.path(), outside / "p.zip"});
    const auto waiting_copy = waiting.read_line();
    ASSERT_TRUE(waiting_copy) << waiting.output();
    const auto killed_copy = killed.read_line();
    ASSERT_TRUE(killed_copy) << killed.output();
    // The sweep of a launcher started a day after both copies were made.
    const auto sweep = [&] {
        const auto later = fs::file_time_type::clock::now() + std::chrono::hours(24);
        game::remove_pack_temporaries(game::open_root_anchor(root.path()).value(), game::disk_pack_file_changes(), later,
                                      later);
    };
    sweep();
    EXPECT_TRUE(fs::exists(*waiting_copy));
    EXPECT_TRUE(fs::exists(*killed_copy));

    killed.kill();
    EXPECT_TRUE(fs::exists(*killed_copy));
    sweep();
    EXPECT_FALSE(fs::exists(fs::path(*killed_copy).parent_path()));
    EXPECT_TRUE(fs::exists(*waiting_copy));

    waiting.close_input();
    const auto ended = waiting.wait();
    EXPECT_TRUE(ended && ended->success()) << test::describe_end(ended) << " " << waiting.output();
    EXPECT_FALSE(fs::exists(fs::path(*waiting_copy).parent_path()));
}

TEST(AddonSearch, RanksAndForgives) {
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"Fresh Animations", "Автор: FreshLX\nОживляет мобов"},
        {"Fresh Animations: Extensions", "Дополнения"},
        {"елки", "Деревья"},
        {"3D Plus", "Объёмные блоки"},
        {"Other", "fresh things"},
    };
    std::vector<SearchDocument> documents;
    for (const auto& [title, description] : rows) {
        AppearanceItem item;
        item.title = title;
        item.description = description;
        documents.push_back(build_search_document(item));
    }
    const auto order = [&](const char* text) {
        const SearchQuery query = make_search_query(text);
        return sort_search_hits(query, collect_search_hits(query, documents));
    };
    EXPECT_EQ(order(""), (std::vector<std::size_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(order("fresh animations"), (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(order("ЁЛКИ"), (std::vector<std::size_t>{2}));
    EXPECT_EQ(order("3d-plus"), (std::vector<std::size_t>{3}));
    EXPECT_EQ(order("fresj"), (std::vector<std::size_t>{0, 1, 4}));
    EXPECT_EQ(order("anmiations"), (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(order("fresh things"), (std::vector<std::size_t>{4}));
    EXPECT_EQ(order("3dd"), (std::vector<std::size_t>{}));
    EXPECT_EQ(search_matches(U"abcdefghi", U"abxdxfxhi", 2), std::nullopt);
    EXPECT_EQ(normalize_search_text("Fresh Animations: 3D-Plus!"), U"fresh animations 3d plus");
}

}  // namespace
}  // namespace veltra::appearance
