// The world's game server admits a player only with a proof the account API issued for that
// very connection; the account API's game answers carry the shapes the launcher checks.

#include "devserver/game_client.h"
#include "devserver/game_server.h"
#include "devserver/services/account_api.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace veltra::devserver {
namespace {

using nlohmann::json;

constexpr const char* kGameServerEmail = "player@veltra.example";

// Runs the account API and the game server in one process, with the server built on the same `api`
// object the tests call directly. A proof issued or redeemed through `api` therefore counts for
// the server too.
class GameServerStandInTest : public ::testing::Test {
public:
    // Leaves one account logged in and the server listening. A failed ASSERT here keeps the test
    // body from running, so tests can rely on `token` and `server.port()`.
    void SetUp() override {
        api.add_account(kGameServerEmail, "Player_1", "secret-password");
        const auto login = api.handle("POST", "/v1/login",
                                      json{{"email", kGameServerEmail}, {"password", "secret-password"}}.dump(), "");
        ASSERT_EQ(login.status, 200) << login.body;
        token = json::parse(login.body)["access_token"].get<std::string>();
        ASSERT_TRUE(server.start());
    }

    // The account API's answer to a call with the player's session.
    json call(const std::string& path, const json& body, int expected_status = 200) {
        // A wrong status is recorded without stopping the test, and a body that is not JSON comes
        // back as a discarded value instead of an exception.
        const auto answer = api.handle("POST", path, body.dump(), token);
        EXPECT_EQ(answer.status, expected_status) << path << ": " << answer.body;
        return json::parse(answer.body, nullptr, false);
    }

    // The prove answer for a challenge (the words of its CHALLENGE line) and a client key,
    // with a fresh permit, as the launcher obtains it for the game.
    json prove(const std::vector<std::string>& challenge, const std::string& client_key) {
        // Word 0 is CHALLENGE itself, so the fields start at 1. `at` throws on a short challenge,
        // which is why the table test checks for six words before it asks for a proof.
        const json permit = call("/v1/game/permit", {{"server_id", challenge.at(1)}});
        return call("/v1/game/prove", {{"server_id", challenge.at(1)},
                                       {"connection_id", challenge.at(2)},
                                       {"challenge_id", challenge.at(3)},
                                       {"nonce", challenge.at(4)},
                                       {"server_public_key", challenge.at(5)},
                                       {"client_public_key", client_key},
                                       {"permit", permit["permit"]}});
    }

    // Members are built in this order and destroyed in reverse: `api` has to come before `server`,
    // which takes it in its constructor.
    AccountApiService api{"accounts.game-server.test"};
    GameServerStandIn server{api};
    std::string token;
};

TEST_F(GameServerStandInTest, ChallengeCarriesTheFormsTheGameLinkChecks) {
    GameServerTestConnection connection(server.port());
    ASSERT_TRUE(connection.connected());
    const auto challenge = game_server_words(connection.read_line());
    ASSERT_EQ(challenge.size(), 6u);
    EXPECT_EQ(challenge[0], "CHALLENGE");
    EXPECT_EQ(challenge[1], "veltramine");
    // Words 2 to 4 are the connection id, the challenge id and the nonce, in the order prove()
    // reads them.
    for (std::size_t i = 2; i <= 4; ++i) EXPECT_EQ(challenge[i].size(), 43u) << challenge[i];
    // An X25519 public key in X.509 encoding is 44 bytes, and unpadded Base64 turns those into 59
    // characters: 56 for the first 42 bytes and 3 for the last 2.
    EXPECT_EQ(challenge[5].size(), 59u) << challenge[5];
    EXPECT_EQ(game_server_test_client_key().size(), 59u);
}

// Each row answers a new challenge in its own way. The refused proofs differ from the admitted one
// in a single respect, so a row that fails points at the binding that no longer holds.
TEST_F(GameServerStandInTest, AdmitsOnlyAProofIssuedForThisConnection) {
    struct Case {
        const char* label;
        // The line the client sends, given its challenge; empty: a fair proof.
        std::function<std::string(GameServerStandInTest&, const std::vector<std::string>&)> answer;
        const char* expected;
    };
    const std::string key = game_server_test_client_key();
    std::vector<std::string> earlier;  // a challenge of an earlier connection
    {
        // This connection only supplies a challenge: it closes at the end of the block without an
        // answer, so it adds no admission to the count at the end.
        GameServerTestConnection connection(server.port());
        earlier = game_server_words(connection.read_line());
    }
    // A genuine proof from the account API, bound to the ids, nonce and server key of the closed
    // connection, which differ from those of the connection it is later sent on.
    const json earlier_proof = prove(earlier, key);
    const std::vector<Case> cases = {
        {"issued for this connection",
         [&](auto& t, const auto& challenge) { return "PROOF " + key + " " + t.prove(challenge, key).dump(); },
         "ADMITTED Player_1"},
        {"made up", [&](auto&, const auto&) { return "PROOF " + key + " " + json{{"proof", std::string(43, 'A')}}.dump(); },
         "REFUSED unverified proof"},
        {"issued for an earlier connection",
         [&](auto&, const auto&) { return "PROOF " + key + " " + earlier_proof.dump(); }, "REFUSED unverified proof"},
        {"issued for another client key",
         [&](auto& t, const auto& challenge) {
             // The proof is issued for `key`, while the PROOF line names a newly generated one.
             return "PROOF " + game_server_test_client_key() + " " + t.prove(challenge, key).dump();
         },
         "REFUSED unverified proof"},
        {"no proof", [](auto&, const auto&) { return std::string("HELLO"); }, "REFUSED no proof"},
        {"not JSON", [&](auto&, const auto&) { return "PROOF " + key + " {"; }, "REFUSED no proof"},
    };
    // The answer is built only after the challenge is read, since a fair proof depends on that
    // connection's words.
    for (const auto& c : cases) {
        GameServerTestConnection connection(server.port());
        const auto challenge = game_server_words(connection.read_line());
        ASSERT_EQ(challenge.size(), 6u) << c.label;
        ASSERT_TRUE(connection.write_line(c.answer(*this, challenge))) << c.label;
        const std::string reply = connection.read_line();
        // Finding the text at position 0 makes this a prefix check, so an ADMITTED line may carry
        // more after the nickname.
        EXPECT_EQ(reply.rfind(c.expected, 0), 0u) << c.label << ": " << reply;
    }
    server.stop();
    const auto outcomes = server.outcomes();
    // Six rows ran and only the first may be admitted, so a refused row that was let in under this
    // name would raise the count above 1.
    EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), "admitted Player_1"), 1);
}

