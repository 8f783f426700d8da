// The file calls where a sandbox refuses the newer system calls (openat2, renameat2 with a
// flag), and the removal of a held folder whose name another program exchanges meanwhile.

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs_ops.h"
#include "testing/child.h"
#include "testing/files.h"
#include "testing/seccomp.h"
#include "testing/temp_dir.h"

namespace veltra::platform {
namespace {
namespace fs = std::filesystem;

// A root with a file two folders down, a link to a folder outside and one to the file, and a
// folder that lets nobody in (made so by the child, which alone is bound by permissions).
void make_anchored_tree(const fs::path& dir) {
    fs::create_directories(dir / "root/a/b");
    fs::create_directories(dir / "root/locked");
    fs::create_directories(dir / "outside");
    test::write_file(dir / "root/a/b/file", "inside");
    test::write_file(dir / "root/locked/file", "locked");
    test::write_file(dir / "outside/file", "outside");
    fs::create_directory_symlink(dir / "outside", dir / "root/a/linked");
    fs::create_symlink(dir / "root/a/b/file", dir / "root/a/b/file-link");
}

// The anchored roads below <dir>/root (`make_anchored_tree`) with every openat2 of this process
// answered by the errno <refusal> (0: no filter). Exit code 0 when every check held, 77 when the
// filter is refused, else the number of the failed check.
const test::ChildRole anchored_opens("anchored-opens-with-openat2-refused", [](const std::vector<std::string>& args) {
    const fs::path dir = args.at(0);
    const fs::path root = dir / "root";
    const auto refusal = static_cast<unsigned>(test::role_number(args.at(1)));
    const bool bound = test::bind_by_permissions();
    if (refusal != 0 && !test::install_seccomp_filter({
                            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
                            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | refusal),
                            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
                        })) {
        return 77;
    }
    const auto say = [](const char* what, const std::error_code& error) {
        std::fprintf(stderr, "%s: %s\n", what, error.message().c_str());
    };
    // First a folder's own refusal, which walks too and is no reason to give openat2 up.
    if (bound && ::chmod((root / "locked").c_str(), 0) == 0) {
        auto locked = open_beneath(root, "locked/file", O_RDONLY);
        if (locked || locked.error() != std::errc::permission_denied) return 1;
        if (::chmod((root / "locked").c_str(), 0700) != 0) return 2;
    }
    if (auto opened = open_beneath(root, "a/b/file", O_RDONLY); !opened) return say("open", opened.error()), 3;
    if (auto created = open_beneath(root, "a/b/new", O_WRONLY | O_CREAT | O_EXCL, 0600); !created) {
        return say("create", created.error()), 4;
    }
    if (!fs::is_regular_file(root / "a/b/new")) return 5;
    if (auto made = create_folders_beneath(root, "a/c/d"); !made) return say("folders", made.error()), 6;
    if (!fs::is_directory(root / "a/c/d")) return 7;
    auto root_fd = open_folder(root);
    if (!root_fd) return 8;
    if (auto folder = open_folder_beneath(root_fd->get(), "a/b", false); !folder) return say("folder", folder.error()), 9;
    if (auto folder = open_folder_beneath(root_fd->get(), "a/e/f", true); !folder || !fs::is_directory(root / "a/e/f")) {
        return 10;
    }
    // Every link and escape is still refused.
    for (const char* relative : {"a/linked/file", "a/b/file-link", "../outside/file"}) {
        auto refused = open_beneath(root, relative, O_RDONLY);
        if (refused || !is_link_refused(refused.error())) return std::fprintf(stderr, "%s\n", relative), 11;
    }
    for (const char* relative : {"a/linked", "a/linked/deeper"}) {
        auto refused = open_folder_beneath(root_fd->get(), relative, true);
        if (refused || !is_link_refused(refused.error())) return std::fprintf(stderr, "%s\n", relative), 12;
    }
    if (auto refused = create_folders_beneath(root, "a/linked/deeper"); refused || !is_link_refused(refused.error())) {
        return 13;
    }
    if (fs::exists(dir / "outside/deeper")) return 14;
    if (auto missing = open_beneath(root, "a/missing", O_RDONLY); missing || !is_not_found(missing.error())) return 15;
    // A refusal of openat2 itself is remembered; a path's never.
    if (detail::openat2_refused_for_good() != (refusal != 0)) return 16;
    return 0;
});

// Wherever a sandbox refuses openat2, and whatever it answers, the anchored roads walk folder by
// folder and still refuse every link.
TEST(AnchoredOpens, WalkWhereOpenat2IsRefusedAndStillRefuseLinks) {
    const struct {
        const char* name;
        int refusal;
    } cases[] = {
        {"no filter", 0}, {"ENOSYS", ENOSYS}, {"EPERM", EPERM},
        {"EACCES", EACCES}, {"EINVAL", EINVAL}, {"E2BIG", E2BIG},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const test::TempDir dir;
        make_anchored_tree(dir.path());
        test::TestChild child("anchored-opens-with-openat2-refused", {dir.path(), std::to_string(c.refusal)});
        const auto ended = child.wait();
        std::error_code ignored;
        fs::permissions(dir / "root/locked", fs::perms::owner_all, ignored);
        ASSERT_TRUE(ended && !ended->signalled) << test::describe_end(ended) << " " << child.output();
        if (ended->code == 77) GTEST_SKIP() << "seccomp filters are not available here";
        EXPECT_EQ(ended->code, 0) << child.output();
    }
}

// Renames below <dir> with every renameat2 of this process that carries a flag answered by the
// errno <refusal>. Exit code 0 when every check held, 77 when the filter is refused, else the
// number of the failed check.
const test::ChildRole renames("renames-with-renameat2-refused", [](const std::vector<std::string>& args) {
    const fs::path dir = args.at(0);
    const auto refusal = static_cast<unsigned>(test::role_number(args.at(1)));
    if (!test::install_seccomp_filter({
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_renameat2, 0, 3),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[4])),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 1, 0),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | refusal),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        })) {
        return 77;
    }
    test::write_file(dir / "a", "a");
    test::write_file(dir / "b", "b");
    if (auto moved = rename_no_replace(dir / "a", dir / "c"); !moved) {
        return std::fprintf(stderr, "rename: %s\n", moved.error().message().c_str()), 1;
    }
    if (fs::exists(dir / "a") || test::read_file(dir / "c") != "a") return 2;
    if (auto refused = rename_no_replace(dir / "c", dir / "b"); refused || refused.error() != std::errc::file_exists) {
        return 3;
    }
    if (test::read_file(dir / "b") != "b" || test::read_file(dir / "c") != "a") return 4;
    // A folder has no older way: it stays where it is, and so does a held one to be removed.
    fs::create_directory(dir / "folder");
    if (rename_no_replace(dir / "folder", dir / "moved")) return 5;
    UniqueFd held(::open((dir / "folder").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    auto parent = open_folder(dir);
    if (!parent || remove_held_folder_at(parent->get(), "folder", held.get())) return 6;
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    if (names != std::vector<std::string>{"b", "c", "folder"}) return 7;
    return 0;
});

