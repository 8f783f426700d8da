// The client defaults in options.txt and servers.dat: missing settings added in the file's own
// line ends, the configured server listed once, shown and (for the official server) named,
// everything else kept byte for byte.

#include "game/launch/client_defaults.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "game/folder_names.h"
#include "held_root.h"
#include "swap_at_step.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace veltra::game {
namespace {

namespace fs = std::filesystem;
using nbt::Tag;
using nbt::Value;

// Runs ensure_options_defaults and update_server_list on files in a temporary folder and compares
// the whole file afterwards, so a stray change to any other byte fails too. In the tables an empty
// "after" means that the call must answer false and leave the bytes alone; true goes with a write.
// Expected server lists are built by entry and server_file through the NBT writer, while malformed
// ones are given as raw bytes. The last test does without the fixture, since it rebuilds its root
// and must open it anew for each pass. The lines below are what a file without settings receives,
// in this order.
constexpr std::string_view kDefaults =
    "lang:ru_ru\nsoundCategory_master:0.5\nsoundCategory_music:0.2\nsoundCategory_weather:0.7\n"
    "renderDistance:8\nonboardAccessibility:false\n";

// GoogleTest makes a new object for each test, so tests share nothing, but all rows of one table
// share the folder. The loops therefore clear the file before each row.
class ClientDefaults : public ::testing::Test {
protected:
    [[nodiscard]] fs::path options() const { return dir_ / "options.txt"; }
    [[nodiscard]] fs::path servers() const { return dir_ / "servers.dat"; }
    /// The test's folder held open as the game root the files lie below.
    [[nodiscard]] const RootAnchor& held() {
        // Opened on the first call and reused, so each row works below the same anchor.
        if (!held_) held_.emplace(veltra::test::held_root(dir_.path()));
        return *held_;
    }

