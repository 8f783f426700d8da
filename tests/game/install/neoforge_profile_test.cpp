// The installer profile: variables, processor arguments, sides and main classes.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "game/install/neoforge.h"
#include "game/files/zip_archive.h"
#include "testing/temp_dir.h"
#include "zip_fixture.h"

namespace veltra::game {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Checks how the installer's profile and jars turn into what a processor run needs: a variable
// table, expanded arguments, a client-or-not answer and a main class. The first fixture holds a
// temporary folder open as an anchor and feeds hand-made profiles to the variable builder;
// argument expansion then runs on a table written by hand, so the two stages fail apart from each
// other. The side and manifest tests are plain calls on JSON and text. The second fixture reads
// entries out of real zip files, some altered after writing, to pin the size limit and the error
// texts.
class InstallerProfileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The anchor is opened by its resolved path and the other paths are built from it, so that
        // the expected strings match even when the temporary folder is reached through a symbolic
        // link.
        auto anchor = open_resolved_root_anchor(dir_.path());
        ASSERT_TRUE(anchor) << anchor.error().message;
        anchor_.emplace(std::move(*anchor));
        root_ = anchor_->path() / "root";
        fs::create_directories(root_);
        installer_.installer_path = anchor_->path() / "installer.jar";
        // The file has to exist, because the INSTALLER check calls fs::canonical, which throws on
        // a missing path. Its text is no zip archive, so the tests on this fixture cannot depend
        // on entries inside it.
        std::ofstream(installer_.installer_path) << "jar";
    }

    // Replaces the whole profile on each call, so one case leaves nothing behind for the next. The
    // argument becomes the value of the profile's "data" key.
    GameResult<InstallerVariables> variables(json data) {
        installer_.install_profile = json{{"data", std::move(data)}};
        return installer_data_variables(installer_, *anchor_, root_);
    }

    test::TempDir dir_;
    std::optional<RootAnchor> anchor_;  ///< the test folder held open, its path the system's final one
    fs::path root_;
    NeoForgeInstaller installer_;
};

TEST_F(InstallerProfileTest, BuildsTheBuiltInsAndTheClientValues) {
    // One table covers the value forms: a quote is dropped at either end, repeated or unpaired; a
    // leading slash makes a path below processor-data; a closed bracket is a library coordinate;
    // other text stays as it is. The numeric "server" value of F_DATA must not matter, as only the
    // client value is read.
    const auto table = variables({
        {"A_QUOTED", {{"client", "'x'"}}},
        {"B_TWICE", {{"client", "''y''"}}},
        {"C_ONE_END", {{"client", "'z"}}},
        {"D_SINGLE", {{"client", "'"}}},
        {"E_PLAIN", {{"client", "plain"}}},
        {"F_DATA", {{"client", "//data/client.lzma"}, {"server", 5}}},
        {"G_MAPS", {{"client", "[net.minecraft:client:1.21.1:mappings@txt]"}}},
        {"H_OPEN", {{"client", "[not closed"}}},
        {"SIDE", {{"client", "server"}}},
    });
    ASSERT_TRUE(table) << table.error().message;
    EXPECT_EQ(table->at("ROOT"), root_.string());
    EXPECT_EQ(table->at("INSTALLER"), fs::canonical(installer_.installer_path).string());
    EXPECT_EQ(table->at("LIBRARY_DIR"), (root_ / "libraries").string());
    EXPECT_EQ(table->at("MINECRAFT_VERSION"), "1.21.1");
    EXPECT_EQ(table->at("MINECRAFT_JAR"), root_.string() + "/versions/1.21.1/1.21.1.jar");
    EXPECT_EQ(table->at("A_QUOTED"), "x");
    EXPECT_EQ(table->at("B_TWICE"), "y");
    EXPECT_EQ(table->at("C_ONE_END"), "z");
    // A lone quote is opening and closing quote at once, and must give an empty value rather than
    // fail or stay.
    EXPECT_EQ(table->at("D_SINGLE"), "");
    EXPECT_EQ(table->at("E_PLAIN"), "plain");
    // Both leading slashes go: a path that kept one would be absolute, and joining it to
    // processor-data would replace the root.
    EXPECT_EQ(table->at("F_DATA"), (root_ / "processor-data" / "data" / "client.lzma").string());
    // The coordinate's group becomes folders, then come name and version; the classifier goes into
    // the file name, and the text after @ replaces the jar extension.
    EXPECT_EQ(table->at("G_MAPS"),
              (root_ / "libraries/net/minecraft/client/1.21.1/client-1.21.1-mappings.txt").string());
    EXPECT_EQ(table->at("H_OPEN"), "[not closed");
    EXPECT_EQ(table->at("SIDE"), "server");
}

