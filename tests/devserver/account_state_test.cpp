// The account API's state folder: what one run of the world learns (accounts, sessions,
// nicknames, skins, passwords) the next run still knows; without a state folder, or with a
// fresh one, every run starts empty.

#include "devserver/server.h"
#include "devserver/services/account_api.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <memory>
#include <sstream>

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

TEST(AccountStateTest, AnUnreadableStateStopsTheWorldInsteadOfBeingOverwritten) {
    for (const std::string bytes : {"{", "[]", R"({"format": 2})", R"({"format": 1, "next_id": 2})"}) {
        TempDir state;
        std::filesystem::create_directories(state / "accounts");
        const auto file = state / "accounts" / (std::string(kHost) + ".json");
        std::ofstream(file) << bytes;
        WorldRun run(state.path());
        ASSERT_FALSE(run.installed) << bytes;
        EXPECT_NE(run.installed.error().find(file.string()), std::string::npos) << run.installed.error();
        EXPECT_EQ(read_file(file), bytes);
    }
}

}  // namespace
}  // namespace veltra::test