// Spends a fair proof directly at the account API, then presents it on the very connection it was
// issued for, so having been redeemed is the only reason left to refuse it.
TEST_F(GameServerStandInTest, AProofAdmitsOnce) {
    GameServerTestConnection connection(server.port());
    const auto challenge = game_server_words(connection.read_line());
    const std::string key = game_server_test_client_key();
    const json answer = prove(challenge, key);
    // The fields are filled by position: the proof, challenge words 1 to 5 in their own order,
    // then the client key. Swapped strings would still compile and show up only as a failed
    // redemption.
    AccountApiService::ProofClaim claim{answer["proof"], challenge[1], challenge[2], challenge[3],
                                        challenge[4],    challenge[5], key};
    const auto identity = api.redeem_proof(claim);
    ASSERT_TRUE(identity.has_value());
    EXPECT_EQ((*identity)["nickname"], "Player_1");
    // The claim is unchanged from the successful call above; only the first redemption yields an
    // identity.
    EXPECT_FALSE(api.redeem_proof(claim).has_value());
    ASSERT_TRUE(connection.write_line("PROOF " + key + " " + answer.dump()));
    EXPECT_EQ(connection.read_line(), "REFUSED unverified proof");
}

TEST_F(GameServerStandInTest, GameAnswersCarryTheIdentityTheLauncherChecks) {
    // Goes to `api` directly because call() can only send POST.
    const auto identity_answer = api.handle("GET", "/v1/game/identity", "", token);
    ASSERT_EQ(identity_answer.status, 200);
    const json identity = json::parse(identity_answer.body);
    EXPECT_EQ(identity["user_id"].get<std::string>().size(), 43u);
    EXPECT_EQ(identity["game_uuid"].get<std::string>().size(), 36u);
    EXPECT_EQ(identity["nickname"], "Player_1");
    EXPECT_TRUE(identity["skin_revision"].is_number_integer());

    const json permit = call("/v1/game/permit", {{"server_id", "veltramine"}});
    EXPECT_EQ(permit["private_test"], false);
    // Compares the whole object, so a field added to the identity in one answer has to appear in
    // the other as well.
    EXPECT_EQ(permit["identity"], identity);
    EXPECT_EQ(permit["permit"].get<std::string>().size(), 43u);

    // No connection stands behind these values: they are filler with the lengths a real challenge
    // and client key have, and the account API still issues a proof for them.
    json body = {{"server_id", "veltramine"},
                 {"connection_id", std::string(43, 'c')},
                 {"challenge_id", std::string(43, 'h')},
                 {"nonce", std::string(43, 'n')},
                 {"server_public_key", std::string(59, 's')},
                 {"client_public_key", std::string(59, 'k')},
                 {"permit", permit["permit"]}};
    const json proof = call("/v1/game/prove", body);
    EXPECT_EQ(proof["identity"], identity);
    EXPECT_EQ(proof["proof"].get<std::string>().size(), 43u);

    // A permit holds for its own server only.
    body["server_id"] = "another-server";
    // Passing 403 lets call() accept the refusal and still return the parsed body, from which the
    // error name is read.
    EXPECT_EQ(call("/v1/game/prove", body, 403)["error"], "invalid_permit");
}

}  // namespace
}  // namespace veltra::devserver
