// The namespace runner: an unmodified libcurl client reaches the world by the real host
// names, trusting it through the system CA bundle.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>

namespace {

struct Outcome {
    int status = -1;
    std::string output;
};

Outcome run(const std::string& command) {
    Outcome result;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
    int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

bool namespaces_available() {
    return std::system("unshare --net --mount true 2>/dev/null || "
                       "unshare --user --map-root-user --net --mount true 2>/dev/null") == 0;
}

std::string in_world(const std::string& urls) {
    std::string bin = std::string(VELTRA_TEST_BINARY_DIR) + "/bin/";
    return std::string(VELTRA_TEST_SOURCE_DIR) + "/scripts/netns-run --devserver " + bin + "veltra-devserver" +
           " --world-log /dev/null -- " + bin + "veltra-e2e-fetch " + urls;
}

TEST(NamespaceRunnerTest, UnmodifiedClientReachesTheWorldByRealHostNames) {
    if (!namespaces_available()) GTEST_SKIP() << "no network namespaces here (needs root or user namespaces)";

    Outcome outcome = run(in_world("https://files.veltra.example/hello.txt "
                                   // A real outside name goes to the world too (nothing at that path).
                                   "https://github.com/nothing-here "
                                   // A name the world does not serve resolves nowhere inside.
                                   "https://example.com/"));
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.output,
              "status 200\nHello from the local world.\n--\n"
              "status 404\nnot found\n--\n"
              "error Couldn't resolve host name\n--\n");
    // The namespace is gone with its mounts: the host's own files are untouched.
    EXPECT_EQ(run("grep -c files.veltra.example /etc/hosts").output, "0\n");
}

}  // namespace
