// The veltra-devserver program: options, the port it reports, its files, a clean stop, and a
// state folder that belongs to one world at a time.

#include "testing/fetch.h"
#include "testing/world.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <spawn.h>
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

}  // namespace
}  // namespace veltra::test
