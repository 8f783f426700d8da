// The game server configuration: validity rules, the file, the built-in default and its
// migration, the developer-mode gate and loopback hosts.

#include "game/launch/game_auth_config.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "testing/files.h"
#include "testing/temp_dir.h"

namespace veltra::game {
namespace {

namespace fs = std::filesystem;

// Checks the validity rules on plain values, then loads configurations from real files found
// through environment variables, and ends with the gate that refuses developer modes. The path,
// the load and the gate depend on the process environment, so those tests hold an EnvironmentGuard
// for each variable they change, and must not run beside other threads that read or change it.
// This one text answers each broken validity rule, so a caller can't learn from it which rule
// failed. A file that can't be read as a configuration gets a different message, the one about a
// server not yet set up.
constexpr std::string_view kInvalid =
    "Проверьте конфигурацию игрового сервера: format=1, server_id и адрес host:port (без URL и секретов).";

TEST(GameAuthConfigRules, ServerIdAndAddress) {
    // Limits are tested from both sides: an id of 64 characters passes and 65 fails; an address of
    // 294 + 6 = 300 characters passes and 295 + 7 = 302 fails. The port must be written out and
    // lie in 1 to 65535, so ":0" and ":65536" fail, while "025565" counts as 25565. The row ending
    // in three raw bytes has a wide (ideographic) space after the port, so trailing white space
    // beyond ASCII is refused too.
    const std::pair<GameAuthConfig, bool> cases[] = {
        {{1, "a", "[::1]:25565"}, true},
        {{1, "my-server_1", "127.0.0.1:25565"}, true},
        {{1, std::string(64, 'z'), "play.example.net:25565"}, true},
        {{1, std::string(65, 'z'), "play.example.net:25565"}, false},
        {{1, "Upper", "play.example.net:25565"}, false},
        {{1, "", "play.example.net:25565"}, false},
        {{2, "a", "play.example.net:25565"}, false},
        {{1, "a", "play.example.net"}, false},
        {{1, "a", "play.example.net:0"}, false},
        {{1, "a", "play.example.net:025565"}, true},  // a port by its value
        {{1, "a", "Play.Example.NET:25565"}, true},
        {{1, "a", "@play.example.net:25565"}, true},  // an empty user name is none
        {{1, "a", "ho|st:25565"}, false},
        {{1, "a", "play.example.net:+25565"}, false},
        {{1, "a", ":25565"}, false},
        {{1, "a", "[::1]:0"}, false},
        {{1, "a", "[fe80::1%25eth0]:25565"}, false},
        {{1, "a", "[::1:25565"}, false},
        {{1, "a", "play.example.net:65536"}, false},
        {{1, "a", "user@play.example.net:25565"}, false},
        {{1, "a", "play.example.net:25565?x"}, false},
        {{1, "a", "play.example.net:25565#x"}, false},
        {{1, "a", "minecraft://play.example.net:25565"}, false},
        {{1, "a", "play.example .net:25565"}, false},
        {{1, "a", "play.example.net:25565\xE3\x80\x80"}, false},
        {{1, "a", std::string(294, 'a') + ".b:255"}, true},
        {{1, "a", std::string(295, 'a') + ".b:2555"}, false},
    };
    for (const auto& [config, valid] : cases) {
        auto result = validate_game_auth_config(config);
        EXPECT_EQ(result.has_value(), valid) << config.server_id << " " << config.address;
        if (!result) {
            // The whole error is compared, kind and text, not just the fact of a refusal.
            EXPECT_EQ(result.error(), game_error(GameErrorKind::GameConfiguration, std::string(kInvalid)));
        }
    }
    // The built-in default is what a load without a file returns, so it has to pass the same rules
    // as a written one.
    EXPECT_TRUE(validate_game_auth_config(default_game_auth_config()).has_value());
    EXPECT_TRUE(is_official_server(default_game_auth_config()));
}

TEST(GameAuthConfigRules, LoopbackHosts) {
    // Case and a final dot don't matter, all of 127.x.x.x counts, and an IPv6 address may come
    // with or without brackets, also as a mapped IPv4 one.
    for (const char* host : {"LocalHost.", "127.200.0.1", "[::1]", "::ffff:127.0.0.1", "localhost"}) {
        EXPECT_TRUE(is_loopback_host(host)) << host;
    }
    for (const char* host : {"128.0.0.1", "localhost.localdomain", "::2", "", "example.net"}) {
        EXPECT_FALSE(is_loopback_host(host)) << host;
    }
}

// Puts a variable back when the scope ends, also after a failed ASSERT, so later tests in the
// process see the environment they started with. It keeps the name as a pointer, so the name must
// outlive it, as string literals do. set and unset change the environment and not the object,
// hence const.
class EnvironmentGuard {
public:
    explicit EnvironmentGuard(const char* name) : name_(name) {
        // Copied into a string at once, because a later setenv or unsetenv may invalidate the
        // pointer from getenv. A variable that was not set leaves saved_ empty.
        if (const char* value = std::getenv(name)) saved_ = value;
    }
    ~EnvironmentGuard() {
        // A variable that was absent is removed again, not set to an empty string, which a reader
        // could take differently.
        if (saved_) ::setenv(name_, saved_->c_str(), 1); else ::unsetenv(name_);
    }
    void set(const std::string& value) const { ::setenv(name_, value.c_str(), 1); }
    void unset() const { ::unsetenv(name_); }

private:
    const char* name_;
    std::optional<std::string> saved_;
};

TEST(GameAuthConfigFile, DefaultFileAndMigration) {
    veltra::test::TempDir dir;
    const EnvironmentGuard config_variable("VELTRA_GAME_AUTH_CONFIG");
    const EnvironmentGuard data_home("XDG_DATA_HOME");
    const EnvironmentGuard local_app_data("LOCALAPPDATA");
    // Cleared so that it can't lead the path away from the temporary folder set in the next line.
    local_app_data.unset();
    data_home.set(dir.path().string());
    config_variable.unset();
    auto path = game_auth_config_path();
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(path->filename(), "game-auth.json");

    auto fallback = load_game_auth_config();
    ASSERT_TRUE(fallback.has_value());
    EXPECT_EQ(*fallback, default_game_auth_config());
    // Falling back to the default must not write it down.
    EXPECT_FALSE(fs::exists(*path));

    fs::create_directories(path->parent_path());
    // Both parts matter for the migration: the test id and a local address. The same id with a
    // public address, further down, is kept as the player wrote it.
    const std::string legacy = R"({"format": 1, "server_id": "veltra-local-test", "address": "127.0.0.1:25579"})";
    veltra::test::write_file(*path, legacy);
    auto migrated = load_game_auth_config();
    ASSERT_TRUE(migrated.has_value());
    EXPECT_EQ(*migrated, default_game_auth_config());
    // The new id must be in the file too, not merely in the returned value.
    EXPECT_NE(veltra::test::read_file(*path).find("\"veltramine\""), std::string::npos);

    const std::string public_test = R"({"format": 1, "server_id": "veltra-local-test", "address": "mc.example.net:1"})";
    veltra::test::write_file(*path, public_test);
    EXPECT_EQ(load_game_auth_config()->server_id, "veltra-local-test");

    // Named by the variable: never migrated, never defaulted.
    config_variable.set(path->string());
    veltra::test::write_file(*path, legacy);
    EXPECT_EQ(load_game_auth_config()->address, "127.0.0.1:25579");
    EXPECT_EQ(veltra::test::read_file(*path), legacy);

    const std::string not_configured = "Игровой сервер Veltra ещё не настроен. Укажите server_id и address в «" +
                                       (dir / "missing.json").string() + "». Адрес сервера не был предоставлен.";
    // A file named by the variable but absent is an error that quotes its full path; the silent
    // default applies to the standard location.
    config_variable.set((dir / "missing.json").string());
    EXPECT_EQ(load_game_auth_config().error(), game_error(GameErrorKind::GameConfiguration, not_configured));

    config_variable.set(path->string());
    // An unknown key, a format of the wrong type and a repeated key each make the file unreadable
    // as a whole; no value is taken from it.
    for (const char* unreadable : {R"({"format": 1, "server_id": "a", "address": "h:1", "extra": 1})",
                                   R"({"format": "1", "server_id": "a", "address": "h:1"})",
                                   R"({"format": 1, "server_id": "a", "server_id": "b", "address": "h:1"})"}) {
        veltra::test::write_file(*path, unreadable);
        auto result = load_game_auth_config();
        ASSERT_FALSE(result.has_value()) << unreadable;
        EXPECT_NE(result.error().message.find("ещё не настроен"), std::string::npos) << unreadable;
    }
    // Well formed this time, so it gets as far as the validity rules and receives their message
    // instead.
    veltra::test::write_file(*path, R"({"format": 2, "server_id": "a", "address": "h:1"})");
    EXPECT_EQ(load_game_auth_config().error().message, kInvalid);
}

TEST(GameAuthConfigFile, DeveloperModesAreRefused) {
    const EnvironmentGuard local("VELTRA_LOCAL_TEST");
    const EnvironmentGuard skins("VELTRA_SKINS_TEST");
    // An unset variable and an empty one are separate inputs here, so the fields are optional
    // strings.
    struct Case {
        std::optional<std::string> local;
        std::optional<std::string> skins;
        std::string_view message_start;  // empty: passes
    };
    // For the local variable "0" and an empty value pass, "1" and "true" are refused with
    // different texts. For the skins variable "yes" passes and "1" is refused. With both at "1"
    // the skins message wins, so that check comes first.
    const Case cases[] = {
        {std::nullopt, std::nullopt, ""},
        {"0", "yes", ""},
        {"", std::nullopt, ""},
        {"true", std::nullopt, "Для developer-режима"},
        {"1", std::nullopt, "Veltra Local Test требует"},
        {std::nullopt, "1", "Изолированная проверка скинов"},
        {"1", "1", "Изолированная проверка скинов"},
    };
    for (const auto& c : cases) {
        // Both variables are set or removed for each row, or a value from the row before would
        // leak into it.
        c.local ? local.set(*c.local) : local.unset();
        c.skins ? skins.set(*c.skins) : skins.unset();
        auto gate = local_test_gate();
        if (c.message_start.empty()) {
            EXPECT_TRUE(gate.has_value());
        } else {
            ASSERT_FALSE(gate.has_value());
            EXPECT_EQ(gate.error().kind, GameErrorKind::GameConfiguration);
            EXPECT_TRUE(gate.error().message.starts_with(c.message_start)) << gate.error().message;
        }
    }
}

}  // namespace
}  // namespace veltra::game
