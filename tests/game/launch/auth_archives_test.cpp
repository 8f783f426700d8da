// The two archives the launcher carries into the game: their entries and identifiers, the
// default skin they share with the launcher, and a build that gives the same bytes again.

#include <zip.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/files.h"
#include "testing/temp_dir.h"

namespace veltra::game {
namespace auth_archives_test {

namespace fs = std::filesystem;
using nlohmann::json;

// The folder is fixed when the test is compiled, and the archives in it must have been built
// before the tests run.
const fs::path kArchiveDir = fs::path(VELTRA_TEST_BINARY_DIR) / "java";

constexpr unsigned char kLauncherDefaultSkin[] = {
#include "profile/default_skin_png.inc"
};

// The entries of an archive in their stored order, with their contents.
std::vector<std::pair<std::string, std::string>> archive_entries(const fs::path& path) {
    // An archive that cannot be opened gives an empty list, so callers see the failure as missing
    // entries.
    std::vector<std::pair<std::string, std::string>> entries;
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
    if (archive == nullptr) return entries;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t info;
        zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &info);
        // Sized by the uncompressed length, because zip_fread without special flags delivers
        // unpacked data. An entry that cannot be opened keeps this many zero bytes.
        std::string bytes(info.size, '\0');
        zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
        if (file != nullptr) {
            zip_fread(file, bytes.data(), info.size);
            zip_fclose(file);
        }
        // The name belongs to the archive and goes away with zip_close; the pair takes its own
        // copy before that.
        entries.emplace_back(info.name, std::move(bytes));
    }
    zip_close(archive);
    return entries;
}

// A missing entry gives a marker text instead of an empty string, so a failed comparison shows
// which name was absent and an entry that is really empty stays distinct.
std::string entry(const std::vector<std::pair<std::string, std::string>>& entries, const std::string& name) {
    for (const auto& [entry_name, bytes] : entries) {
        if (entry_name == name) return bytes;
    }
    return "<missing " + name + ">";
}

TEST(AuthArchives, BootstrapHoldsTheManifestAndItsTwoClasses) {
    const auto entries = archive_entries(kArchiveDir / "veltra-bootstrap.jar");
    std::vector<std::string> names;
    for (const auto& item : entries) names.push_back(item.first);
    // The comparison covers order as well as content, so an extra class fails too. The order is
    // that of the byte values: capital M before d, and `$` (0x24) before `.` (0x2E), which puts
    // the nested class ahead of its outer one.
    EXPECT_EQ(names, (std::vector<std::string>{"META-INF/MANIFEST.MF",
                                               "dev/veltra/auth/bootstrap/LaunchBootstrap$LaunchIdentity.class",
                                               "dev/veltra/auth/bootstrap/LaunchBootstrap.class"}));
    // The manifest is compared byte for byte, with its CRLF line ends and closing blank line. It
    // has no further attribute, so nothing about the build tool gets in.
    EXPECT_EQ(entry(entries, "META-INF/MANIFEST.MF"), "Manifest-Version: 1.0\r\n\r\n");
}

