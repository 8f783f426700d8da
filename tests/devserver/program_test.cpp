// The veltra-devserver program: options, the port it reports, its files, a clean stop, a
// state folder that belongs to one world at a time, and an end on a signal or a hostile state
// file while it is still starting.

#include "devserver/game_client.h"
#include "platform/file_lock.h"
#include "platform/process.h"
#include "testing/child.h"
#include "testing/fetch.h"
#include "testing/poll.h"
#include "testing/world.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <charconv>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace veltra::test {
namespace {

/// One run of the program, its standard error in `log`. Killed and reaped when the test ends
/// with it still running.
class WorldProgram {
public:
    WorldProgram(std::vector<std::string> options, const std::filesystem::path& log) {
        std::vector<std::string> args{std::string(VELTRA_TEST_BINARY_DIR) + "/bin/veltra-devserver"};
        args.insert(args.end(), options.begin(), options.end());
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        out_ = out[0];
    }
    ~WorldProgram() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
    }
    WorldProgram(const WorldProgram&) = delete;
    WorldProgram& operator=(const WorldProgram&) = delete;

    [[nodiscard]] pid_t pid() const { return pid_; }
    /// The first line of standard output (the port), empty when the program ends without one.
    std::string first_line() {
        std::string line;
        char c = 0;
        while (out_ >= 0 && read(out_, &c, 1) == 1 && c != '\n') line += c;
        return line;
    }
    /// Sends `signal` (none: 0) and waits for the end; the wait status.
    int end(int signal) {
        if (signal != 0) kill(pid_, signal);
        int status = 0;
        if (waitpid(pid_, &status, 0) == pid_) pid_ = -1;
        return status;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(DevserverProgramTest, ServesUntilTerminated) {
    TempDir dir;
    const std::string ca = (dir / "ca.pem").string();
    const std::string hosts_file = (dir / "hosts").string();
    WorldProgram world({"--port", "0", "--ca-out", ca, "--hosts-out", hosts_file, "--game-server-port", "0"},
                       dir / "world.log");
    const std::string line = world.first_line();
    ASSERT_FALSE(line.empty()) << read_text(dir / "world.log");
    auto port = static_cast<std::uint16_t>(std::stoi(line));

    std::vector<std::string> hosts;
    std::ifstream in(hosts_file);
    for (std::string host; std::getline(in, host);) hosts.push_back(host);
    EXPECT_NE(std::find(hosts.begin(), hosts.end(), "piston-meta.mojang.com"), hosts.end());
    EXPECT_NE(std::find(hosts.begin(), hosts.end(), "auth.veltra.example"), hosts.end());

    FetchResult hello = fetch("https://files.veltra.example/hello.txt", make_curl_hook(hosts, port, ca));
    EXPECT_EQ(hello.code, CURLE_OK);
    EXPECT_EQ(hello.body, "Hello from the local world.\n");

    const int status = world.end(SIGTERM);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(DevserverProgramTest, AStateFolderBelongsToOneWorldAtATime) {
    TempDir dir;
    const std::filesystem::path state = dir / "world-state";
    auto options = [&](const char* name) {
        return std::vector<std::string>{"--port", "0", "--ca-out", (dir / name).string(), "--state-dir", state.string(),
                                        "--game-server-port", "0"};
    };
    WorldProgram first(options("first.pem"), dir / "first.log");
    ASSERT_FALSE(first.first_line().empty()) << read_text(dir / "first.log");

    // The second world names the folder and the world it belongs to, and changes nothing in it.
    WorldProgram second(options("second.pem"), dir / "second.log");
    EXPECT_EQ(second.first_line(), "");
    const int refused = second.end(0);
    const std::string said = read_text(dir / "second.log");
    EXPECT_TRUE(WIFEXITED(refused) && WEXITSTATUS(refused) == 1) << refused << "\n" << said;
    EXPECT_NE(said.find("the state folder " + state.string() + " belongs to another world, running as process " +
                        std::to_string(first.pid()) + ";"),
              std::string::npos)
        << said;
    EXPECT_FALSE(std::filesystem::exists(dir / "second.pem"));

    // A world that was killed leaves the folder free for the next one.
    first.end(SIGKILL);
    WorldProgram third(options("third.pem"), dir / "third.log");
    EXPECT_FALSE(third.first_line().empty()) << read_text(dir / "third.log");
    EXPECT_EQ(read_text(state / "world.lock"), std::to_string(third.pid()) + "\n");
    const int status = third.end(SIGTERM);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

/// The program on `state` as a child of the test, with a free port, `more` options and its log
/// going to `log_descriptor`.
TestChild start_world(const TempDir& dir, const std::filesystem::path& state, int log_descriptor,
                      const std::vector<std::string>& more = {}) {
    platform::ChildCommand command;
    command.program = std::string(VELTRA_TEST_BINARY_DIR) + "/bin/veltra-devserver";
    command.arguments = {"--port", "0", "--ca-out", (dir / "ca.pem").string(), "--state-dir", state.string(),
                         "--game-server-port", "0"};
    command.arguments.insert(command.arguments.end(), more.begin(), more.end());
    command.environment = platform::current_environment();
    command.stderr_mode = platform::ChildStream::Descriptor;
    command.stderr_descriptor = log_descriptor;
    return TestChild(std::move(command));
}

/// Whether a world may take the state folder now.
bool state_folder_free(const std::filesystem::path& state) {
    return platform::FileLock::try_acquire(state / "world.lock").has_value();
}

// Neither a FIFO at a file the world writes at start (an add-on file) nor one at a file it reads
// (the account state) holds the start: each ends it at once, named, and stays.
TEST(DevserverProgramTest, AFifoInTheStateFolderNeverHoldsTheStart) {
    struct Case {
        std::filesystem::path file;
        std::string refusal;
    };
    const Case cases[] = {
        {"accounts/auth.veltra.example.json",
         "the account state {} is a FIFO, not a regular file; move it away to start afresh, without "
         "the accounts in it"},
        {"addons/refused-not-a-zip.zip",
         "the add-on file {} is a FIFO, not a regular file; move it away to start the world"},
    };
    for (const Case& fifo : cases) {
        TempDir dir;
        const std::filesystem::path state = dir / "world-state";
        const std::filesystem::path file = state / fifo.file;
        std::filesystem::create_directories(file.parent_path());
        ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
        const platform::UniqueFd log(
            open((dir / "world.log").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        TestChild world = start_world(dir, state, log.get());
        ASSERT_TRUE(world.started()) << world.output();

        const auto end = world.wait(std::chrono::seconds(30));
        const std::string said = read_text(dir / "world.log");
        ASSERT_TRUE(end && !end->signalled && end->code == 1) << describe_end(end) << "\n" << said;
        std::string refusal = fifo.refusal;
        refusal.replace(refusal.find("{}"), 2, file.string());
        EXPECT_NE(said.find(refusal), std::string::npos) << said;
        EXPECT_EQ(world.output(), "");  // no port
        EXPECT_EQ(std::filesystem::symlink_status(file).type(), std::filesystem::file_type::fifo);
        EXPECT_TRUE(state_folder_free(state));
    }
}

TEST(DevserverProgramTest, ASignalEndsAWorldStillStarting) {
    TempDir dir;
    const std::filesystem::path state = dir / "world-state";
    // A log nobody reads: its pipe full, the world's first line waits for good, and the world
    // cannot finish starting (it logs the game server's port before it prints its own).
    int log[2];
    ASSERT_EQ(pipe2(log, O_CLOEXEC | O_NONBLOCK), 0);
    const platform::UniqueFd log_out(log[0]), log_in(log[1]);
    const std::string filler(4096, '.');
    while (write(log_in.get(), filler.data(), filler.size()) > 0) {
    }
    ASSERT_EQ(fcntl(log_in.get(), F_SETFL, 0), 0);  // the world's writes wait
    TestChild world = start_world(dir, state, log_in.get());
    ASSERT_TRUE(world.started()) << world.output();

    // It has taken the state folder, so it is past the start of its program.
    const std::string holder = std::to_string(world.pid()) + "\n";
    ASSERT_TRUE(poll_until([&] { return read_text(state / "world.lock") == holder; }, std::chrono::seconds(60)))
        << "world.lock holds \"" << read_text(state / "world.lock") << "\"";
    kill(world.pid(), SIGTERM);

    const auto end = world.wait(std::chrono::seconds(10));
    ASSERT_TRUE(end && end->signalled && end->code == SIGTERM) << describe_end(end) << ", printed " << world.output();
    EXPECT_EQ(world.output(), "");  // no port: it was still starting
    EXPECT_TRUE(state_folder_free(state));
}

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

// With a request log, the terminal keeps what a person acts on: a burst of downloads becomes a
// few lines that count them, while an e-mail code, a failed request and a change each keep a
// line of their own; the request log holds every line.
TEST(DevserverProgramTest, TheTerminalSumsUpDownloadsAndTheRequestLogKeepsEachRequest) {
    TempDir dir;
    LoggedWorld started(dir, {});
    auto& [terminal_file, requests, terminal, world, port] = started;
    ASSERT_NE(port, 0) << world.output() << read_text(terminal_file);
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
            seen = read_text(terminal_file);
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

    kill(world.pid(), SIGTERM);
    const auto end = world.wait(std::chrono::seconds(30));
    ASSERT_TRUE(end && !end->signalled && end->code == 0) << describe_end(end);
    const std::string logged = read_text(requests);
    EXPECT_EQ(lines_with(logged, "devserver: GET https://" + files + "/hello.txt -> 200").size(),
              kBurst)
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
    TempDir dir;
    LoggedWorld started(dir, {"--summary-period", "200"});
    auto& [terminal_file, requests, terminal, world, port] = started;
    ASSERT_NE(port, 0) << world.output() << read_text(terminal_file);
    const auto game_port_lines = lines_with(read_text(terminal_file), "game server on port ");
    ASSERT_EQ(game_port_lines.size(), 1u) << read_text(terminal_file);
    const std::string& game_port_line = game_port_lines[0];
    std::uint16_t game_port = 0;
    std::from_chars(game_port_line.data() + game_port_line.rfind(' ') + 1,
                    game_port_line.data() + game_port_line.size(), game_port);
    const std::string content = "https://content.veltra.example";
    const std::string updates = "https://updates.veltra.example/updates/beta/metadata/";
    const std::string auth = "https://auth.veltra.example/api/v1";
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
                seen = read_text(terminal_file).substr(row_start);
                return done(seen);
            },
            std::chrono::seconds(30));
    };
    const auto post = [&](const std::string& path, const nlohmann::json& body,
                          const std::string& token = {}) {
        FetchOptions options;
        options.method = "POST";
        options.headers = {"Content-Type: application/json"};
        if (!token.empty()) options.headers.push_back("Authorization: Bearer " + token);
        options.body = body.dump();
        return nlohmann::json::parse(fetch(auth + path, hook, options).body, nullptr, false);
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
             const auto registered = post("/register", {{"email", "join@veltra.test"},
                                                        {"nickname", "Join_Player"},
                                                        {"password", "пароль-123"}});
             const std::string said = "account: e-mail code for join@veltra.test: ";
             ASSERT_TRUE(wait_for([&](const std::string& text) {
                 return !lines_with(text, said).empty();
             })) << seen;
             const std::string code = lines_with(seen, said)[0].substr(said.size() + 11);
             const std::string token =
                 post("/email/verify",
                      {{"challenge_id", registered.value("challenge_id", "")}, {"code", code}})
                     .value("access_token", "");
             devserver::GameServerTestConnection game(game_port);
             const auto challenge = devserver::game_server_words(game.read_line());
             ASSERT_EQ(challenge.size(), 6u) << seen;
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
             ASSERT_TRUE(game.write_line("PROOF " + key + " " + proof.dump()));
             EXPECT_TRUE(game.read_line().starts_with("ADMITTED Join_Player ")) << seen;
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
        row_start = read_text(terminal_file).size();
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
    const std::string logged = read_text(requests);
    EXPECT_EQ(count_lines(logged, "GET " + picture + " -> 404"), 20u) << logged;
    EXPECT_EQ(count_lines(logged, "GET " + updates + "4.root.json -> 404"), 1u) << logged;
    EXPECT_EQ(count_lines(logged, "GET " + content + "/manifest.json -> 200"), 3u) << logged;
    EXPECT_TRUE(lines_with(logged, "(again").empty()) << logged;
}

}  // namespace
}  // namespace veltra::test