TEST_F(InstallerProfileTest, RefusesDataWithoutAClientText) {
    // Three ways to lack a client text: no such key, a number in its place, and an entry that is
    // not an object. All give the same message.
    for (const json& data : {json{{"X", {{"server", "s"}}}}, json{{"X", {{"client", 3}}}}, json{{"X", "text"}}}) {
        const auto table = variables(data);
        ASSERT_FALSE(table);
        EXPECT_EQ(table.error().message, "Нет клиентской переменной установщика.");
    }
    // A profile with no "data" key is told apart from one whose data is faulty, by a message of
    // its own.
    installer_.install_profile = json{{"processors", json::array()}};
    const auto missing = installer_data_variables(installer_, *anchor_, root_);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "Нет данных клиентского установщика.");
}

TEST_F(InstallerProfileTest, ExpandsArguments) {
    // A needs two steps, {A} to {B} to v, so values are expanded again. The LOOP pair refers to
    // each other and must end in the unknown-variable failure instead of running forever.
    const InstallerVariables table{{"A", "{B}"}, {"B", "v"}, {"LOOP1", "{LOOP2}"}, {"LOOP2", "{LOOP1}"},
                                   {"ROOT", "/r"}};
    const fs::path libraries = root_ / "libraries";
    const std::string slim = (libraries / "net/minecraft/client/1.21.1/client-1.21.1-slim.jar").string();
    struct Case {
        const char* argument;
        const char* expected;  // nullptr: the unknown-variable failure
    } cases[] = {
        {"{ROOT}/x", "/r/x"},
        {"{A}", "v"},
        {"", ""},
        {"a}b", "a}b"},
        {"[net.minecraft:client:1.21.1:slim]", slim.c_str()},
        {"{UNKNOWN}", nullptr},
        {"literal { brace", nullptr},
        {"{LOOP1}", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        const auto result = expand_processor_argument(c.argument, table, *anchor_, libraries);
        if (c.expected) {
            ASSERT_TRUE(result) << result.error().message;
            EXPECT_EQ(*result, c.expected);
        } else {
            ASSERT_FALSE(result);
            // Only the start is compared, since the rest of the message is the argument as far as
            // it was expanded.
            EXPECT_EQ(result.error().message.rfind("Неизвестная переменная установщика: ", 0), 0u);
        }
    }
    // The message shows the text at the point of failure: {ROOT} has already become /r, while the
    // unknown {NOPE} still stands.
    const auto unknown = expand_processor_argument("x{ROOT}{NOPE}", table, *anchor_, libraries);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message, "Неизвестная переменная установщика: x/r{NOPE}");

    // Arguments are taken in order and the first bad one decides. Here the number 5 fails before
    // {NOPE} is reached; in the next call {NOPE} comes first and its failure is the one returned.
    const auto mixed = collect_processor_arguments(json::array({"{ROOT}", 5, "{NOPE}"}), table, *anchor_, libraries);
    ASSERT_FALSE(mixed);
    EXPECT_EQ(mixed.error(), invalid_processor_argument_error());
    const auto earlier = collect_processor_arguments(json::array({"{NOPE}", 5}), table, *anchor_, libraries);
    ASSERT_FALSE(earlier);
    EXPECT_EQ(earlier.error().message, "Неизвестная переменная установщика: {NOPE}");
}

