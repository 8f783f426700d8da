// The NeoForge installer fetched from the world's Maven repository: its ".sha256" text and
// the checks of its install profile and version document.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <cctype>

#include "devserver/services/neoforge_installer.h"
#include "game/download/download_client.h"
#include "game/install/install.h"
#include "support/digest.h"
#include "testing/world.h"

namespace veltra::game {
namespace {

// Checks fetch_neoforge_installer() against a local world that answers for the Maven host. SetUp()
// builds the download client and holds its root open; serve() then publishes a jar and a digest
// text for one version, and the table test fetches that version and compares the result with the
// expected error. Jar and digest text are set apart from each other, so a case can break one and
// keep the other sound.
constexpr const char* kHost = "maven.neoforged.net";

test::WorldOptions small_installer_world() {
    test::WorldOptions options;
    options.game_asset_objects = 1;
    return options;
}

// The lambda takes unsigned char because std::toupper is undefined for a negative char. In a hex
// digest only a to f change.
std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

class NeoForgeInstallerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(world.ok());
        auto built = build_download_client(dir_.path() / "game", test::make_curl_hook(world));
        ASSERT_TRUE(built) << built.error().message;
        files_ = std::move(*built);
        // The folder has to exist before it can be held open as the root.
        fs::create_directories(files_.root);
        auto anchor = open_resolved_root_anchor(files_.root);
        ASSERT_TRUE(anchor) << anchor.error().message;
        root_.emplace(std::move(*anchor));
    }

    /// Serves the installer of `spec` with `digest_text` as its ".sha256" file.
    void serve(const devserver::NeoForgeInstallerSpec& spec, const std::string& digest_text) {
        // Cuts scheme and host off the URL, 8 + 19 = 27 characters, so the path begins at the
        // slash after the host.
        const auto path = neoforge_installer_url(spec.version).substr(std::string("https://").size() +
                                                                      std::string(kHost).size());
        world.site(kHost).put_file(path, devserver::build_installer_jar(spec));
        world.site(kHost).put_file(path + ".sha256", digest_text);
    }

    test::World world{small_installer_world()};
    test::TempDir dir_;
    GameFiles files_;
    std::optional<RootAnchor> root_;
};

TEST_F(NeoForgeInstallerTest, ReadsTheDigestTextAndChecksTheInstaller) {
    devserver::NeoForgeInstallerSpec good;
    good.version = "21.1.501";
    // The digest comes from this jar while serve() builds its own from the same spec, so the
    // accepted cases also rely on equal specs giving equal bytes.
    const auto jar = devserver::build_installer_jar(good);
    devserver::NeoForgeInstallerSpec other_game = good;
    other_game.version = "21.1.502";
    other_game.minecraft = "1.21";
    const auto other_jar = devserver::build_installer_jar(other_game);
    devserver::NeoForgeInstallerSpec no_id = good;
    no_id.version = "21.1.503";
    // The version is set first because the document is generated from it; only then is the id
    // taken out, leaving the other fields as they were.
    no_id.version_document = devserver::neoforge_version_json(no_id);
    no_id.version_document->erase("id");
    const auto no_id_jar = devserver::build_installer_jar(no_id);
    devserver::NeoForgeInstallerSpec arabic = good;
    // The escapes are the Arabic-Indic digits 5, 0 and 4, so this build reads as 21.1.504 without
    // being ASCII.
    arabic.version = "21.1.\u0665\u0660\u0664";
    const auto arabic_jar = devserver::build_installer_jar(arabic);

    struct Case {
        const char* label;
        devserver::NeoForgeInstallerSpec spec;
        std::string digest_text;
        // Empty when the installer must be accepted.
        std::optional<GameError> error;
    };
    // White space is dropped only at the ends of the digest text, so a file name after the digest
    // makes it malformed. The byte 0xff occurs nowhere in UTF-8 and fails earlier, with a message
    // of its own. The last three cases carry correct digests, so their outcome rests on the
    // installer's contents and version.
    const std::vector<Case> cases = {
        {"upper case with a line break", good, upper(sha256_hex(jar)) + "\r\n", std::nullopt},
        {"Unicode White_Space at both ends", good, "\u3000" + sha256_hex(jar) + "\u00a0\u2028", std::nullopt},
        {"file name beside the digest", good, sha256_hex(jar) + "  neoforge-21.1.501-installer.jar\n",
         game_error(GameErrorKind::Invalid, "Некорректная контрольная сумма.")},
        {"not UTF-8", good, "\xff" + sha256_hex(jar),
         game_error(GameErrorKind::Invalid, "Не удалось прочитать SHA-256 NeoForge.")},
        {"made for another Minecraft", other_game, sha256_hex(other_jar),
         game_error(GameErrorKind::Invalid, "Неожиданный формат установщика NeoForge.")},
        {"version document without an id", no_id, sha256_hex(no_id_jar),
         game_error(GameErrorKind::Invalid, "В метаданных нет поля id.")},
        {"a build of Arabic-Indic digits", arabic, sha256_hex(arabic_jar), std::nullopt},
    };
    for (const auto& c : cases) {
        // The first four cases share version 21.1.501 and therefore one path. Each must be served
        // right before its fetch, or a later digest text would take its place.
        serve(c.spec, c.digest_text);
        const auto installer = fetch_neoforge_installer(c.spec.version, files_, *root_, {}, {});
        if (!c.error) {
            ASSERT_TRUE(installer) << c.label << ": " << installer.error().message;
            EXPECT_EQ(installer->version, c.spec.version) << c.label;
            EXPECT_EQ(installer->version_document["id"], "neoforge-" + c.spec.version) << c.label;
        } else {
            ASSERT_FALSE(installer) << c.label;
            EXPECT_EQ(installer.error(), *c.error) << c.label;
        }
    }
}

}  // namespace
}  // namespace veltra::game
