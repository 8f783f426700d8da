// The veltra-devserver program's terminal with a request log: what a person acts on or waits
// for, and nothing else, its stop line last; the request log keeps every request.

#include "devserver/game_client.h"
#include "devserver/world_program.h"
#include "testing/fetch.h"
#include "testing/files.h"
#include "testing/poll.h"
#include "testing/world.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <sstream>
#include <string_view>

namespace veltra::test {
namespace {

/// The lines of `text` that hold `piece`.
std::vector<std::string> lines_with(const std::string& text, std::string_view piece) {
    std::vector<std::string> found;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.find(piece) != std::string::npos) found.push_back(line);
    }
    return found;
}

/// The download summaries of a terminal ("devserver: 5 downloads: a.example 3, b.example 2"):
/// how many there are and how many downloads of `host` they count.
struct Summaries {
    std::size_t lines = 0;
    std::uint64_t downloads = 0;
};

Summaries summaries_in(const std::string& terminal, const std::string& host) {
    Summaries found;
    for (const std::string& line : lines_with(terminal, " download")) {
        const auto colon = line.find(": ", line.find(" download"));
        if (!line.starts_with("devserver: ") || colon == std::string::npos) continue;
        ++found.lines;
        const std::string counts = line.substr(colon + 1);  // " a.example 3, b.example 2"
        const std::string entry = " " + host + " ";
        const auto at = counts.find(entry);
        std::uint64_t count = 0;
        if (at != std::string::npos) {
            std::from_chars(counts.data() + at + entry.size(), counts.data() + counts.size(),
                            count);
        }
        found.downloads += count;
    }
    return found;
}

/// A request log read back: its lines without the time each starts with, and the lines whose
/// time is not UTC in ISO 8601 with milliseconds ("2026-12-17T21:03:04.123Z "), within the
/// time the log was written, and never before the line above.
struct RequestLog {
    std::string lines;
    std::string badly_timed;
};

RequestLog read_request_log(const std::filesystem::path& path,
                            std::chrono::system_clock::time_point from,
                            std::chrono::system_clock::time_point to) {
    using namespace std::chrono;
    RequestLog log;
    auto last = floor<milliseconds>(from);
    std::istringstream in(read_file(path));
    for (std::string line; std::getline(in, line);) {
        constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd.dddZ ";
        bool shaped = line.size() > kShape.size();
        for (std::size_t i = 0; shaped && i < kShape.size(); ++i) {
            shaped = kShape[i] == 'd' ? line[i] >= '0' && line[i] <= '9' : line[i] == kShape[i];
        }
        const auto number = [&](std::size_t at, std::size_t size) {
            int value = 0;
            std::from_chars(line.data() + at, line.data() + at + size, value);
            return value;
        };
        const year_month_day date{year(number(0, 4)), month(number(5, 2)), day(number(8, 2))};
        const auto at = sys_days(date) + hours(number(11, 2)) + minutes(number(14, 2)) +
                        seconds(number(17, 2)) + milliseconds(number(20, 3));
        if (!shaped || !date.ok() || at < last || at > to) {
            log.badly_timed += line + "\n";
            continue;
        }
        last = at;
        log.lines += line.substr(kShape.size()) + "\n";
    }
    return log;
}

/// The program with a request log, its terminal in a file, on a free port.
struct LoggedWorld {
    LoggedWorld(const TempDir& dir, std::vector<std::string> more)
        : terminal_file(dir / "terminal.log"),
          requests(dir / "requests.log"),
          terminal(open(terminal_file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600)),
          world(start_world(dir, dir / "world-state", terminal.get(),
                            with_request_log(requests, std::move(more)))) {
        const std::optional<std::string> line = world.started() ? world.read_line() : std::nullopt;
        if (line) std::from_chars(line->data(), line->data() + line->size(), port);
    }
    static std::vector<std::string> with_request_log(const std::filesystem::path& requests,
                                                     std::vector<std::string> more) {
        more.insert(more.begin(), {"--request-log", requests.string()});
        return more;
    }

    const std::filesystem::path terminal_file;
    const std::filesystem::path requests;
    const platform::UniqueFd terminal;
    TestChild world;
    std::uint16_t port = 0;  ///< 0: it did not start
};

/// The port of the program's game server, from its line in `terminal`; 0 when there is none.
std::uint16_t game_server_port(const std::string& terminal) {
    const auto said = lines_with(terminal, "game server on port ");
    std::uint16_t port = 0;
    if (said.size() == 1) {
        std::from_chars(said[0].data() + said[0].rfind(' ') + 1, said[0].data() + said[0].size(),
                        port);
    }
    return port;
}