// A missing "sides" key means every side, and so does a processor that is no object. Once the key
// is present it must be an array holding "client": an empty array, a bare string or null all say
// no.
TEST(ProcessorSides, RunOnTheClientOnlyWhenTheyNameIt) {
    EXPECT_TRUE(is_client_processor(json{{"jar", "x"}}));
    EXPECT_TRUE(is_client_processor(json{{"sides", {"client", "server"}}}));
    EXPECT_TRUE(is_client_processor(json("not an object")));
    EXPECT_FALSE(is_client_processor(json{{"sides", {"server"}}}));
    EXPECT_FALSE(is_client_processor(json{{"sides", json::array()}}));
    EXPECT_FALSE(is_client_processor(json{{"sides", "client"}}));
    EXPECT_FALSE(is_client_processor(json{{"sides", nullptr}}));
}

TEST(ProcessorManifest, ReadsMainClassWithContinuationLines) {
    // A line starting with a space continues the previous one, after CRLF as after LF, and that
    // one space is dropped. The key is matched with its exact case. The first Main-Class decides,
    // so 1abc fails although a valid line follows, and an empty value counts as malformed, not as
    // missing.
    struct Case {
        const char* manifest;
        const char* expected;  // or the failure text
        bool ok;
    } cases[] = {
        {"Manifest-Version: 1.0\r\nMain-Class: a.b.C\r\n\r\n", "a.b.C", true},
        {"Manifest-Version: 1.0\r\nMain-Class: net.example.Very\r\n LongName\r\n\r\n", "net.example.VeryLongName", true},
        {"Main-Class: net.example.Very\n LongName\n", "net.example.VeryLongName", true},
        // Unicode White_Space at both ends of the value (no-break, ideographic, line separator).
        {"Main-Class:\u00a0a.b.C\u3000\u2028\r\n", "a.b.C", true},
        {"main-class: a.B\n", "У процессора не задан Main-Class.", false},
        {"Main-Class: 1abc\nMain-Class: a.B\n", "Некорректный Main-Class процессора.", false},
        {"Main-Class: a-b\n", "Некорректный Main-Class процессора.", false},
        {"Main-Class: \n", "Некорректный Main-Class процессора.", false},
        {"Created-By: x\n", "У процессора не задан Main-Class.", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.manifest);
        const auto result = manifest_main_class(c.manifest);
        if (c.ok) {
            ASSERT_TRUE(result) << result.error().message;
            EXPECT_EQ(*result, c.expected);
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().message, c.expected);
        }
    }
}

TEST(ProcessorManifest, ReadsTheWrappedLineTheJarToolWrites) {
    // The jar tool wraps this class name over two manifest lines.
    const fs::path folder = fs::path(VELTRA_TEST_BINARY_DIR) / "java";
    auto anchor = open_root_anchor(folder);
    ASSERT_TRUE(anchor) << anchor.error().message;
    // A manifest line holds at most 72 bytes. The key with its colon and space takes 12 and the
    // class name 83, so the 95 bytes cannot fit on one line.
    const auto main_class = read_processor_main_class(*anchor, folder / "standin-binarypatcher.jar");
    ASSERT_TRUE(main_class) << main_class.error().message;
    EXPECT_EQ(*main_class, "net.veltra.standin.neoforge.binarypatcher.ConsoleBinaryPatcherCommandLineEntryPoint");
}

class InstallerJarTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto anchor = open_root_anchor(dir_.path());
        ASSERT_TRUE(anchor) << anchor.error().message;
        root_.emplace(std::move(*anchor));
    }
    // Supplies the anchor for the tests. The game:: prefix is needed because this member hides the
    // free function of the same name.
    GameResult<json> read_install_profile(const fs::path& jar, std::string_view entry) {
        return game::read_install_profile(*root_, jar, entry);
    }

    test::TempDir dir_;
    std::optional<RootAnchor> root_;
};

