// The account API's state folder: what one run of the world learns (accounts, sessions,
// nicknames, skins, passwords) the next run still knows; without a state folder, or with a
// fresh one, every run starts empty; a state file in any form but the world's own stops the
// world and stays as it was, and a FIFO, a folder, a link or a file over the cap is refused
// without reading it.

#include "devserver/png_file.h"
#include "devserver/server.h"
#include "devserver/services/account_api.h"
#include "devserver/services/account_state.h"
#include "support/base64.h"
#include "support/digest.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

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

TEST(AccountStateTest, AFifoAtTheNameOfTheNextStateDoesNotHoldTheSave) {
    TempDir state;
    std::filesystem::create_directories(state / "accounts");
    const auto next = state / "accounts" / (std::string(kHost) + ".json.new");
    ASSERT_EQ(mkfifo(next.c_str(), 0600), 0);
    {
        WorldRun first(state.path());
        ASSERT_TRUE(first.installed) << first.installed.error();
        first.api.add_account("known@veltra.test", "Known", "пароль-123");
    }
    WorldRun second(state.path());
    ASSERT_TRUE(second.installed) << second.installed.error();
    second.call("POST", "/v1/login", {{"email", "known@veltra.test"}, {"password", "пароль-123"}});
}

// A state file in the world's own form, each of whose members the table below spoils once.
constexpr std::string_view kOwnForm =
    R"({"format":1,"next_id":2,"accounts":[{"id":"veltra-user-1","email":"a@veltra.test","nickname":"Known",)"
    R"("password_salt":"00","password_hash":"11","game_uuid":"00000000-0000-4000-8000-000000000001",)"
    R"("created_at":1700000000,"skin":{"png_base64":"iVBORw==","model":"classic","revision":1,"custom":false}}],)"
    R"("sessions":[{"refresh_key":"r","email":"a@veltra.test","access_key":"k"}],)"
    R"("access_tokens":[{"key":"k","email":"a@veltra.test","expires_at":1700003600}]})";

/// What stands at the state file's name.
enum class Entry {
    Text,    ///< a regular file: the own form spoiled as `from` and `to` say
    Fifo,    ///< a FIFO nobody writes to
    Folder,  ///< an empty folder
    Link,    ///< a symbolic link to a file in the own form
    Sparse,  ///< a regular file of `size` zero bytes that take no room on the disk
};

struct Hostile {
    std::string_view what;
    std::string_view from;   ///< a piece of the own form, or empty for the whole of it
    std::string_view to;
    std::string fault;  ///< what the refusal says is wrong with the file (where the strict JSON
                        ///< reader refuses it, the start of what it says)
    Entry entry = Entry::Text;
    std::uintmax_t size = 0;
};

