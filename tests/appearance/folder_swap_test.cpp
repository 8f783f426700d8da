// A folder below the game root (the game folder, resourcepacks, shaderpacks, config, the
// profile) exchanged for a link to a copy of itself outside the root right before a file call
// of an add-on road, at every call that names an entry in it, as another program could swap it
// while the launcher works: nothing outside the root is made, written, renamed or removed, and
// once the folder is back the next run answers as on a root nobody touched. A second table
// swaps the folder only around one such call, the copy's records rewritten: nothing the road
// reads through the link reaches what it writes into the root.

#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "addon_archive/guards.h"
#include "appearance/actions.h"
#include "appearance/catalog.h"
#include "testing/file_calls.h"
#include "game/files/json_file.h"
#include "game/files/layout.h"
#include "game/folder_names.h"
#include "game/pack/pack_records.h"
#include "raw_zip.h"
#include "support/digest.h"
#include "testing/files.h"
#include "testing/temp_dir.h"
#include "testing/world.h"

// A namespace of its own: the unity build joins this file with the other tests of the folder.
namespace veltra::appearance::folder_swap {
namespace {

namespace fs = std::filesystem;
using addon_archive::AddonKind;
using Call = test::FileCall::Kind;
using testing::build_raw_zip;

const std::string kCatalogUrl = "https://content.veltra.example/appearance-catalog.json";

std::string pack_zip(const std::string& texture) {
    return build_raw_zip(
        {{.name = "pack.mcmeta", .data = R"({"pack":{"pack_format":34,"description":"x"}})"},
         {.name = "assets/minecraft/textures/a.png", .data = texture}});
}

std::string shader_zip(const std::string& program) {
    return build_raw_zip({{.name = "shaders/final.fsh", .data = program}});
}

std::string mod_jar() {
    return build_raw_zip({{.name = "META-INF/mods.toml", .data = "[[mods]]\nmodId=\"m\"\n"}});
}

nlohmann::json catalog_entry(const std::string& id, const std::string& kind,
                             const std::string& file) {
    return {{"id", id},     {"title", id},          {"description", ""}, {"source", ""},
            {"kind", kind}, {"recommended", false}, {"filename", file},  {"category", "textures"}};
}

std::string catalog_document() {
    nlohmann::json items = nlohmann::json::array();
    for (const auto& [id, file] : {std::pair{"a-pack", "A.zip"},
                                   {"b-pack", "B.zip"},
                                   {"c-pack", "C.zip"},
                                   {"r-pack", "R.zip"},
                                   {"totem-dorvask", "Totem_Dorvask.zip"}}) {
        items.push_back(catalog_entry(id, "resource", file));
    }
    items.push_back(catalog_entry("s-shader", "shader", "S.zip"));
    items.push_back(catalog_entry("t-shader", "shader", "T.zip"));
    return nlohmann::json{{"format", 1}, {"items", items}}.dump();
}

/// The fetch of the catalog re-application: the server refuses the connection at once, so the
/// cached copy in the root serves.
CatalogFetch offline_fetch() {
    CatalogFetch fetch;
    fetch.url = kCatalogUrl;
    fetch.hook = test::make_curl_hook({"content.veltra.example"}, 1, "/nonexistent-ca.pem");
    return fetch;
}

/// A game root where every action of the table has work to do: resource packs A and B on, C
/// off, R provided by the modpack and not yet put into the list, shader S selected, T not, the
/// player's mod m.jar recorded, the catalog's copy cached, the layout and launcher.lock made.
void seed(const fs::path& root) {
    const fs::path game = game::game_dir(root);
    const fs::path profile = game::profile_dir(root);
    for (const char* name : {"A", "B", "C", "R"})
        test::write_file(game / "resourcepacks" / (std::string(name) + ".zip"), pack_zip(name));
    test::write_file(game / "shaderpacks/S.zip", shader_zip("s"));
    test::write_file(game / "shaderpacks/T.zip", shader_zip("t"));
    test::write_file(game / "mods/m.jar", mod_jar());
    test::write_file(game / "options.txt",
                     "version:3955\nresourcePacks:[\"file/A.zip\",\"file/B.zip\"]\n");
    test::write_file(game / "config/iris.properties", "enableShaders=true\nshaderPack=S.zip\n");
    test::write_file(
        profile / "appearance.json",
        R"({"introduced":["a-pack","b-pack"],"resource":{"a-pack":true,"b-pack":true,"r-pack":true}})");
    test::write_file(profile / "appearance-user-mods.json",
                     R"({"m.jar":")" + sha256_hex(mod_jar()) + R"("})");
    const std::string provided = pack_zip("R");
    const game::PackManifest manifest{
        1,
        "pack",
        "1",
        "1.21.1",
        "21.1.266",
        {game::PackFile{"resourcepacks/R.zip", sha256_hex(provided), provided.size(), std::nullopt,
                        "R.zip", game::Rule::Replace, std::nullopt}}};
    ASSERT_TRUE(
        game::write_json_file(game::installed_pack_path(root), game::Receipt{manifest, "/src"}));
    test::write_file(catalog_cache_path(game::cache_dir(root), kCatalogUrl), catalog_document());
    ASSERT_TRUE(game::lock_game_files(root));
}

/// "done:<text>", "replace:<name>" or "failed:<message>".
std::string describe(const ActionOutcome& outcome) {
    if (const auto* done = std::get_if<Done>(&outcome)) return "done:" + done->text;
    if (const auto* replace = std::get_if<ReplaceRequired>(&outcome))
        return "replace:" + replace->existing_name;
    return "failed:" + std::get<game::GameError>(outcome).message;
}

/// The ZIP the player chose for the catalog's C, beside the root and so outside it.
fs::path player_file(const fs::path& root) {
    return root.parent_path() / "player" / "C.zip";
}

struct Road {
    const char* name;
    std::function<ActionOutcome(const fs::path& root)> run;
};

void PrintTo(const Road& road, std::ostream* out) {
    *out << road.name;
}

Road action(const char* name, AppearanceAction what) {
    return {name, [what](const fs::path& root) { return run_appearance_action(root, what); }};
}

std::vector<Road> roads() {
    return {
        action("SwitchOn", SetResourcePackEnabled{"c-pack", true}),
        action("SwitchOff", SetResourcePackEnabled{"a-pack", false}),
        action("SelectionOn", ApplySelection{{"c-pack"}, AddonKind::Resource, 1}),
        action("SelectionOff", ApplySelection{{"a-pack"}, AddonKind::Resource, 2}),
        action("Move", MoveResourcePack{"a-pack", true}),
        action("Reset", ResetResourcePacks{}),
        {"Reapply",
         [](const fs::path& root) {
             return done_or_failed(sync_appearance_after_pack(root, offline_fetch()), "reapplied");
         }},
        action("RemoveResourcePack", ApplySelection{{"a-pack"}, AddonKind::Resource, 3}),
        action("RemoveShader", RemoveAddon{"s-shader"}),
        action("ShaderSelect", SelectShader{"t-shader"}),
        action("ShaderOff", SelectShader{}),
        action("TotemPack", InstallTotem{"totem-dorvask"}),
        action("RemoveMod", ApplySelection{{"mods:m.jar"}, AddonKind::Mod, 3}),
        {"CatalogInstallWithReplace",
         [](const fs::path& root) {
             return run_appearance_action(root,
                                          InstallCatalogItem{"c-pack", player_file(root), true});
         }},
    };
}

/// The folders swapped, below the game root.
const std::vector<fs::path> kSwappedFolders = {
    "profiles/main/game", "profiles/main/game/resourcepacks", "profiles/main/game/shaderpacks",
    "profiles/main/game/config", "profiles/main"};

/// Every entry below `folder` with its bytes, a folder as "<folder>", never following a link.
std::map<std::string, std::string> tree(const fs::path& folder) {
    std::map<std::string, std::string> found;
    if (!fs::exists(folder)) return found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().lexically_relative(folder).string();
        found[name] = entry.is_symlink()     ? "<link>"
                      : entry.is_directory() ? "<folder>"
                                             : test::read_file(entry.path());
    }
    return found;
}

/// The names of the entries that differ between two trees: made, removed or changed.
std::vector<std::string> differences(const std::map<std::string, std::string>& before,
                                     const std::map<std::string, std::string>& after) {
    std::vector<std::string> names;
    for (const auto& [name, bytes] : before) {
        const auto now = after.find(name);
        if (now == after.end()) {
            names.push_back(name + " removed");
        } else if (now->second != bytes) {
            names.push_back(name + " changed");
        }
    }
    for (const auto& [name, bytes] : after) {
        if (!before.contains(name)) names.push_back(name + " made");
    }
    return names;
}

/// Where a call's name lies: resolved against the open folder it is relative to.
fs::path resolved(int folder, const char* name) {
    if (name[0] == '/' || folder == AT_FDCWD) return name;
    std::error_code error;
    return fs::read_symlink("/proc/self/fd/" + std::to_string(folder), error) / name;
}

/// `path` relative to `root`, or nothing outside it.
std::optional<fs::path> below(const fs::path& root, const fs::path& path) {
    fs::path relative = path.lexically_normal().lexically_relative(root);
    if (relative.empty() || *relative.begin() == "..") return std::nullopt;
    return relative;
}

/// The entries below the root that a call names, relative to the root: none for a call
/// elsewhere (the system's, the client library's, the test's own) or one that only ends a
/// rename.
std::vector<fs::path> named_below(const fs::path& root, const test::FileCall& call) {
    std::vector<fs::path> names;
    if (call.kind == Call::RenameAfter) return names;
    if (auto from = below(root, resolved(call.from_dir, call.from))) names.push_back(*from);
    if (call.kind == Call::RenameBefore) {
        if (auto to = below(root, resolved(call.to_dir, call.to))) names.push_back(*to);
    }
    return names;
}

bool inside(const fs::path& entry, const fs::path& folder) {
    auto a = entry.begin();
    for (auto b = folder.begin(); b != folder.end(); ++a, ++b) {
        if (a == entry.end() || *a != *b) return false;
    }
    return true;
}

/// A folder exchanged for a link to a copy of itself outside the root, and back. The copy's
/// files are hard links to the folder's own, so making it costs no copying: the launcher
/// never rewrites a file in place, and a file made, renamed, written or removed through the
/// link shows in the copy as it would in a copy of its own.
class LinkedCopy {
public:
    LinkedCopy(fs::path folder, const fs::path& outside)
        : folder_(std::move(folder)), copy_(outside / "copy"), link_(outside / "link") {
        fs::copy(folder_, copy_, fs::copy_options::recursive | fs::copy_options::create_hard_links);
        fs::create_directory_symlink(copy_, link_);
    }
    [[nodiscard]] bool swap() { return test::exchange_names(folder_, link_); }
    [[nodiscard]] const fs::path& copy() const { return copy_; }

private:
    fs::path folder_;
    fs::path copy_;
    fs::path link_;
};

/// Thousands of runs each flush what they write: on a memory file system the flushes cost
/// nothing, and the table looks at where files go, not at whether they reach the disk.
fs::path memory_folder() {
    return ::access("/dev/shm", W_OK | X_OK) == 0 ? fs::path("/dev/shm")
                                                  : fs::temp_directory_path();
}

/// Rewrites the records in the copy `copy` of a folder as another program could leave them:
/// each names things the root's own records do not, under "outside-marker".
void mark_records(const fs::path& copy) {
    const std::map<std::string, std::string> records = {
        {"appearance.json",
         R"({"introduced":["outside-marker"],"resource":{"outside-marker":true,"c-pack":true,"r-pack":false}})"},
        {"appearance-user-mods.json",
         R"({"outside-marker.jar":")" + std::string(64, 'a') + R"("})"},
        {"options.txt",
         "outside-marker:1\nresourcePacks:[\"file/C.zip\",\"file/outside-marker.zip\"]\n"},
        {"iris.properties", "outside-marker=1\nenableShaders=true\nshaderPack=T.zip\n"},
    };
    for (const auto& entry : fs::recursive_directory_iterator(copy)) {
        const auto record = records.find(entry.path().filename().string());
        if (record != records.end() && entry.is_regular_file())
            test::write_file(entry.path(), record->second);
    }
}

class FolderSwap : public ::testing::TestWithParam<Road> {
protected:
    void SetUp() override {
        auto items = validate_catalog_entries(catalog_document(), kCatalogUrl);
        ASSERT_TRUE(items) << items.error();
        replace_loaded_catalog(*items);
        seed(model_.path());
        test::write_file(player_file(root_), pack_zip("chosen"));
    }
    void TearDown() override {
        test::watch_file_calls(nullptr);
        replace_loaded_catalog({});
    }