TEST_F(InstallerJarTest, JsonEntriesAreLimitedTo8MiB) {
    // The two quotes count towards the limit: 8,388,606 letters and 2 quotes make exactly 8 MiB.
    // The other entry adds one space, which is still valid JSON, so only its size can cause the
    // refusal.
    const std::string exact = "\"" + std::string(8 * 1024 * 1024 - 2, 'a') + "\"";
    const std::string over = exact + " ";
    const auto jar = dir_.path() / "installer.jar";
    write_test_zip(jar, {{"exact.json", exact}, {"over.json", over}});
    const auto read = read_install_profile(jar, "exact.json");
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_TRUE(read->is_string());
    const auto refused = read_install_profile(jar, "over.json");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Слишком большие метаданные установщика.");
    const auto missing = read_install_profile(jar, "none.json");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "Ошибка архива: specified file not found in archive");
    // A name is looked up whole: with a NUL it is not the entry its text before the NUL names.
    const auto cut = read_install_profile(jar, std::string("exact.json\0.bak", 15));
    // The name passed is 15 bytes long: 10 before the NUL, the NUL itself and 4 after it. Cut at
    // the NUL it would find exact.json and succeed.
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().message, "Ошибка архива: specified file not found in archive");
}

TEST_F(InstallerJarTest, TheLimitHoldsForTheBytesReallyRead) {
    // An entry that records 50 bytes but inflates to far more.
    const auto jar = dir_.path() / "lying.jar";
    write_test_zip(jar, {{"big.json", std::string(200'000, ' ')}});
    // The recorded 50 bytes pass the limit of 100 used below, so only counting the inflated bytes
    // can stop the 200,000 that follow.
    set_recorded_size(jar, "big.json", 50);
    const auto too_large = game_error(GameErrorKind::Invalid, "too large");
    auto archive = ZipArchive::open(*root_, jar);
    ASSERT_TRUE(archive) << archive.error().message;
    const auto read = archive->read_entry("big.json", 100, too_large);
    ASSERT_FALSE(read) << "read " << read->size() << " bytes";
    EXPECT_EQ(read.error(), too_large);

    // The install profile reader: an entry recorded as 50 bytes that gives one byte more
    // than the 8 MiB limit.
    write_test_zip(jar, {{"install_profile.json", std::string(kMaxInstallerJsonBytes + 1, ' ')}});
    set_recorded_size(jar, "install_profile.json", 50);
    // The content is only spaces and no valid JSON, so this message also shows that the size is
    // judged before the text is parsed.
    EXPECT_EQ(read_install_profile(jar, "install_profile.json").error(),
              game_error(GameErrorKind::Invalid, "Слишком большие метаданные установщика."));
}

TEST_F(InstallerJarTest, ReportsArchiveFailuresInTheGamesWords) {
    const auto not_zip = dir_.path() / "not.jar";
    std::ofstream(not_zip) << "plain text";
    const auto result = read_install_profile(not_zip, "install_profile.json");
    ASSERT_FALSE(result);
    // The text after this prefix is left unchecked here and printed if the check fails.
    EXPECT_EQ(result.error().message.rfind("Ошибка архива: invalid Zip archive: ", 0), 0u) << result.error().message;
    const auto missing = read_install_profile(dir_.path() / "missing.jar", "install_profile.json");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, GameErrorKind::Io);
    EXPECT_EQ(missing.error().message.rfind("Ошибка файлов: ", 0), 0u);

    // Data that does not read back (here its CRC-32) is a file error, not an archive error.
    const auto damaged = dir_.path() / "damaged.jar";
    write_test_zip(damaged, {{"install_profile.json", "{}"}});
    // The checksum is changed after the archive is written, so the entry is still found and its
    // two bytes are intact; only the comparison at the end of reading fails.
    set_recorded_crc(damaged, "install_profile.json", 1);
    const auto unreadable = read_install_profile(damaged, "install_profile.json");
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().kind, GameErrorKind::Io);
    EXPECT_EQ(unreadable.error().message, "Ошибка файлов: CRC error");
}

}  // namespace
}  // namespace veltra::game