TEST(AuthArchives, AuthModCarriesItsIdentifiersAndTheLaunchersSkin) {
    const auto entries = archive_entries(kArchiveDir / "veltra-auth-mod.jar");
    // Has to stop the test here, since front() on an empty list is undefined.
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.front().first, "META-INF/MANIFEST.MF");
    EXPECT_EQ(entries.front().second, "Manifest-Version: 1.0\r\n\r\n");
    for (const char* name : {"dev/veltra/auth/VeltraAuth.class", "dev/veltra/auth/Protocol.class",
                             "dev/veltra/auth/Protocol$Payload.class", "dev/veltra/auth/ClientAuth.class",
                             "dev/veltra/auth/ClientAuth$State.class", "dev/veltra/auth/ChannelKeys.class",
                             "dev/veltra/auth/ChannelKeys$Ciphers.class"}) {
        // rfind with position 0 matches only at the very start, so it recognises the marker from
        // entry() without searching the whole class file. Unlike the bootstrap test, this loop
        // accepts further entries.
        EXPECT_NE(entry(entries, name).rfind("<missing", 0), 0u) << name;
    }

    const std::string toml = entry(entries, "META-INF/neoforge.mods.toml");
    for (const char* line : {"modLoader = \"javafml\"", "loaderVersion = \"[4,)\"", "modId = \"veltra_auth\"",
                             "version = \"1.0.0\"", "displayName = \"Veltra Auth Client / Server\"",
                             "config = \"veltra_auth.mixins.json\"", "versionRange = \"[21.1.266,21.2)\"",
                             "versionRange = \"[1.21.1]\""}) {
        // Looks for pieces of text, not parsed values, so spacing and quotes must match exactly.
        // If the entry is missing, the marker text contains none of them and every lookup fails.
        EXPECT_NE(toml.find(line), std::string::npos) << line;
    }

    // With exceptions turned off, unparsable text, including the marker for a missing entry, gives
    // a discarded value; the next check then stops the test before any field is read.
    const json mixins = json::parse(entry(entries, "veltra_auth.mixins.json"), nullptr, false);
    ASSERT_TRUE(mixins.is_object());
    EXPECT_EQ(mixins["required"], true);
    EXPECT_EQ(mixins["minVersion"], "0.8");
    EXPECT_EQ(mixins["package"], "dev.veltra.auth.mixin");
    EXPECT_EQ(mixins["compatibilityLevel"], "JAVA_21");
    // Arrays compare element by element, so a reordered, added or dropped mixin fails here.
    EXPECT_EQ(mixins["mixins"], json({"CommonAccess", "ConfigurationMixin", "GameDisconnectMixin", "LoginPolicyMixin"}));
    EXPECT_EQ(mixins["client"], json({"ClientProfileMixin", "PlayerSkinMixin", "LocalTestClientMixin",
                                      "LocalTestConnectionMixin"}));
    EXPECT_EQ(mixins["injectors"]["defaultRequire"], 1);

    // The length is given explicitly because a PNG contains zero bytes, at which a plain C string
    // would end.
    EXPECT_EQ(entry(entries, "assets/veltra_auth/textures/entity/veltra-default.png"),
              std::string(reinterpret_cast<const char*>(kLauncherDefaultSkin), sizeof kLauncherDefaultSkin));
}

TEST(AuthArchives, BuildingAgainGivesTheSameBytes) {
    veltra::test::TempDir dir;
    for (const char* name : {"first", "second"}) {
        // The two runs differ only in their work folder and output name, so a path leaking into
        // the archive would make the bytes differ. ENTRY_DATE is a constant to keep the clock out
        // of the entries. The -D options stand before -P because CMake's script mode needs the
        // variables defined first. The command finds cmake, javac and jar through PATH.
        const std::string command = "cmake -DJAVAC=javac -DJAR=jar -DSOURCE_DIR=" VELTRA_TEST_SOURCE_DIR
                                    "/java/auth_mod/src -DRESOURCE_DIR=" VELTRA_TEST_SOURCE_DIR
                                    "/java/auth_mod/resources -DCOMPILE_SOURCEPATH=" VELTRA_TEST_SOURCE_DIR
                                    "/java/standin/loader -DENTRY_DATE=2026-01-01T00:00:00Z -DWORK_DIR=" +
                                    (dir.path() / name).string() + " -DOUTPUT=" +
                                    (dir.path() / (std::string(name) + ".jar")).string() +
                                    " -P " VELTRA_TEST_SOURCE_DIR "/java/make_jar.cmake";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    const std::string first = veltra::test::read_file(dir.path() / "first.jar");
    // Two empty results would also be equal, so the comparison means something only once the first
    // is known to have content.
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(first, veltra::test::read_file(dir.path() / "second.jar"));
    // Ties the command above to the real build: changing the sources, the date or the options in
    // only one of the two places makes this fail.
    EXPECT_EQ(first, veltra::test::read_file(kArchiveDir / "veltra-auth-mod.jar"));
}

}  // namespace auth_archives_test
}  // namespace veltra::game