    /// A new root as the seed made it.
    void reseed() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
        fs::copy(model_.path(), root_, fs::copy_options::recursive);
    }

    /// Each step of the road at which `folder` may be swapped: the calls of a run on an
    /// untouched root that name an entry in it, a file or folder opened, made, renamed or
    /// removed. A swap before any other call meets the road at the same next such call; a swap
    /// just before a look at an entry meets a refusal at once, and the step after that look is
    /// a step of its own.
    struct Step {
        fs::path folder;
        std::size_t call = 0;  ///< counting from 0 the calls that name an entry below the root
        std::string where;
    };
    std::vector<Step> steps(const Road& road) {
        reseed();
        std::vector<std::vector<fs::path>> calls;
        test::watch_file_calls([&](const test::FileCall& call) {
            if (call.kind == Call::Look) return false;
            if (auto names = named_below(root_, call); !names.empty())
                calls.push_back(std::move(names));
            return false;
        });
        (void)road.run(root_);
        test::watch_file_calls(nullptr);
        std::vector<Step> found;
        for (const fs::path& folder : kSwappedFolders) {
            for (std::size_t k = 0; k < calls.size(); ++k) {
                if (std::any_of(calls[k].begin(), calls[k].end(),
                                [&](const fs::path& name) { return inside(name, folder); })) {
                    found.push_back({folder, k,
                                     folder.string() + " swapped before call " +
                                         std::to_string(k + 1) + " (" + calls[k].front().string() +
                                         ")"});
                }
            }
        }
        return found;
    }