    veltra::test::TempDir dir_;
    // Declared after dir_ and so destroyed before it: the anchor is let go while the folder object
    // still exists.
    std::optional<RootAnchor> held_;
};

TEST_F(ClientDefaults, OptionsGetTheMissingLinesInTheFilesLineEnds) {
    // All six keys with values other than the defaults, which shows that a present key is enough
    // and its value is not replaced.
    const std::string all_present =
        "lang:en_us\r\nsoundCategory_master:1.0\r\nsoundCategory_music:0\r\nsoundCategory_weather:1\r\n"
        "renderDistance:32\r\nonboardAccessibility:true\r\n";
    struct Case {
        const char* name;
        // Nothing means no file at all, a different start from an empty file.
        std::optional<std::string> before;
        std::optional<std::string> after;  // nothing: preserved
    };
    // Missing lines follow the file's own breaks: the CRLF row first closes its open "lang:de_de"
    // line, then gains the five other settings. In the mark row " lang:en_us" is no lang key
    // because of its space, so lang:ru_ru is added, while renderDistance:4 stays. That row also
    // gains no version line: one is written just where the file holds no settings.
    const Case cases[] = {
        {"absent", std::nullopt, "version:3955\n" + std::string(kDefaults)},
        {"empty", "", "version:3955\n" + std::string(kDefaults)},
        {"mark only", "\xEF\xBB\xBF", "\xEF\xBB\xBFversion:3955\n" + std::string(kDefaults)},
        {"crlf without final break", "version:3955\r\nlang:de_de",
         "version:3955\r\nlang:de_de\r\nsoundCategory_master:0.5\r\nsoundCategory_music:0.2\r\n"
         "soundCategory_weather:0.7\r\nrenderDistance:8\r\nonboardAccessibility:false\r\n"},
        {"mark kept, leading space is no key", "\xEF\xBB\xBF lang:en_us\rrenderDistance:4\r",
         "\xEF\xBB\xBF lang:en_us\rrenderDistance:4\rlang:ru_ru\rsoundCategory_master:0.5\r"
         "soundCategory_music:0.2\rsoundCategory_weather:0.7\ronboardAccessibility:false\r"},
        {"all present", all_present, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the "absent" row, or a later one, could start from what an earlier row
        // left; removing a missing file is no error.
        fs::remove(options());
        if (c.before) veltra::test::write_file(options(), *c.before);
        auto result = ensure_options_defaults(held(), dir_.path(), "options.txt");
        ASSERT_TRUE(result.has_value()) << result.error().message;
        // The answer tells whether the file was written, and must agree with whether a change was
        // expected.
        EXPECT_EQ(*result, c.after.has_value());
        EXPECT_EQ(veltra::test::read_file(options()), c.after.value_or(c.before.value_or("")));
    }
}

TEST_F(ClientDefaults, OptionsRefusals) {
    // The byte 0xFF occurs nowhere in valid UTF-8, so one is enough to make the whole file
    // unacceptable.
    veltra::test::write_file(options(), "lang:\xFF\n");
    auto encoding = ensure_options_defaults(held(), dir_.path(), "options.txt");
    ASSERT_FALSE(encoding.has_value());
    EXPECT_EQ(encoding.error().message, "Файл options.txt должен быть в UTF-8.");
    EXPECT_EQ(veltra::test::read_file(options()), "lang:\xFF\n");

    fs::remove(options());
    ASSERT_EQ(::mkfifo(options().c_str(), 0600), 0);  // must not block the pass
    auto fifo = ensure_options_defaults(held(), dir_.path(), "options.txt");
    ASSERT_FALSE(fifo.has_value());
    EXPECT_EQ(fifo.error().message, "Недопустимый файл настроек Minecraft.");

    fs::remove(options());
    // A folder at the file's path gets the same message as the FIFO: what is refused is anything
    // other than an ordinary file.
    fs::create_directory(options());
    EXPECT_EQ(ensure_options_defaults(held(), dir_.path(), "options.txt").error().message,
              "Недопустимый файл настроек Minecraft.");
    fs::remove(options());
    // One byte more than 4 MiB (4 x 1024 x 1024 = 4,194,304). The letters are valid UTF-8, so the
    // encoding refusal can't be what answers.
    veltra::test::write_file(options(), std::string(4'194'305, 'a'));
    EXPECT_EQ(ensure_options_defaults(held(), dir_.path(), "options.txt").error().message,
              "Недопустимый файл настроек Minecraft.");
    fs::remove(options());
    // The target does not exist, so a pass that followed the link would find the settings absent
    // and have a reason to create them there.
    fs::create_symlink(dir_ / "elsewhere.txt", options());
    EXPECT_FALSE(ensure_options_defaults(held(), dir_.path(), "options.txt").has_value());
}

// Expected files are compared byte for byte, so a newly added server must carry exactly these
// tags, a hidden byte of 0 included. Passing nothing for hidden leaves that tag out.
Value entry(std::string_view name, std::string_view ip, std::optional<std::int8_t> hidden = 0) {
    Value value = Value::compound();
    value.set("name", Value::string(name));
    value.set("ip", Value::string(ip));
    if (hidden) value.set("hidden", Value::byte(*hidden));
    return value;
}

// Builds the bytes of a list file. The result of write_root is used unchecked, so the entries must
// be ones the writer accepts. root_name lets a case show that a named root keeps its name.
std::string server_file(std::vector<Value> entries, std::string root_name = "") {
    nbt::Root root;
    root.name = std::move(root_name);
    // The element type is given apart from the items, so a list without entries is still a list of
    // compounds.
    Value list = Value::list(Tag::Compound);
    list.items = std::move(entries);
    root.compound.set("servers", std::move(list));
    return *nbt::write_root(root);
}

TEST_F(ClientDefaults, ServerListCases) {
    const GameAuthConfig official = default_game_auth_config();
    // Cut at the last colon, leaving the host alone. The row that uses it writes no port, so it
    // relies on the official port being the one assumed when none is given.
    const std::string host = official.address.substr(0, official.address.rfind(':'));
    const GameAuthConfig other{1, "friends", "mc.example.net:25570"};
    Value extra = entry("Мой сервер", "mc.example.net:25570");
    // Java's modified UTF-8 writes the NUL character as these two bytes, which standard UTF-8
    // forbids. An unrelated entry holding them must pass through unchanged.
    extra.set("icon", Value::string(std::string("\xC0\x80", 2)));
    struct Case {
        const char* name;
        GameAuthConfig config;
        std::optional<std::string> before;
        std::optional<std::string> after;  // nothing: preserved
    };
    // A match goes by the address, ignoring case, outer spaces and a final dot. The official
    // server is renamed ("Old" becomes "VeltraMine"), another server keeps its name "x". Leftovers
    // need both a test name and a local address, so "Veltra Local Test" at public.example stays.
    // When entry a is hidden and b is shown at the same address, b is enough, so a stays hidden
    // and nothing is written.
    const Case cases[] = {
        {"new file", official, std::nullopt, server_file({entry("VeltraMine", official.address)})},
        {"unhidden in place", official,
         server_file({extra, entry("VeltraMine", official.address, 1), entry("x", "a.example")}),
         server_file({extra, entry("VeltraMine", official.address, 0), entry("x", "a.example")})},
        {"same server written differently", official, server_file({entry("Old", " " + host + ". ")}, "root"),
         server_file({entry("VeltraMine", official.address)}, "root")},
        {"other server matched, unchanged", other, server_file({extra, entry("x", "MC.example.net:25570")}), std::nullopt},
        {"local test leftovers removed", official,
         server_file({entry("Veltra Local Test", "127.0.0.1:25565"), entry("Veltra", "[::1]:25579"),
                      entry("Veltra Local Test", "public.example:25565"), entry("VeltraMine", official.address)}),
         server_file({entry("Veltra Local Test", "public.example:25565"), entry("VeltraMine", official.address)})},
        {"shown entry preferred", other, server_file({entry("a", other.address, 1), entry("b", other.address)}),
         std::nullopt},
        {"appended with the other name", other, server_file({}), server_file({entry("Veltra", other.address)})},
        {"empty list of End", official,
         std::string("\x0a\x00\x00\x09\x00\x07servers\x00\x00\x00\x00\x00\x00", 19),
         server_file({entry("VeltraMine", official.address)})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(servers());
        // A row without a start runs on no file at all, which is allowed; an existing empty file
        // is refused in the next test.
        if (c.before) veltra::test::write_file(servers(), *c.before);
        auto result = update_server_list(held(), dir_.path(), "servers.dat", c.config);
        ASSERT_TRUE(result.has_value()) << result.error().message;
        EXPECT_EQ(*result, c.after.has_value());
        EXPECT_EQ(veltra::test::read_file(servers()), c.after.value_or(c.before.value_or("")));
    }
}

TEST_F(ClientDefaults, ServerListRefusalsLeaveTheFile) {
    const GameAuthConfig official = default_game_auth_config();
    // An empty list is accepted by the update, so the byte appended to it below is the one thing
    // wrong with that row.
    const std::string valid = server_file({});
    // An empty servers.dat is refused, unlike an empty options.txt, which is filled in. The
    // lengths are passed explicitly because the raw literals contain NUL bytes, at which a plain
    // string would end.
    const std::string refused[] = {
        "",
        valid + '\x00',
        std::string("\x09\x00\x00\x0a\x00\x00\x00\x00", 8),
        std::string("\x0a\x00\x00\x08\x00\x07servers\x00\x01x\x00", 17),
        std::string("\x0a\x00\x00\x09\x00\x07servers\x08\x00\x00\x00\x00\x00", 19),
    };
    for (const auto& bytes : refused) {
        veltra::test::write_file(servers(), bytes);
        auto result = update_server_list(held(), dir_.path(), "servers.dat", official);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().message, "Файл servers.dat не соответствует формату Minecraft 1.21.1.");
        EXPECT_EQ(veltra::test::read_file(servers()), bytes);
    }
    fs::remove(servers());
    // The file is absent and could be created, so its absence afterwards shows that a bad address
    // stops the update before any write.
    auto bad_address = update_server_list(held(), dir_.path(), "servers.dat", GameAuthConfig{1, "x", "user@host:1"});
    ASSERT_FALSE(bad_address.has_value());
    EXPECT_FALSE(fs::exists(servers()));
}

TEST(ServerAddresses, ParseAndCompare) {
    const std::pair<const char*, std::optional<ServerAddress>> cases[] = {
        {"Play.Example.NET", ServerAddress{"play.example.net", 25565}},
        {"play.example.net.:25570", ServerAddress{"play.example.net", 25570}},
        {"127.0.0.1:25579", ServerAddress{"127.0.0.1", 25579}},
        {"[::1]:25565", ServerAddress{"[::1]", 25565}},
        {"127.1:025565", ServerAddress{"127.0.0.1", 25565}},
        {"ho|st:1", std::nullopt},
        {"user@host:1", std::nullopt},
        {"host:1/path", std::nullopt},
        {"host:1?q", std::nullopt},
        {"host:1#f", std::nullopt},
        {"host:65536", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parse_server_address(text), expected) << text;

    EXPECT_TRUE(is_local_test_entry(entry("VeltraMine", " localhost ")));
    EXPECT_FALSE(is_local_test_entry(entry("Друзья", "127.0.0.1")));
    EXPECT_FALSE(is_local_test_entry(entry("Veltra", "not a host")));

    // The text starts without a final break, so the first call closes "a:1" before adding its
    // line. The second finds the break already there and must not add an empty line.
    std::string out = "a:1";
    append_setting_line(out, "b", "2", "\r\n");
    append_setting_line(out, "c", "3", "\r\n");
    EXPECT_EQ(out, "a:1\r\nb:2\r\nc:3\r\n");
}

// The game folder swapped for a link to a copy of itself outside the game root, whose files
// already carry every default, right before any step of the pass over options.txt or
// servers.dat: the copy stays as it was, the pass writes the folder's own file or refuses the
// link (never "preserved" from the copy), and with the folder back the next pass writes the
// defaults and keeps the player's own lines.
TEST(ClientDefaultsRoot, AGameFolderSwappedForALinkAtAnyStepIsNeitherReadNorWritten) {
    veltra::test::TempDir dir;
    const fs::path root = dir / "root";
    const fs::path game = game_dir(root);
    const fs::path outside = dir / "outside";
    const GameAuthConfig official = default_game_auth_config();
    const std::string players = "version:3955\nfov:0.5\n";
    // Holds each default, so a pass that read this copy would find nothing to add and answer
    // false; that is how a read through the link is caught.
    const std::string finished_options = std::string(kDefaults) + "version:3955\n";
    const std::string finished_servers = server_file({entry("VeltraMine", official.address)});
    // No servers.dat is made, so the pass over the real folder has to create one and, like the
    // options pass, must answer true.
    const auto arrange = [&] {
        fs::remove_all(root);
        veltra::test::write_file(game / "options.txt", players);
    };
    // Writes both files into the copy, servers.dat included although the real folder has none at
    // first.
    const auto differ = [&](const fs::path& copy) {
        veltra::test::write_file(copy / "options.txt", finished_options);
        veltra::test::write_file(copy / "servers.dat", finished_servers);
    };
    using Pass = std::function<GameResult<bool>()>;
    // Both passes have the same shape, so one loop can drive them; each opens the root anew, since
    // arrange replaces it.
    const std::pair<const char*, Pass> passes[] = {
        {"options.txt", [&] { return ensure_options_defaults(veltra::test::held_root(root), game, "options.txt"); }},
        {"servers.dat",
         [&] { return update_server_list(veltra::test::held_root(root), game, "servers.dat", official); }},
    };
    for (const auto& [name, pass] : passes) {
        SCOPED_TRACE(name);
        arrange();
        // Counted on a run that really writes, because arrange has just taken the defaults away;
        // the later swaps then cover the writing steps as well.
        const int steps = veltra::test::count_file_steps([&] { ASSERT_TRUE(pass()); });
        veltra::test::swap_before_each_step(
            {{"the game folder", veltra::test::real_folder(game), differ}}, steps, outside, arrange, pass,
            [](const GameResult<bool>& passed, const std::string& where) {
                veltra::test::ends_well_or_refuses_the_link(passed, where);
                if (passed) {
                    // A refusal of the link is allowed and has no answer to check; a pass that
                    // succeeded must have written the real folder's file.
                    EXPECT_TRUE(*passed) << where;
                }
            },
            [&](const GameResult<bool>&, const std::string& where) {
                // The value is not checked: the swapped pass may already have finished the file,
                // leaving this one nothing to do.
                auto again = pass();
                ASSERT_TRUE(again) << where << ": " << again.error().message;
            });
        // Defaults are appended after the player's lines, so those lines must still be the exact
        // start of the file; the servers.dat pass must not touch them either.
        EXPECT_EQ(veltra::test::read_file(game / "options.txt").substr(0, players.size()), players);
    }
}

}  // namespace
}  // namespace veltra::game
