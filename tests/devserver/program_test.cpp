// The veltra-devserver program: options, the port it reports, its files, a clean stop.

#include "testing/fetch.h"
#include "testing/world.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace veltra::test {
namespace {

TEST(DevserverProgramTest, ServesUntilTerminated) {
    TempDir dir;
    std::string program = std::string(VELTRA_TEST_BINARY_DIR) + "/bin/veltra-devserver";
    std::string ca = (dir / "ca.pem").string();
    std::string hosts_file = (dir / "hosts").string();
    std::vector<std::string> args{program, "--port", "0", "--ca-out", ca, "--hosts-out", hosts_file, "--game-server-port", "0"};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    ASSERT_EQ(spawned, 0);

    std::string line;
    char c = 0;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    ASSERT_FALSE(line.empty());
    auto port = static_cast<std::uint16_t>(std::stoi(line));

    std::vector<std::string> hosts;
    std::ifstream in(hosts_file);
    for (std::string host; std::getline(in, host);) hosts.push_back(host);
    EXPECT_NE(std::find(hosts.begin(), hosts.end(), "piston-meta.mojang.com"), hosts.end());
    EXPECT_NE(std::find(hosts.begin(), hosts.end(), "auth.veltra.example"), hosts.end());

    FetchResult hello = fetch("https://files.veltra.example/hello.txt", make_curl_hook(hosts, port, ca));
    EXPECT_EQ(hello.code, CURLE_OK);
    EXPECT_EQ(hello.body, "Hello from the local world.\n");

    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace veltra::test
