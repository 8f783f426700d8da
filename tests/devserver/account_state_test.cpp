// The account API's state folder: what one run of the world learns (accounts, sessions,
// nicknames, skins, passwords) the next run still knows; without a state folder, or with a
// fresh one, every run starts empty; a state file in any form but the world's own stops the
// world and stays as it was.

#include "devserver/server.h"
#include "devserver/services/account_api.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <memory>
#include <sstream>
#include <string_view>

namespace veltra::test {
namespace {

using devserver::AccountApiService;
using nlohmann::json;

constexpr const char* kHost = "accounts.state.test";

/// One run of the account service, installed into a world that is never started.
struct WorldRun {
    explicit WorldRun(const std::filesystem::path& state) {
        devserver::ServiceContext context;
        context.state_dir = state;
        context.log = [](std::string_view) {};
        installed = api.install(server, context);
    }

    json call(const std::string& method, const std::string& path, const json& body, const std::string& bearer = {},
              int status = 200) {
        const auto answer = api.handle(method, path, method == "GET" ? "" : body.dump(), bearer);
        EXPECT_EQ(answer.status, status) << method << " " << path << ": " << answer.body;
        return json::parse(answer.body);
    }

    static devserver::ServerOptions bare() {
        devserver::ServerOptions options;
        options.install_services = false;
        return options;
    }

    devserver::Server server{bare()};
    AccountApiService api{kHost};
    Result<void, std::string> installed;
};

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

TEST(AccountStateTest, ASecondRunKnowsWhatTheFirstLearned) {
    TempDir state;
    std::string refresh;
    {
        WorldRun first(state.path());
        ASSERT_TRUE(first.installed) << first.installed.error();
        const json challenge = first.call("POST", "/v1/register",
                                          {{"email", "new@veltra.test"}, {"nickname", "Newcomer"}, {"password", "пароль-123"}});
        const auto code = first.api.last_code("new@veltra.test");
        ASSERT_TRUE(code);
        const json session = first.call("POST", "/v1/email/verify", {{"challenge_id", challenge["challenge_id"]}, {"code", *code}});
        refresh = session["refresh_token"];
        const std::string access = session["access_token"];
        first.call("POST", "/v1/profile/nickname", {{"nickname", "Renamed"}, {"expected_nickname", "Newcomer"}}, access);
        first.call("PUT", "/v1/profile/skin", {{"model", "slim"}, {"expected_revision", 1}}, access);
    }
    // Neither a password nor a token is written down as it is.
    const std::string written = read_file(state / "accounts" / (std::string(kHost) + ".json"));
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written.find("пароль-123"), std::string::npos);
    EXPECT_EQ(written.find(refresh), std::string::npos);

    WorldRun second(state.path());
    ASSERT_TRUE(second.installed) << second.installed.error();
    // The saved session goes on: its refresh token rotates, and the profile is the one left behind.
    const json rotated = second.call("POST", "/v1/session/refresh", {{"refresh_token", refresh}, {"request_id", "r1"}});
    const json profile = second.call("GET", "/v1/profile", {}, rotated["access_token"]);
    EXPECT_EQ(profile["user"]["nickname"], "Renamed");
    EXPECT_EQ(profile["skin"]["model"], "slim");
    EXPECT_EQ(profile["skin"]["revision"], 2);
    // The password still signs in, a wrong one does not, and the address is taken.
    second.call("POST", "/v1/login", {{"email", "new@veltra.test"}, {"password", "пароль-123"}});
    second.call("POST", "/v1/login", {{"email", "new@veltra.test"}, {"password", "пароль-124"}}, {}, 401);
    second.call("POST", "/v1/register", {{"email", "new@veltra.test"}, {"nickname", "Other"}, {"password", "пароль-123"}});
    EXPECT_FALSE(second.api.last_code("new@veltra.test"));
    // A new account gets its own identity, not one the first run gave out.
    second.api.add_account("two@veltra.test", "Second", "пароль-456");
    const json two = second.call("POST", "/v1/login", {{"email", "two@veltra.test"}, {"password", "пароль-456"}});
    EXPECT_NE(two["user"]["id"], profile["user"]["id"]);

