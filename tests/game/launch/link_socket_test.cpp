// Where the game link's socket goes and how its name is taken: launches that share one socket
// folder, each cleaning it of stale sockets as it makes a link, the private folder of a link
// when no shared folder can be used, and a start's cleaning of those killed launches left.

#include "game/launch/link_socket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file_lock.h"
#include "testing/child.h"
#include "testing/files.h"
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

// A launch whose game link has a folder of its own under <temp>, no shared folder being
// usable (<file> stands in the way): binds the link's socket, prints its path, and holds the
// link until its input ends.
const test::ChildRole private_link("hold-private-link", [](const std::vector<std::string>& args) {
    auto link = LinkSocketPath::create({"", args.at(1), args.at(0)});
    if (!link) return 1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    link->path().copy(address.sun_path, sizeof address.sun_path - 1);
    const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::bind(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return 2;
    std::printf("%s\n", link->path().c_str());
    std::fflush(stdout);
    char byte = 0;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
    ::close(server);
    return 0;
});

// A start cleans the temporary folder of the folders that killed launches' links left, and
// of nothing else: not a live link's, nor a look-alike that is not a link's own.
TEST(LinkSocket, AStartRemovesOnlyThePrivateFoldersNoLiveLinkUses) {
    test::TempDir dir;
    const fs::path temp = dir / "temp";
    fs::create_directory(temp);
    std::ofstream(dir / "file") << "x";
    test::TestChild live("hold-private-link", {temp.string(), (dir / "file").string()});
    test::TestChild killed("hold-private-link", {temp.string(), (dir / "file").string()});
    const auto live_socket = live.read_line();
    ASSERT_TRUE(live_socket) << live.output();
    const auto killed_socket = killed.read_line();
    ASSERT_TRUE(killed_socket) << killed.output();
    killed.kill();
    ASSERT_TRUE(fs::exists(*killed_socket + ".lock"));

    const struct {
        const char* name;
        fs::perms mode;
        const char* inside;  // a file of someone else's, or none
        bool removed;
    } folders[] = {
        {"veltra-link-Empty0", fs::perms::owner_all, nullptr, true},  // killed right after mkdtemp
        {"veltra-link-open00", fs::perms(0755), nullptr, false},
        {"veltra-link-other0", fs::perms::owner_all, "notes.txt", false},
        {"veltra-link-short", fs::perms::owner_all, nullptr, false},
        {"veltra-links-0abcd", fs::perms::owner_all, nullptr, false},
    };
    for (const auto& folder : folders) {
        fs::create_directory(temp / folder.name);
        if (folder.inside) std::ofstream(temp / folder.name / folder.inside) << "x";
        fs::permissions(temp / folder.name, folder.mode);
    }
    // A link's own folder the moment it is made: empty, but already locked.
    fs::create_directory(temp / "veltra-link-Fresh0");
    fs::permissions(temp / "veltra-link-Fresh0", fs::perms::owner_all);
    auto fresh = platform::FileLock::try_lock_folder(AT_FDCWD, temp / "veltra-link-Fresh0");
    ASSERT_TRUE(fresh) << fresh.error().message();
    fs::create_directory(dir / "elsewhere");
    fs::permissions(dir / "elsewhere", fs::perms::owner_all);
    fs::create_directory_symlink(dir / "elsewhere", temp / "veltra-link-linked");

    remove_stale_private_link_folders(temp.string());
    EXPECT_FALSE(fs::exists(fs::path(*killed_socket).parent_path()));
    EXPECT_TRUE(fs::exists(*live_socket));
    EXPECT_TRUE(fs::exists(*live_socket + ".lock"));
    for (const auto& folder : folders) {
        EXPECT_EQ(fs::exists(temp / folder.name), !folder.removed) << folder.name;
    }
    EXPECT_TRUE(fs::exists(temp / "veltra-link-Fresh0"));
    EXPECT_TRUE(fs::is_symlink(temp / "veltra-link-linked"));
    EXPECT_TRUE(fs::is_directory(dir / "elsewhere"));

    live.close_input();
    const auto ended = live.wait();
    EXPECT_TRUE(ended && ended->success()) << test::describe_end(ended) << " " << live.output();
    EXPECT_FALSE(fs::exists(fs::path(*live_socket).parent_path()));
}

// A stale link folder exchanged again and again with a link to another folder of this user's
// that holds a lock-shaped file, while 2000 starts clean up: that file always stays.
TEST(LinkSocket, AStaleLinkFolderExchangedWithALinkLeadsTheCleanUpNowhereElse) {
    test::TempDir dir;
    const fs::path temp = dir / "temp";
    const fs::path other = dir / "other";
    fs::create_directories(temp);
    fs::create_directories(other);
    fs::permissions(other, fs::perms::owner_all);
    const std::string lock_name = "veltra-game-auth-" + std::string(32, 'a') + ".lock";
    std::ofstream(other / lock_name) << "x";
    const fs::path stale = temp / "veltra-link-Stale0";
    const fs::path link = temp / "veltra-link-Linked";
    fs::create_directory_symlink(other, link);
    // The stale folder again at whichever of the two names a clean-up emptied.
    const auto make_stale = [&] {
        for (const fs::path& name : {stale, link}) {
            std::error_code ignored;
            if (fs::exists(fs::symlink_status(name, ignored))) continue;
            fs::create_directory(name);
            fs::permissions(name, fs::perms::owner_all);
            std::ofstream(name / lock_name) << "x";
        }
    };
    make_stale();
    std::atomic<bool> cleaning = true;
    std::atomic<int> swaps = 0;
    std::thread swapper([&] {
        while (cleaning) swaps += ::renameat2(AT_FDCWD, stale.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE) == 0;
    });
    // The race begins once the swapper is exchanging (on a busy machine it may start late).
    const bool started = test::wait_until_started(swaps);
    int lost_at = -1;
    for (int start = 0; started && start < 2000 && lost_at < 0; ++start) {
        remove_stale_private_link_folders(temp.string());
        if (!fs::exists(other / lock_name)) lost_at = start;
        make_stale();
    }
    cleaning = false;
    swapper.join();
    EXPECT_TRUE(started) << "the swapper made no exchange within a minute";
    EXPECT_EQ(lost_at, -1) << "the other folder's file went in clean-up " << lost_at;
}

}  // namespace
}  // namespace veltra::game