/// Registers `nickname` with `email` (its e-mail code read from the program's terminal,
/// `terminal_file`) and joins the game server on `game_port` as that player, the way the auth
/// mod does: challenge, permit, proof. The connection, admitted unless a step failed (then
/// `trace` says which).
std::unique_ptr<devserver::GameServerTestConnection> join_game(
    const CurlHandleHook& hook, const std::filesystem::path& terminal_file,
    std::uint16_t game_port, const std::string& email, const std::string& nickname,
    std::string& trace) {
    const std::string auth = "https://auth.veltra.example/api/v1";
    const auto post = [&](const std::string& path, const nlohmann::json& body,
                          const std::string& token = {}) {
        FetchOptions options;
        options.method = "POST";
        options.headers = {"Content-Type: application/json"};
        if (!token.empty()) options.headers.push_back("Authorization: Bearer " + token);
        options.body = body.dump();
        return nlohmann::json::parse(fetch(auth + path, hook, options).body, nullptr, false);
    };
    const auto registered =
        post("/register", {{"email", email}, {"nickname", nickname}, {"password", "пароль-123"}});
    const std::string said = "devserver: account: e-mail code for " + email + ": ";
    std::string terminal;
    if (!poll_until(
            [&] {
                terminal = read_file(terminal_file);
                return !lines_with(terminal, said).empty();
            },
            std::chrono::seconds(30))) {
        trace = "no e-mail code for " + email + "; the terminal:\n" + terminal;
        return nullptr;
    }
    const std::string code = lines_with(terminal, said)[0].substr(said.size());
    const std::string token =
        post("/email/verify",
             {{"challenge_id", registered.value("challenge_id", "")}, {"code", code}})
            .value("access_token", "");
    auto game = std::make_unique<devserver::GameServerTestConnection>(game_port);
    const std::string challenge_line = game->read_line();
    const auto challenge = devserver::game_server_words(challenge_line);
    if (challenge.size() != 6) {
        trace = "the game server's challenge: " + challenge_line;
        return nullptr;
    }
    const std::string key = devserver::game_server_test_client_key();
    const auto permit = post("/game/permit", {{"server_id", challenge[1]}}, token);
    const auto proof = post("/game/prove",
                            {{"server_id", challenge[1]},
                             {"connection_id", challenge[2]},
                             {"challenge_id", challenge[3]},
                             {"nonce", challenge[4]},
                             {"server_public_key", challenge[5]},
                             {"client_public_key", key},
                             {"permit", permit.value("permit", "")}},
                            token);
    const std::string answer =
        game->write_line("PROOF " + key + " " + proof.dump()) ? game->read_line() : "";
    if (!answer.starts_with("ADMITTED " + nickname + " ")) {
        trace = "the game server's answer to the proof: " + answer;
        return nullptr;
    }
    return game;
}

// With a request log, the terminal keeps what a person acts on: a burst of downloads becomes a
// few lines that count them, while an e-mail code, a failed request and a change each keep a
// line of their own; the request log holds every line.
TEST(DevserverProgramTest, TheTerminalSumsUpDownloadsAndTheRequestLogKeepsEachRequest) {
    const auto began = std::chrono::system_clock::now();
    TempDir dir;
    LoggedWorld started(dir, {});
    auto& [terminal_file, requests, terminal, world, port] = started;
    ASSERT_NE(port, 0) << world.output() << read_file(terminal_file);
    const std::string files = "files.veltra.example";
    const CurlHandleHook hook =
        make_curl_hook({files, "auth.veltra.example"}, port, dir / "ca.pem");

    constexpr std::uint64_t kBurst = 100;
    for (std::uint64_t i = 0; i < kBurst; ++i) {
        ASSERT_EQ(fetch("https://" + files + "/hello.txt", hook).status, 200) << i;
    }
    EXPECT_EQ(fetch("https://" + files + "/missing.txt", hook).status, 404);
    FetchOptions registration;
    registration.method = "POST";
    registration.headers = {"Content-Type: application/json"};
    registration.body =
        R"({"email":"burst@veltra.test","nickname":"Burst","password":"пароль-123"})";
    EXPECT_EQ(fetch("https://auth.veltra.example/api/v1/register", hook, registration).status, 200);

    std::string seen;
    const bool counted = poll_until(
        [&] {
            seen = read_file(terminal_file);
            return summaries_in(seen, files).downloads >= kBurst;
        },
        std::chrono::seconds(60));
    ASSERT_TRUE(counted) << "the terminal so far:\n" << seen;
    const Summaries summed = summaries_in(seen, files);
    EXPECT_EQ(summed.downloads, kBurst) << seen;
    EXPECT_LT(summed.lines, kBurst / 4) << seen;
    EXPECT_TRUE(lines_with(seen, "/hello.txt").empty()) << seen;
    EXPECT_EQ(lines_with(seen, "GET https://" + files + "/missing.txt -> 404").size(), 1u) << seen;
    EXPECT_EQ(lines_with(seen, "POST https://auth.veltra.example/api/v1/register -> 200").size(),
              1u)
        << seen;
    const auto codes = lines_with(seen, "e-mail code for burst@veltra.test: ");
    ASSERT_EQ(codes.size(), 1u) << seen;
    EXPECT_TRUE(codes[0].starts_with("devserver: account: e-mail code for burst@veltra.test: "))
        << codes[0];

    // One more, not yet summed up when the world stops: it is, before the stop line, the last.
    ASSERT_EQ(fetch("https://" + files + "/hello.txt", hook).status, 200);
    kill(world.pid(), SIGTERM);
    const auto end = world.wait(std::chrono::seconds(30));
    ASSERT_TRUE(end && !end->signalled && end->code == 0) << describe_end(end);
    seen = read_file(terminal_file);
    EXPECT_EQ(summaries_in(seen, files).downloads, kBurst + 1) << seen;
    EXPECT_TRUE(seen.ends_with("\ndevserver: stopping\n")) << seen;
    const RequestLog request_log =
        read_request_log(requests, began, std::chrono::system_clock::now());
    EXPECT_EQ(request_log.badly_timed, "");
    const std::string& logged = request_log.lines;
    EXPECT_EQ(lines_with(logged, "devserver: GET https://" + files + "/hello.txt -> 200").size(),
              kBurst + 1)
        << logged;
    for (const std::string& line :
         {"GET https://" + files + "/missing.txt -> 404",
          std::string("POST https://auth.veltra.example/api/v1/register -> 200"), codes[0],
          std::string("devserver: stopping")}) {
        EXPECT_EQ(lines_with(logged, line).size(), 1u) << line << "\n" << logged;
    }
    EXPECT_TRUE(lines_with(logged, " downloads: ").empty()) << logged;
}