// Where renameat2 refuses its flag, a file is still renamed without replacing (a hard link and
// an unlink), whatever the refusal says.
TEST(RefusedRenames, AFileIsRenamedWithoutReplacingAndAFolderStays) {
    const struct {
        const char* name;
        int refusal;
    } cases[] = {{"ENOSYS", ENOSYS}, {"EINVAL", EINVAL}, {"EPERM", EPERM}, {"EACCES", EACCES}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const test::TempDir dir;
        test::TestChild child("renames-with-renameat2-refused", {dir.path(), std::to_string(c.refusal)});
        const auto ended = child.wait();
        ASSERT_TRUE(ended && !ended->signalled) << test::describe_end(ended) << " " << child.output();
        if (ended->code == 77) GTEST_SKIP() << "seccomp filters are not available here";
        EXPECT_EQ(ended->code, 0) << child.output();
    }
}

class HeldFolder : public ::testing::Test {
protected:
    [[nodiscard]] static UniqueFd open_held(const fs::path& folder) {
        return UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    // The names in the folder, sorted.
    [[nodiscard]] std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(dir_.path())) found.push_back(entry.path().filename());
        std::sort(found.begin(), found.end());
        return found;
    }
    test::TempDir dir_;
};

// Only the held folder goes, and only empty; whatever else is there stays at its name, and
// nothing is left under another name.
TEST_F(HeldFolder, RemovesOnlyTheHeldFolderWhenEmpty) {
    auto parent = open_folder(dir_.path());
    ASSERT_TRUE(parent.has_value());

    fs::create_directory(dir_ / "held");
    UniqueFd held = open_held(dir_ / "held");
    ASSERT_TRUE(held.valid());
    ASSERT_TRUE(remove_held_folder_at(parent->get(), "held", held.get()).has_value());
    EXPECT_TRUE(names().empty());
    // Gone already: nothing to do.
    EXPECT_TRUE(remove_held_folder_at(parent->get(), "held", held.get()).has_value());

    fs::create_directory(dir_ / "full");
    test::write_file(dir_ / "full/kept", "kept");
    UniqueFd full = open_held(dir_ / "full");
    auto not_empty = remove_held_folder_at(parent->get(), "full", full.get());
    ASSERT_FALSE(not_empty.has_value());
    EXPECT_EQ(not_empty.error(), std::errc::directory_not_empty);
    EXPECT_EQ(names(), std::vector<std::string>{"full"});
    EXPECT_EQ(test::read_file(dir_ / "full/kept"), "kept");

    // Another folder, a link to the held one, a file: each stays.
    fs::create_directory(dir_ / "mine");
    UniqueFd mine = open_held(dir_ / "mine");
    fs::rename(dir_ / "mine", dir_ / "moved");
    fs::create_directory(dir_ / "mine");
    fs::create_directory_symlink(dir_ / "moved", dir_ / "link");
    test::write_file(dir_ / "file", "");
    for (const char* name : {"mine", "link", "file"}) {
        EXPECT_TRUE(remove_held_folder_at(parent->get(), name, mine.get()).has_value()) << name;
    }
    EXPECT_EQ(names(), (std::vector<std::string>{"file", "full", "link", "mine", "moved"}));
}