std::string spoil(const Hostile& change) {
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

/// Puts the case's entry at the state file's name.
void make_entry(const std::filesystem::path& state, const Hostile& change) {
    const auto file = state / "accounts" / (std::string(kHost) + ".json");
    std::filesystem::create_directories(state / "accounts");
    switch (change.entry) {
        case Entry::Text: write_state(state, spoil(change)); break;
        case Entry::Fifo: ASSERT_EQ(mkfifo(file.c_str(), 0600), 0) << change.what; break;
        case Entry::Folder: std::filesystem::create_directory(file); break;
        case Entry::Link:
            std::ofstream(state / "elsewhere.json", std::ios::binary) << kOwnForm;
            std::filesystem::create_symlink(state / "elsewhere.json", file);
            break;
        case Entry::Sparse:
            std::ofstream(file, std::ios::binary).close();
            std::filesystem::resize_file(file, change.size);
            break;
    }
}

/// The entry at `file` as the refusal must leave it: its type, size and, for a small regular
/// file, its bytes.
std::string describe_entry(const std::filesystem::path& file) {
    const auto status = std::filesystem::symlink_status(file);
    std::string described = std::to_string(static_cast<int>(status.type()));
    if (status.type() == std::filesystem::file_type::regular) {
        const auto size = std::filesystem::file_size(file);
        described += " " + std::to_string(size) + (size < 65536 ? " " + read_file(file) : std::string());
    }
    return described;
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

// The world never writes a state file that its next start would refuse as too large.
TEST(AccountStateTest, AChangeTheStateFileHasNoRoomForIsTakenBack) {
    // The largest skin the service takes: a 64×64 PNG made as long as allowed.
    std::string largest = devserver::flat_skin_png(64, 1, 2, 3);
    largest.resize(262144, 'x');
    const std::string largest_base64 = base64_encode(largest);
    // The state of 23 accounts that each uploaded such a skin, and one more with a live access
    // token and a small skin: there is room for a change of the last, not for a 24th such skin.
    const std::string token = "access-token-of-the-last-account";
    json own = json::parse(kOwnForm);
    json account = own["accounts"][0];
    own["accounts"] = json::array();
    for (int i = 0; i <= 23; ++i) {
        account["id"] = "veltra-user-" + std::to_string(i + 1);
        account["email"] = "player" + std::to_string(i) + "@veltra.test";
        account["nickname"] = "Player" + std::to_string(i);
        account["skin"]["png_base64"] = i < 23 ? "@largest@" : base64_encode(devserver::flat_skin_png(64, 4, 5, 6));
        own["accounts"].push_back(account);
    }
    own["sessions"] = json::array();
    own["access_tokens"] = {
        {{"key", sha256_hex(token)}, {"email", "player23@veltra.test"}, {"expires_at", 4000000000}}};
    std::string bytes = own.dump(1);
    for (auto at = bytes.find("@largest@"); at != std::string::npos; at = bytes.find("@largest@", at)) {
        bytes.replace(at, 9, largest_base64);
    }
    TempDir state;
    write_state(state.path(), bytes);
    const auto file = state / "accounts" / (std::string(kHost) + ".json");

    {
        WorldRun run(state.path());
        ASSERT_TRUE(run.installed) << run.installed.error();
        const json upload = {{"model", "classic"}, {"expected_revision", 1}, {"png_base64", largest_base64}};
        const json refused = run.call("PUT", "/v1/profile/skin", upload, token, 507);
        EXPECT_EQ(refused, json({{"error", "state_full"},
                                 {"message", "Локальный мир не сохранил изменение: его файл аккаунтов заполнен."}}));
        EXPECT_EQ(read_file(file), bytes);
        // The account keeps its old skin, and a change the file has room for is kept.
        EXPECT_EQ(run.call("GET", "/v1/profile", {}, token)["skin"]["revision"], 1);
        run.call("PUT", "/v1/profile/skin", {{"model", "slim"}, {"expected_revision", 1}}, token);
    }
    EXPECT_LE(std::filesystem::file_size(file), devserver::kMaxAccountStateBytes);
    WorldRun next(state.path());
    ASSERT_TRUE(next.installed) << next.installed.error();
    EXPECT_EQ(next.call("GET", "/v1/profile", {}, token)["skin"]["model"], "slim");
}

// Each refusal names the file and what is wrong with it, and says what moving it away costs.
TEST(AccountStateTest, AStateFileNotInTheOwnFormStopsTheWorldAndIsLeftAsItWas) {
    const std::string form = "is not in the world's own form: ";
    const std::string i64 = "a whole number from -9223372036854775808 to 9223372036854775807";
    const std::string u64 = "a whole number from 0 to 18446744073709551615";
    const std::string over_cap = " bytes, more than the 8388608 bytes the world reads";
    const std::uintmax_t cap = devserver::kMaxAccountStateBytes;
    const Hostile cases[] = {
        {"cut short", "", R"({"format":1,"next_id":2,"accounts":[)", form + "EOF while parsing a value at line 1 column 36"},
        {"not an object", "", "[]", form + "the file: expected an object, found a list"},
        {"empty", "", "", form + "EOF while parsing a value at line 1 column 0"},
        {"trailing bytes", "", R"({"format":1} x)", form + "trailing characters at line 1 column 14"},
        {"another format", R"("format":1,)", R"("format":2,)", form + "member format: expected 1, found 2"},
        {"format as text", R"("format":1,)", R"("format":"1",)",
         form + "member format: expected " + i64 + ", found text"},
        {"format as an object", R"("format":1,)", R"("format":{"v":1},)",
         form + "member format: expected " + i64 + ", found an object"},
        {"format as a float", R"("format":1,)", R"("format":1.0,)",
         form + "member format: expected " + i64 + ", found 1.0"},
        {"format missing", R"("format":1,)", "", form + "member format is missing"},
        {"format twice", R"("format":1,)", R"("format":1,"format":1,)", form + "duplicate field `format` at line 1 column 20"},
        {"negative next id", R"("next_id":2)", R"("next_id":-1)",
         form + "member next_id: expected " + u64 + ", found -1"},
        {"fractional next id", R"("next_id":2)", R"("next_id":2.5)",
         form + "member next_id: expected " + u64 + ", found 2.5"},
        {"next id as text", R"("next_id":2)", R"("next_id":"2")",
         form + "member next_id: expected " + u64 + ", found text"},
        {"next id past 64 bits", R"("next_id":2)", R"("next_id":18446744073709551616)",
         form + "number out of range at line 1 column "},
        {"next id missing", R"("next_id":2,)", "", form + "member next_id is missing"},
        {"an unknown member", R"("next_id":2,)", R"("next_id":2,"admin":true,)",
         form + "member admin is not one the world writes"},
        {"accounts not a list", R"("accounts":[)", R"("accounts":{"a":)", form + "expected `,` or `}` at line 1 column 302"},
        {"sessions under another name", R"("sessions")", R"("old_sessions")",
         form + "member old_sessions is not one the world writes"},
        {"account as text", R"("accounts":[{)", R"("accounts":["x",{)",
         form + "member accounts[0]: expected an object, found text"},
        {"account without a nickname", R"("nickname":"Known",)", "", form + "member accounts[0].nickname is missing"},
        {"nickname as a number", R"("nickname":"Known")", R"("nickname":7)",
         form + "member accounts[0].nickname: expected text, found 7"},
        {"nickname null", R"("nickname":"Known")", R"("nickname":null)",
         form + "member accounts[0].nickname: expected text, found null"},
        {"creation time as text", R"("created_at":1700000000)", R"("created_at":"1700000000")",
         form + "member accounts[0].created_at: expected " + i64 + ", found text"},
        {"an unknown account member", R"("created_at":1700000000,)", R"("created_at":1700000000,"role":"admin",)",
         form + "member accounts[0].role is not one the world writes"},
        {"a second account of the same address", R"(}}],)",
         R"(}},{"id":"veltra-user-2","email":"a@veltra.test","nickname":"Other","password_salt":"00",)"
         R"("password_hash":"11","game_uuid":"g","created_at":1,"skin":{"png_base64":"","model":"classic",)"
         R"("revision":1,"custom":false}}],)",
         form + "member accounts[1].email: the address of an earlier account"},
        {"skin missing", R"(,"skin":{"png_base64":"iVBORw==","model":"classic","revision":1,"custom":false})", "",
         form + "member accounts[0].skin is missing"},
        {"skin picture not Base64", R"("png_base64":"iVBORw==")", R"("png_base64":"**")",
         form + "member accounts[0].skin.png_base64: expected Base64, found other text"},
        {"skin revision as a float", R"("revision":1,)", R"("revision":1.0,)",
         form + "member accounts[0].skin.revision: expected " + i64 + ", found 1.0"},
        {"skin custom as text", R"("custom":false)", R"("custom":"false")",
         form + "member accounts[0].skin.custom: expected true or false, found text"},
        {"an unknown skin member", R"("custom":false)", R"("custom":false,"cape":true)",
         form + "member accounts[0].skin.cape is not one the world writes"},
        {"session without its access key", R"(,"access_key":"k")", "",
         form + "member sessions[0].access_key is missing"},
        {"session email as a number", R"("email":"a@veltra.test","access_key")", R"("email":1,"access_key")",
         form + "member sessions[0].email: expected text, found 1"},
        {"access token expiry null", R"("expires_at":1700003600)", R"("expires_at":null)",
         form + "member access_tokens[0].expires_at: expected " + i64 + ", found null"},
        {"access token expiry past 64 bits", R"("expires_at":1700003600)", R"("expires_at":9223372036854775808)",
         form + "member access_tokens[0].expires_at: expected " + i64 + ", found 9223372036854775808"},
        {"an unknown access token member", R"("expires_at":1700003600)", R"("expires_at":1700003600,"scope":"all")",
         form + "member access_tokens[0].scope is not one the world writes"},
        {"invalid UTF-8", R"("Known")", "\"Kn\xC3\x28own\"", form + "invalid unicode code point at line 1 column 98"},
        // Opening a FIFO for reading would wait for a writer for good.
        {"a FIFO", "", "", "is a FIFO, not a regular file", Entry::Fifo},
        {"a folder", "", "", "is a folder, not a regular file", Entry::Folder},
        {"a link to a file in the own form", "", "", "is a symbolic link, not a regular file", Entry::Link},
        // Refused by their size: reading them whole would take seconds and gigabytes, or never end.
        {"one byte over the cap", "", "", "is 8388609" + over_cap, Entry::Sparse, cap + 1},
        {"64 GiB", "", "", "is 68719476736" + over_cap, Entry::Sparse, std::uintmax_t{1} << 36},
        {"zero bytes up to the cap, read whole", "", "", form + "expected value at line 1 column 1", Entry::Sparse, cap},
    };
    for (const Hostile& change : cases) {
        TempDir state;
        make_entry(state.path(), change);
        const auto file = state / "accounts" / (std::string(kHost) + ".json");
        const std::string before = describe_entry(file);
        WorldRun run(state.path());
        ASSERT_FALSE(run.installed) << change.what;
        const std::string& said = run.installed.error();
        EXPECT_TRUE(said.starts_with("the account state " + file.string() + " " + change.fault) &&
                    said.ends_with("; move it away to start afresh, without the accounts in it"))
            << change.what << ": " << said;
        EXPECT_EQ(describe_entry(file), before) << change.what;
    }
}

}  // namespace
}  // namespace veltra::test