    // The refresh token rotated in the second run is spent in the third.
    WorldRun third(state.path());
    ASSERT_TRUE(third.installed);
    third.call("POST", "/v1/session/refresh", {{"refresh_token", refresh}, {"request_id", "r2"}}, {}, 401);
    third.call("POST", "/v1/session/refresh", {{"refresh_token", rotated["refresh_token"]}, {"request_id", "r3"}});
}

TEST(AccountStateTest, AFreshOrMissingStateFolderStartsEmpty) {
    TempDir used;
    {
        WorldRun first(used.path());
        first.api.add_account("known@veltra.test", "Known", "пароль-123");
    }
    TempDir fresh;
    for (const std::filesystem::path& state : {fresh.path(), std::filesystem::path()}) {
        WorldRun run(state);
        ASSERT_TRUE(run.installed);
        run.call("POST", "/v1/login", {{"email", "known@veltra.test"}, {"password", "пароль-123"}}, {}, 401);
    }
}

// A state file in the world's own form, each of whose members the table below spoils once.
constexpr std::string_view kOwnForm =
    R"({"format":1,"next_id":2,"accounts":[{"id":"veltra-user-1","email":"a@veltra.test","nickname":"Known",)"
    R"("password_salt":"00","password_hash":"11","game_uuid":"00000000-0000-4000-8000-000000000001",)"
    R"("created_at":1700000000,"skin":{"png_base64":"iVBORw==","model":"classic","revision":1,"custom":false}}],)"
    R"("sessions":[{"refresh_key":"r","email":"a@veltra.test","access_key":"k"}],)"
    R"("access_tokens":[{"key":"k","email":"a@veltra.test","expires_at":1700003600}]})";

struct Spoiled {
    std::string_view what;
    std::string_view from;  ///< a piece of the own form, or empty for the whole of it
    std::string_view to;
};

std::string spoil(const Spoiled& change) {
    std::string bytes(kOwnForm);
    if (change.from.empty()) return std::string(change.to);
    const auto at = bytes.find(change.from);
    EXPECT_NE(at, std::string::npos) << change.what;
    if (at != std::string::npos) bytes.replace(at, change.from.size(), change.to);
    return bytes;
}

void write_state(const std::filesystem::path& state, const std::string& bytes) {
    std::filesystem::create_directories(state / "accounts");
    std::ofstream(state / "accounts" / (std::string(kHost) + ".json"), std::ios::binary) << bytes;
}

TEST(AccountStateTest, TheOwnFormIsRead) {
    TempDir state;
    write_state(state.path(), std::string(kOwnForm));
    WorldRun run(state.path());
    ASSERT_TRUE(run.installed) << run.installed.error();
    // The next account gets the number the file holds, not one of the first account's.
    run.api.add_account("b@veltra.test", "Second", "пароль-456");
    const json second = run.call("POST", "/v1/login", {{"email", "b@veltra.test"}, {"password", "пароль-456"}});
    EXPECT_EQ(second["user"]["game_uuid"], "00000000-0000-4000-8000-000000000002");
    run.call("POST", "/v1/register", {{"email", "c@veltra.test"}, {"nickname", "Known"}, {"password", "пароль-456"}}, {},
             409);
}

TEST(AccountStateTest, AStateFileNotInTheOwnFormStopsTheWorldAndIsLeftAsItWas) {
    const Spoiled cases[] = {
        {"cut short", "", R"({"format":1,"next_id":2,"accounts":[)"},
        {"not an object", "", "[]"},
        {"empty", "", ""},
        {"trailing bytes", "", R"({"format":1} x)"},
        {"another format", R"("format":1,)", R"("format":2,)"},
        {"format as text", R"("format":1,)", R"("format":"1",)"},
        {"format as an object", R"("format":1,)", R"("format":{"v":1},)"},
        {"format as a float", R"("format":1,)", R"("format":1.0,)"},
        {"format missing", R"("format":1,)", ""},
        {"format twice", R"("format":1,)", R"("format":1,"format":1,)"},
        {"negative next id", R"("next_id":2)", R"("next_id":-1)"},
        {"fractional next id", R"("next_id":2)", R"("next_id":2.5)"},
        {"next id as text", R"("next_id":2)", R"("next_id":"2")"},
        {"next id past 64 bits", R"("next_id":2)", R"("next_id":18446744073709551616)"},
        {"next id missing", R"("next_id":2,)", ""},
        {"an unknown member", R"("next_id":2,)", R"("next_id":2,"admin":true,)"},
        {"accounts not a list", R"("accounts":[)", R"("accounts":{"a":)"},
        {"sessions under another name", R"("sessions")", R"("old_sessions")"},
        {"account as text", R"("accounts":[{)", R"("accounts":["x",{)"},
        {"account without a nickname", R"("nickname":"Known",)", ""},
        {"nickname as a number", R"("nickname":"Known")", R"("nickname":7)"},
        {"nickname null", R"("nickname":"Known")", R"("nickname":null)"},
        {"creation time as text", R"("created_at":1700000000)", R"("created_at":"1700000000")"},
        {"an unknown account member", R"("created_at":1700000000,)", R"("created_at":1700000000,"role":"admin",)"},
        {"a second account of the same address", R"(}}],)",
         R"(}},{"id":"veltra-user-2","email":"a@veltra.test","nickname":"Other","password_salt":"00",)"
         R"("password_hash":"11","game_uuid":"g","created_at":1,"skin":{"png_base64":"","model":"classic",)"
         R"("revision":1,"custom":false}}],)"},
        {"skin missing", R"(,"skin":{"png_base64":"iVBORw==","model":"classic","revision":1,"custom":false})", ""},
        {"skin picture not Base64", R"("png_base64":"iVBORw==")", R"("png_base64":"**")"},
        {"skin revision as a float", R"("revision":1,)", R"("revision":1.0,)"},
        {"skin custom as text", R"("custom":false)", R"("custom":"false")"},
        {"an unknown skin member", R"("custom":false)", R"("custom":false,"cape":true)"},
        {"session without its access key", R"(,"access_key":"k")", ""},
        {"session email as a number", R"("email":"a@veltra.test","access_key")", R"("email":1,"access_key")"},
        {"access token expiry null", R"("expires_at":1700003600)", R"("expires_at":null)"},
        {"access token expiry past 64 bits", R"("expires_at":1700003600)", R"("expires_at":9223372036854775808)"},
        {"an unknown access token member", R"("expires_at":1700003600)", R"("expires_at":1700003600,"scope":"all")"},
        {"invalid UTF-8", R"("Known")", "\"Kn\xC3\x28own\""},
    };
    for (const Spoiled& change : cases) {
        TempDir state;
        const std::string bytes = spoil(change);
        write_state(state.path(), bytes);
        const auto file = state / "accounts" / (std::string(kHost) + ".json");
        WorldRun run(state.path());
        ASSERT_FALSE(run.installed) << change.what;
        EXPECT_NE(run.installed.error().find(file.string() + " is unreadable; move it away to start afresh"),
                  std::string::npos)
            << change.what << ": " << run.installed.error();
        EXPECT_EQ(read_file(file), bytes) << change.what;
    }
}

}  // namespace
}  // namespace veltra::test
