// Where the game link's socket goes and how its name is taken: launches that share one socket
// folder, each cleaning it of stale sockets as it makes a link, and the private folder of a
// link when no shared folder can be used.

#include "game/launch/link_socket.h"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/child.h"
#include "testing/temp_dir.h"

namespace veltra::game {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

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

// One launch making and dropping links in <folder>.
const test::ChildRole link_churner("churn-links", [](const std::vector<std::string>& args) {
    churn(args.at(0));
    return 0;
});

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
    test::TempDir dir;
    const std::string folder = (dir / "links").string();
    std::vector<test::TestChild> launches;
    for (int i = 0; i < 2; ++i) {
        launches.emplace_back("churn-links", std::vector<std::string>{folder});
        ASSERT_TRUE(launches.back().started()) << launches.back().output();
    }
    for (auto& launch : launches) {
        const auto ended = launch.wait();
        const std::string& output = launch.output();
        EXPECT_EQ(count_after(output, "failed"), 0) << output;
        EXPECT_GT(count_after(output, "made"), 0) << output;
        EXPECT_TRUE(ended && ended->success()) << test::describe_end(ended) << "\n" << output;
    }
    // Every link was dropped, and so was every lock file lost to the other's cleaning.
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder))
        left.push_back(entry.path().filename().string());
    EXPECT_TRUE(left.empty()) << left.size() << " left, first " << left.front();
}

// Without a shared folder the link's own folder is made under the temporary folder; one that
// is missing, is a file or cannot take a new folder gives way to /tmp.
TEST(LinkSocket, AnUnusableTemporaryFolderGivesWayToTmp) {
    test::TempDir dir;
    std::ofstream(dir / "file") << "x";
    fs::create_directory(dir / "usable");
    fs::create_directory(dir / "closed");
    fs::permissions(dir / "closed", fs::perms(0500));
    // The owner's missing write permission does not stop root: a folder the kernel keeps
    // closed to everyone stands in then.
    const fs::path closed = ::getuid() == 0 ? fs::path("/sys") : dir / "closed";
    const struct {
        const char* name;
        fs::path temp;
        fs::path base;  // where the link's folder is made
    } cases[] = {
        {"usable", dir / "usable", dir / "usable"},
        {"missing", dir / "missing", "/tmp"},
        {"a file", dir / "file", "/tmp"},
        {"not writable", closed, "/tmp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto link = LinkSocketPath::create({"", (dir / "file").string(), c.temp.string()});
        if (!link) {
            ADD_FAILURE() << link.error().message;
            continue;
        }
        const fs::path own = fs::path(link->path()).parent_path();
        EXPECT_EQ(own.parent_path(), c.base) << link->path();
        EXPECT_TRUE(own.filename().string().starts_with("veltra-link-")) << link->path();
        struct stat info {};
        ASSERT_EQ(::lstat(own.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        link->release();
        EXPECT_FALSE(fs::exists(own));
    }
}

}  // namespace
}  // namespace veltra::game
