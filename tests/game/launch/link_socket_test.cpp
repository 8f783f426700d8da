// How the game link's socket takes its name: launches that share one socket folder, each
// cleaning it of stale sockets as it makes a link.

#include "game/launch/link_socket.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "testing/rerun.h"
#include "testing/temp_dir.h"

namespace veltra::game {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kChurnFolder = "VELTRA_LINK_CHURN_FOLDER";
constexpr auto kChurnTime = 3s;

// One launch's part: makes and drops links in `folder` for `kChurnTime`, then prints
// "churned: made <n> failed <m>" and the first failure's text.
void churn(const std::string& folder) {
    const SocketPlaces places{"", folder, ""};
    long made = 0;
    long failed = 0;
    std::string first_failure;
    const auto end = std::chrono::steady_clock::now() + kChurnTime;
    while (std::chrono::steady_clock::now() < end) {
        auto link = LinkSocketPath::create(places);
        if (link) {
            ++made;
        } else if (failed++ == 0) {
            first_failure = link.error().message;
        }
    }
    std::printf("churned: made %ld failed %ld %s\n", made, failed, first_failure.c_str());
    std::fflush(stdout);
}

/// The number after `word ` in a launch's "churned: " line, or -1.
long count_after(const std::string& output, const std::string& word) {
    const auto line = output.find("churned: ");
    const auto at = line == std::string::npos ? line : output.find(word + " ", line);
    if (at == std::string::npos) return -1;
    long value = -1;
    std::from_chars(output.data() + at + word.size() + 1, output.data() + output.size(), value);
    return value;
}

// Two launches making and dropping links in one folder at once: each one's cleaning may lock
// the lock file the other has just made, and that must never fail the other's creation.
TEST(LinkSocket, TwoLaunchesCleaningOneFolderNeverFailACreation) {
    if (const char* folder = std::getenv(kChurnFolder)) {
        churn(folder);
        return;
    }
    test::TempDir dir;
    const std::string folder = (dir / "links").string();
    std::vector<platform::ChildProcess> launches;
    for (int i = 0; i < 2; ++i) {
        auto launch = test::rerun_current_test({std::string(kChurnFolder) + "=" + folder});
        ASSERT_TRUE(launch);
        launches.push_back(std::move(*launch));
    }
    for (auto& launch : launches) {
        const std::string output = test::read_output(launch, 60s);
        EXPECT_EQ(count_after(output, "failed"), 0) << output;
        EXPECT_GT(count_after(output, "made"), 0) << output;
        const auto ended = launch.wait();
        ASSERT_TRUE(ended);
        EXPECT_TRUE(ended->success()) << output;
    }
    // Every link was dropped, and so was every lock file lost to the other's cleaning.
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder))
        left.push_back(entry.path().filename().string());
    EXPECT_TRUE(left.empty()) << left.size() << " left, first " << left.front();
}

}  // namespace
}  // namespace veltra::game
