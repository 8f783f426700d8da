// The veltra-devserver program: options, the port it reports, its files, a clean stop, a
// state folder that belongs to one world at a time, and an end on a signal or a hostile state
// file while it is still starting. Its terminal: program_terminal_test.cpp.

#include "devserver/world_program.h"
#include "platform/file_lock.h"
#include "platform/process.h"
#include "testing/child.h"
#include "testing/fetch.h"
#include "testing/poll.h"
#include "testing/world.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <iterator>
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

}  // namespace
}  // namespace veltra::test