/// How many lines of `text` are "devserver: <line>".
std::size_t count_lines(const std::string& text, const std::string& line) {
    std::size_t count = 0;
    std::istringstream in(text);
    for (std::string each; std::getline(in, each);) count += each == "devserver: " + line;
    return count;
}

// With a request log, the terminal stays quiet while nobody acts: the launcher's background
// reads add no line, a failure that repeats shows once and is counted once its repeats stop,
// the update repository's 404 for the next root (the normal end of the root walk) is no
// failure, and a player's join and leave show one line each. The request log keeps every
// request.
TEST(DevserverProgramTest, TheTerminalStaysQuietWhileNobodyActs) {
    const auto began = std::chrono::system_clock::now();
    TempDir dir;
    LoggedWorld started(dir, {"--summary-period", "200"});
    auto& [terminal_file, requests, terminal, world, port] = started;
    ASSERT_NE(port, 0) << world.output() << read_file(terminal_file);
    const std::uint16_t game_port = game_server_port(read_file(terminal_file));
    ASSERT_NE(game_port, 0) << read_file(terminal_file);
    const std::string content = "https://content.veltra.example";
    const std::string updates = "https://updates.veltra.example/updates/beta/metadata/";
    const std::string picture = content + "/appearance-images/better-leaves.png";  // missing
    const CurlHandleHook hook = make_curl_hook({"content.veltra.example", "updates.veltra.example",
                                                "auth.veltra.example", "files.veltra.example"},
                                               port, dir / "ca.pem");
    const auto status = [&](const std::string& url) { return fetch(url, hook).status; };
    // The terminal since the row began, as last seen.
    std::size_t row_start = 0;
    std::string seen;
    const auto wait_for = [&](const std::function<bool(const std::string&)>& done) {
        return poll_until(
            [&] {
                seen = read_file(terminal_file).substr(row_start);
                return done(seen);
            },
            std::chrono::seconds(30));
    };

    struct Row {
        const char* label;
        std::function<void()> act;
        std::vector<std::string> shown;   // lines the terminal shows once each
        std::vector<std::string> absent;  // what no line of the terminal holds
    };
    const Row rows[] = {
        {"a slow trickle of background reads: only the download between them is summed up",
         [&] {
             for (std::size_t round = 1; round <= 3; ++round) {
                 for (const std::string& url : {content + "/manifest.json", content + "/news.json",
                                                content + "/appearance-catalog.json",
                                                content + "/appearance-images/ferritecore.png",
                                                updates + "timestamp.json"}) {
                     EXPECT_EQ(status(url), 200) << url;
                 }
                 EXPECT_EQ(status("https://files.veltra.example/hello.txt"), 200);
                 ASSERT_TRUE(wait_for([&](const std::string& text) {
                     return count_lines(text, "1 download: files.veltra.example 1") >= round;
                 })) << "round "
                     << round << ", the terminal so far:\n"
                     << seen;
             }
         },
         {},
         {"content.veltra.example", "updates.veltra.example"}},
        {"the next root's 404 ends the root walk",
         [&] {
             EXPECT_EQ(status(updates + "3.root.json"), 200);
             EXPECT_EQ(status(updates + "4.root.json"), 404);
         },
         {},
         {"root.json"}},
        {"the same 404 twenty times",
         [&] {
             for (int i = 0; i < 20; ++i) EXPECT_EQ(status(picture), 404) << i;
         },
         {"GET " + picture + " -> 404", "GET " + picture + " -> 404 (again 19 times)"},
         {}},
        {"a join and a leave",
         [&] {
             std::string trace;
             const auto game = join_game(hook, terminal_file, game_port, "join@veltra.test",
                                         "Join_Player", trace);
             ASSERT_TRUE(game) << trace;
             ASSERT_TRUE(wait_for([&](const std::string& text) {
                 return count_lines(text, "game server: Join_Player joined") > 0;
             })) << seen;
             EXPECT_EQ(count_lines(seen, "game server: Join_Player left"), 0u) << seen;
         },
         {"game server: Join_Player joined", "game server: Join_Player left"},
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        row_start = read_file(terminal_file).size();
        row.act();
        EXPECT_TRUE(wait_for([&](const std::string& text) {
            return std::all_of(row.shown.begin(), row.shown.end(), [&](const std::string& line) {
                return count_lines(text, line) > 0;
            });
        })) << "the terminal in this row:\n"
            << seen;
        for (const std::string& line : row.shown)
            EXPECT_EQ(count_lines(seen, line), 1u) << line << "\n" << seen;
        for (const std::string& piece : row.absent) {
            EXPECT_TRUE(lines_with(seen, piece).empty()) << piece << "\n" << seen;
        }
    }

    kill(world.pid(), SIGTERM);
    const auto end = world.wait(std::chrono::seconds(30));
    ASSERT_TRUE(end && !end->signalled && end->code == 0) << describe_end(end);
    const RequestLog request_log =
        read_request_log(requests, began, std::chrono::system_clock::now());
    EXPECT_EQ(request_log.badly_timed, "");
    const std::string& logged = request_log.lines;
    EXPECT_EQ(count_lines(logged, "GET " + picture + " -> 404"), 20u) << logged;
    EXPECT_EQ(count_lines(logged, "GET " + updates + "4.root.json -> 404"), 1u) << logged;
    EXPECT_EQ(count_lines(logged, "GET " + content + "/manifest.json -> 200"), 3u) << logged;
    EXPECT_TRUE(lines_with(logged, "(again").empty()) << logged;
}

// A player still in the game when the world is told to stop leaves before the stop line, which
// stays the last, in the terminal and in the request log: the game server's connections are
// closed, and their leaves written, before it.
TEST(DevserverProgramTest, APlayerInTheGameLeavesBeforeTheStopLine) {
    const auto began = std::chrono::system_clock::now();
    TempDir dir;
    LoggedWorld started(dir, {});
    auto& [terminal_file, requests, terminal, world, port] = started;
    ASSERT_NE(port, 0) << world.output() << read_file(terminal_file);
    const std::uint16_t game_port = game_server_port(read_file(terminal_file));
    ASSERT_NE(game_port, 0) << read_file(terminal_file);
    const CurlHandleHook hook = make_curl_hook({"auth.veltra.example"}, port, dir / "ca.pem");
    std::string trace;
    const auto game =
        join_game(hook, terminal_file, game_port, "stay@veltra.test", "Stay_Player", trace);
    ASSERT_TRUE(game) << trace;
    std::string seen;
    ASSERT_TRUE(poll_until(
        [&] {
            seen = read_file(terminal_file);
            return count_lines(seen, "game server: Stay_Player joined") == 1;
        },
        std::chrono::seconds(30)))
        << seen;

    kill(world.pid(), SIGTERM);
    const auto end = world.wait(std::chrono::seconds(30));
    ASSERT_TRUE(end && !end->signalled && end->code == 0) << describe_end(end);
    constexpr std::string_view kLast =
        "\ndevserver: game server: Stay_Player left\ndevserver: stopping\n";
    seen = read_file(terminal_file);
    EXPECT_TRUE(seen.ends_with(kLast)) << seen;
    const RequestLog request_log =
        read_request_log(requests, began, std::chrono::system_clock::now());
    EXPECT_EQ(request_log.badly_timed, "");
    EXPECT_TRUE(request_log.lines.ends_with(kLast)) << request_log.lines;
}

}  // namespace
}  // namespace veltra::test
