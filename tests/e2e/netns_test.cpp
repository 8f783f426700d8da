// The namespace runner: an unmodified libcurl client reaches the world by the real host
// names, trusting it through the system CA bundle.

#include <gtest/gtest.h>

#include <string>

#include "command_output.h"

namespace {

using veltra::e2e::namespaces_available;
using veltra::e2e::run_command;

std::string in_world(const std::string& urls) {
    std::string bin = std::string(VELTRA_TEST_BINARY_DIR) + "/bin/";
    return std::string(VELTRA_TEST_SOURCE_DIR) + "/scripts/netns-run --devserver " + bin + "veltra-devserver" +
           " --world-log /dev/null -- " + bin + "veltra-e2e-fetch " + urls;
}

TEST(NamespaceRunnerTest, UnmodifiedClientReachesTheWorldByRealHostNames) {
    if (!namespaces_available()) GTEST_SKIP() << "no network namespaces here (needs root or user namespaces)";

    const auto outcome = run_command(in_world("https://files.veltra.example/hello.txt "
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
    EXPECT_EQ(run_command("grep -c files.veltra.example /etc/hosts").output, "0\n");
}

}  // namespace
