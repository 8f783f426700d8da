/*
 * Checks how server answers become sessions, values or errors, and how secrets are handled on the
 * way. Parsing gets a fixed current time as an argument, so the results do not depend on the real
 * clock. The sample builders make a valid session, and each refused row spoils one part of it, so
 * a failure points at one rule. The last tests check that a bad token stops a request before it
 * reaches the network and that secrets are erased from memory.
 */
#include "auth/session.h"

#include <gtest/gtest.h>

#include "auth/api_request.h"
#include "auth/secret_text.h"
#include "auth/session_flow.h"

namespace veltra::auth {
namespace {

using nlohmann::json;

// Exactly 43 characters, the one accepted token length; the rows with 42 and 44 are refused.
const std::string kToken(43, 'A');
constexpr std::int64_t kNow = 1'800'000'000;

json user_json(std::string nickname = "Player_1") {
    return {{"id", "u1"},        {"game_uuid", nullptr},   {"nickname", nickname}, {"email", "a@b.c"},
            {"provider", "password"}, {"created_at", 1700000000}, {"email_verified", true}};
}

// The expiry is taken as raw JSON so that rows can pass a fraction or text where an integer
// belongs.
json session_json(json expires_at, std::string access = kToken, std::string refresh = kToken,
                  std::string nickname = "Player_1") {
    return {{"access_token", access}, {"refresh_token", refresh}, {"expires_at", expires_at}, {"user", user_json(nickname)}};
}

TEST(Session, ParseRefusesMalformedAnswers) {
    struct Case {
        const char* name;
        json value;
        bool accepted;
    };
    // The upper limit on expiry is inclusive: the longest session plus the clock allowance passes,
    // one second more does not. An expiry in the past passes too, so callers must check it
    // themselves. The rows with +, / and = keep the length at 42 + 1 = 43, so only the character
    // can cause the refusal. The array form lists members by position, and its last three user
    // values may be null.
    const Case cases[] = {
        {"one hour ahead", session_json(kNow + 3600), true},
        {"in the past (callers check)", session_json(kNow - 10), true},
        {"within the clock allowance", session_json(kNow + kMaxSessionSeconds + kClockSkewSeconds), true},
        {"beyond the clock allowance", session_json(kNow + kMaxSessionSeconds + kClockSkewSeconds + 1), false},
        {"non-integer expiry", session_json(json(static_cast<double>(kNow + 60))), false},
        {"text expiry", session_json(std::to_string(kNow + 60)), false},
        {"access token of 42", session_json(kNow + 60, std::string(42, 'a')), false},
        {"access token of 44", session_json(kNow + 60, std::string(44, 'a')), false},
        {"refresh token of 44", session_json(kNow + 60, kToken, std::string(44, 'a')), false},
        {"token with plus", session_json(kNow + 60, std::string(42, 'a') + "+"), false},
        {"token with slash", session_json(kNow + 60, std::string(42, 'a') + "/"), false},
        {"token with equals", session_json(kNow + 60, kToken, std::string(42, 'a') + "="), false},
        {"token with - and _", session_json(kNow + 60, std::string(41, 'a') + "-_"), true},
        {"nickname of 2", session_json(kNow + 60, kToken, kToken, "ab"), false},
        {"nickname of 17", session_json(kNow + 60, kToken, kToken, std::string(17, 'a')), false},
        {"cyrillic nickname", session_json(kNow + 60, kToken, kToken, "Игрок"), false},
        {"array form", json::array({kToken, kToken, kNow + 60,
                                    json::array({"u1", nullptr, "Player_1", "a@b.c", "password", nullptr, nullptr, nullptr})}),
         true},
        {"short array", json::array({kToken, kToken, kNow + 60}), false},
        {"missing user member", json{{"access_token", kToken}, {"refresh_token", kToken}, {"expires_at", kNow}}, false},
        {"user with ill-typed created_at", [] {
             json v = session_json(kNow + 60);
             v["user"]["created_at"] = "yesterday";
             return v;
         }(), false},
        {"not an object", json("session"), false},
    };
    for (const auto& c : cases) {
        auto session = parse_session(c.value, kNow);
        EXPECT_EQ(static_cast<bool>(session), c.accepted) << c.name;
        if (!session) {
            // Every refusal gives the same text, so the row's name is the only clue to which rule
            // failed.
            EXPECT_EQ(session.error(), local_error("Некорректный ответ сессии.")) << c.name;
        }
    }
}

TEST(Session, RefreshDelay) {
    // Refresh is due 30 seconds before expiry but never sooner than 1 second: 3600 - 30 = 3570,
    // while 20 - 30 = -10 is raised to 1.
    EXPECT_EQ(refresh_delay_secs(kNow + 20, kNow), 1);
    EXPECT_EQ(refresh_delay_secs(kNow + 3600, kNow), 3570);
}

TEST(ApiResponse, StatusAndBodyBecomeValueOrError) {
    struct Case {
        long status;
        std::string body;
        std::optional<Error> error;
        json value = nullptr;  ///< of a 2xx answer
    };
    // Each of these letters takes two bytes in UTF-8. The 400 letters must be cut to 300 letters,
    // which is 600 bytes, so a limit counted in bytes would fail this row.
    const std::string cyrillic400 = [] {
        std::string s;
        for (int i = 0; i < 400; ++i) s += "ж";
        return s;
    }();
    std::string cyrillic300;
    for (int i = 0; i < 300; ++i) cyrillic300 += "ж";
    // The body must be JSON whatever the status, so the HTML page with 502 gives the local error
    // rather than a server one. Outside 2xx, 302 included, the code and message come from the
    // body, and a missing or ill-typed one is replaced by a default. The error's flag is true only
    // in the 401 row.
    const Case cases[] = {
        {200, R"({"ok":true})", std::nullopt, {{"ok", true}}},
        // A repeated member keeps its later value.
        {200, R"({"access_token":"old","user":{"id":"u0"},"access_token":"new","user":{"id":"u1"}})",
         std::nullopt, {{"access_token", "new"}, {"user", {{"id", "u1"}}}}},
        {500, R"({"error":"x","message":"y"})", Error{"x", "y", false}},
        {409, R"({"error":"first","message":"early","error":"later","message":"late"})",
         Error{"later", "late", false}},
        {401, R"({"error":"unauthorized"})", Error{"unauthorized", "Ошибка сервера. Повторите позже.", true}},
        {502, "<html>bad gateway</html>", local_error("Некорректный ответ сервера.")},
        {200, "", local_error("Некорректный ответ сервера.")},
        {302, R"({})", Error{"server_error", "Ошибка сервера. Повторите позже.", false}},
        {400, R"({"error":5,"message":["no"]})", Error{"server_error", "Ошибка сервера. Повторите позже.", false}},
        {429, R"({"error":"rate_limited","message":")" + cyrillic400 + "\"}", Error{"rate_limited", cyrillic300, false}},
    };
    for (const auto& c : cases) {
        auto value = parse_api_response(c.status, c.body);
        if (!c.error) {
            ASSERT_TRUE(value) << c.body;
            EXPECT_EQ(*value, c.value) << c.body;
        } else {
            ASSERT_FALSE(value) << c.body;
            EXPECT_EQ(value.error(), *c.error) << c.body;
        }
    }
}

TEST(ApiRequest, BadTokenFailsBeforeAnyConnection) {
    auto base = check_server_url("https://auth.veltra.example/");
    ASSERT_TRUE(base);
    bool hooked = false;
    // The hook would set hooked as soon as a connection was prepared, so the flag staying false
    // shows that the token was refused earlier.
    ApiTarget target{*base, [&](CURL*) { hooked = true; }, nullptr};
    for (std::string token : {"abc.def", "abc=", "a b"}) {
        auto result = api_request(target, "POST", "/v1/logout", json::object(), token);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), local_error("Некорректный токен сессии."));
    }
    EXPECT_FALSE(hooked);
}