// Another program exchanging the held folder's name with an empty folder of its own, over and
// over: the removal never takes the folder exchanged in.
TEST_F(HeldFolder, AFolderExchangedInByNameIsNeverRemoved) {
    const fs::path held_name = dir_ / "held";
    const fs::path other_name = dir_ / "other";
    auto parent = open_folder(dir_.path());
    ASSERT_TRUE(parent.has_value());
    fs::create_directory(held_name);
    fs::create_directory(other_name);
    // The folder held and the other one, each whichever name it has now.
    UniqueFd held = open_held(held_name);
    UniqueFd other(::open(other_name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(held.valid() && other.valid());
    const auto links = [](const UniqueFd& folder) {
        struct stat status {};
        return ::fstat(folder.get(), &status) == 0 ? status.st_nlink : 0;
    };
    std::atomic<bool> racing{true};
    std::atomic<int> swaps{0};
    std::thread exchanger([&] {
        while (racing) {
            if (test::exchange_names(held_name, other_name)) ++swaps;
        }
    });
    // Ended and joined however the rounds end, a failed assertion among them included.
    const struct Stop {
        std::atomic<bool>& racing;
        std::thread& exchanger;
        ~Stop() {
            racing = false;
            exchanger.join();
        }
    } stop{racing, exchanger};
    const bool started = test::wait_until_started(swaps);
    constexpr int kRounds = 20000;
    int removed_held = 0;
    int removed_other = 0;
    int round = 0;
    for (; started && round < kRounds; ++round) {
        (void)remove_held_folder_at(parent->get(), "held", held.get());
        if (links(other) == 0) {
            ++removed_other;
            break;
        }
        if (links(held) != 0) continue;
        ++removed_held;
        // A new folder to hold, at whichever name is free: while one name is free no exchange
        // succeeds, and once both are taken it may have been exchanged already, so it is the
        // new one only when it is not the other.
        const fs::path& free_name = fs::exists(held_name) ? other_name : held_name;
        fs::create_directory(free_name);
        struct stat other_status {};
        ASSERT_EQ(::fstat(other.get(), &other_status), 0);
        for (int attempt = 0; attempt < 1000 && (!held.valid() || links(held) == 0); ++attempt) {
            for (const fs::path* name : {&free_name, free_name == held_name ? &other_name : &held_name}) {
                UniqueFd opened = open_held(*name);
                struct stat status {};
                if (opened.valid() && ::fstat(opened.get(), &status) == 0 && status.st_ino != other_status.st_ino) {
                    held = std::move(opened);
                    break;
                }
            }
        }
        ASSERT_NE(links(held), 0u);
    }
    ASSERT_TRUE(started) << "the exchanging thread never exchanged";
    EXPECT_EQ(removed_other, 0) << "in round " << round << ", after " << swaps.load() << " exchanges";
    EXPECT_GT(removed_held, 0);
    // Every folder moved aside came back or went: only the two names are left (an exchange
    // still under way keeps them both).
    EXPECT_EQ(names(), (std::vector<std::string>{"held", "other"}));
}

}  // namespace
}  // namespace veltra::platform