    /// Runs the road on a fresh root, calling `at` right before its call `step.call` and `then`
    /// before the next call naming an entry below the root, a look included (none after the
    /// last).
    std::string run_with(const Road& road, const Step& step, const std::function<void()>& at,
                         const std::function<void()>& then = nullptr) {
        reseed();
        std::size_t seen = 0;
        test::watch_file_calls([&](const test::FileCall& call) {
            if (named_below(root_, call).empty()) return false;
            if (call.kind == Call::Look && seen <= step.call) return false;
            const std::size_t index = seen++;
            if (index < step.call) return false;
            if (index == step.call) {
                at();
                return !then;
            }
            then();
            return true;
        });
        const std::string answer = describe(road.run(root_));
        test::watch_file_calls(nullptr);
        return answer;
    }

    test::TempDir work_{memory_folder()};
    test::TempDir model_{work_.path()};
    const fs::path root_ = work_ / "root";
};

// The folder swapped at a step and left so: nothing outside the root changes, and once the
// folder is back the next run answers as a run on an untouched root, or as the run after it.
TEST_P(FolderSwap, AtAnyStepNothingOutsideChangesAndTheNextRunWorks) {
    const Road& road = GetParam();
    reseed();
    std::set<std::string> untouched{describe(road.run(root_))};
    untouched.insert(describe(road.run(root_)));
    const auto seeded = tree(model_.path());
    bool refused = false;
    for (const Step& step : steps(road)) {
        const test::TempDir outside(work_.path());
        std::optional<LinkedCopy> swap;
        std::map<std::string, std::string> copied;
        bool swapped = false;
        const std::string answer = run_with(road, step, [&] {
            swap.emplace(root_ / step.folder, outside.path());
            copied = tree(swap->copy());
            swapped = swap->swap();
        });
        ASSERT_TRUE(swapped) << step.where;
        EXPECT_EQ(differences(copied, tree(swap->copy())), std::vector<std::string>{})
            << step.where << ": " << answer;
        refused = refused || answer == std::string("failed:") + addon_archive::kLinkRefused;
        ASSERT_TRUE(swap->swap()) << step.where;
        // A root left as it was needs no second look: the next run is the first one again.
        if (tree(root_) == seeded) continue;
        const std::string next = describe(road.run(root_));
        EXPECT_TRUE(untouched.contains(next)) << step.where << ": " << answer << ", then " << next;
    }
    EXPECT_TRUE(refused) << "no swap met the link refusal";
}

// The folder swapped only around one step, its copy's records rewritten: whatever the road
// reads through the link, none of it reaches what the road writes into the root.
TEST_P(FolderSwap, ARecordReadThroughALinkNeverSteersWhatIsWritten) {
    const Road& road = GetParam();
    for (const Step& step : steps(road)) {
        const test::TempDir outside(work_.path());
        std::optional<test::SwappedForLink> swap;
        const std::string answer = run_with(
            road, step,
            [&] {
                swap.emplace(root_ / step.folder, outside / "copy");
                mark_records(outside / "copy");
                EXPECT_TRUE(swap->swap()) << step.where;
            },
            [&] { EXPECT_TRUE(swap->swap()) << step.where; });
        ASSERT_TRUE(swap) << step.where;
        if (swap->swapped()) {
            ASSERT_TRUE(swap->swap()) << step.where;
        }
        for (const auto& [name, bytes] : tree(root_)) {
            EXPECT_EQ(bytes.find("outside-marker"), std::string::npos)
                << step.where << ": " << answer << ": " << name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AddonRoads, FolderSwap, ::testing::ValuesIn(roads()),
                         [](const ::testing::TestParamInfo<Road>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace veltra::appearance::folder_swap