TEST(SecretText, WipesMovedFromAndReleasedBuffers) {
    std::string short_secret = "hunter2";
    // A string this short normally lives inside the string object, so moving it copies the
    // characters and can leave the originals behind. The pointer stays valid because short_secret
    // is still in scope, and the check below expects seven zero bytes there.
    const char* small_buffer = short_secret.data();
    SecretText taken(std::move(short_secret));
    EXPECT_EQ(taken.view(), "hunter2");
    EXPECT_EQ(std::string(small_buffer, 7), std::string(7, '\0'));

    // At 64 characters the text no longer fits inside the object, which covers the other kind of
    // storage. Reading long_secret after the move is deliberate: it must be empty.
    SecretText long_secret(std::string(64, 'k'));
    SecretText moved(std::move(long_secret));
    EXPECT_TRUE(long_secret.empty());
    EXPECT_EQ(moved.size(), 64u);

    json body = {{"password", "secret-password"}, {"nested", {{"token", "t0ken"}}}};
    // Wiping goes into nested objects and keeps the members. Had one been removed, the lookup
    // below would create a null, which is not equal to an empty string.
    wipe_json(body);
    EXPECT_EQ(body["password"], "");
    EXPECT_EQ(body["nested"]["token"], "");
}

}  // namespace
}  // namespace veltra::auth
