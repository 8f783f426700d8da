#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "platform/data_folders.h"
#include "platform/file_lock.h"
#include "platform/fs_ops.h"
#include "testing/child.h"

namespace veltra::platform {
namespace {
namespace fs = std::filesystem;

// Sets or clears environment variables for one test and restores them afterwards.
class ScopedEnv {
public:
    void set(const char* name, const char* value) {
        if (!saved_.contains(name)) {
            const char* old = std::getenv(name);
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnv() {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

class Platform : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "veltra-platform-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    fs::path dir_;
};

TEST(DataFolders, WindowsVariablesFirstThenXdgThenHome) {
    ScopedEnv env;
    env.set("APPDATA", "/win/roaming");
    env.set("LOCALAPPDATA", "/win/local");
    env.set("USERPROFILE", "/win/home");
    env.set("XDG_CONFIG_HOME", "/xdg/config");
    env.set("XDG_DATA_HOME", "/xdg/data");
    env.set("HOME", "/home/player");
    EXPECT_EQ(roaming_data_dir(), fs::path("/win/roaming"));
    EXPECT_EQ(local_data_dir(), fs::path("/win/local"));
    EXPECT_EQ(home_dir(), fs::path("/win/home"));

    env.set("APPDATA", nullptr);
    env.set("LOCALAPPDATA", "");
    env.set("USERPROFILE", nullptr);
    EXPECT_EQ(roaming_data_dir(), fs::path("/xdg/config"));
    EXPECT_EQ(local_data_dir(), fs::path("/xdg/data"));
    EXPECT_EQ(home_dir(), fs::path("/home/player"));

    env.set("XDG_CONFIG_HOME", nullptr);
    env.set("XDG_DATA_HOME", "relative/ignored");
    EXPECT_EQ(roaming_data_dir(), fs::path("/home/player/.config"));
    EXPECT_EQ(local_data_dir(), fs::path("/home/player/.local/share"));

    env.set("HOME", nullptr);
    EXPECT_EQ(roaming_data_dir(), std::nullopt);
    EXPECT_TRUE(home_dir().has_value());  // from the password database
}

// Another process trying the lock at <path>: exit code 0 when it finds it busy.
const test::ChildRole lock_prober("try-file-lock", [](const std::vector<std::string>& args) {
    auto lock = FileLock::try_acquire(args.at(0));
    return !lock && is_lock_busy(lock.error()) ? 0 : 1;
});

TEST_F(Platform, FileLockIsExclusiveAcrossDescriptorsAndProcesses) {
    const fs::path path = dir_ / "launcher.lock";
    auto held = FileLock::try_acquire(path);
    ASSERT_TRUE(held.has_value()) << held.error().message();
    EXPECT_GE(::fcntl(held->fd(), F_GETFD) & FD_CLOEXEC, 1);

    auto second = FileLock::try_acquire(path);
    ASSERT_FALSE(second.has_value());
    EXPECT_TRUE(is_lock_busy(second.error()));

    test::TestChild prober("try-file-lock", {path});
    ASSERT_TRUE(prober.started()) << prober.output();
    const auto probed = prober.wait();
    EXPECT_TRUE(probed && probed->success()) << test::describe_end(probed);

    held->release();
    EXPECT_TRUE(FileLock::try_acquire(path).has_value());

    auto failed = FileLock::try_acquire(dir_ / "missing/launcher.lock");
    ASSERT_FALSE(failed.has_value());
    EXPECT_FALSE(is_lock_busy(failed.error()));
}

// What may stand where a lock file is opened: a file, a folder, a FIFO, a link to the file
// and a link to nothing ("target" does not exist).
void make_lock_entries(const fs::path& dir) {
    std::ofstream(dir / "file") << "x";
    fs::create_directory(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_symlink(dir / "file", dir / "link");
    fs::create_symlink(dir / "target", dir / "dangling");
}

TEST_F(Platform, FileLockOnAnExistingFileNeitherCreatesNorFollows) {
    make_lock_entries(dir_);
    struct Case {
        const char* name;
        int error;  // 0: taken
    };
    for (const Case& c : {Case{"file", 0}, Case{"missing", ENOENT}, Case{"link", ELOOP},
                          Case{"dangling", ELOOP}, Case{"folder", EISDIR}, Case{"fifo", EINVAL}}) {
        SCOPED_TRACE(c.name);
        auto lock = FileLock::try_acquire_existing(dir_ / c.name);
        if (c.error == 0) {
            ASSERT_TRUE(lock.has_value()) << lock.error().message();
            EXPECT_TRUE(is_lock_busy(FileLock::try_acquire_existing(dir_ / c.name).error()));
            continue;
        }
        ASSERT_FALSE(lock.has_value());
        EXPECT_EQ(lock.error().value(), c.error) << lock.error().message();
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "missing")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "target")));
    // The link was not followed to lock its target.
    EXPECT_TRUE(FileLock::try_acquire_existing(dir_ / "file").has_value());
}

// The lock that makes its file never follows a link at its name, so a link slipped in after a
// caller looked neither locks nor makes a file where it points; nor does it lock a FIFO.
TEST_F(Platform, FileLockThatCreatesItsFileNeverFollowsALink) {
    make_lock_entries(dir_);
    struct Case {
        const char* name;
        int error;  // 0: taken
    };
    for (const Case& c : {Case{"missing", 0}, Case{"link", ELOOP}, Case{"dangling", ELOOP}, Case{"folder", EISDIR},
                          Case{"fifo", EINVAL}}) {
        SCOPED_TRACE(c.name);
        auto lock = FileLock::try_acquire(dir_ / c.name);
        if (c.error == 0) {
            ASSERT_TRUE(lock.has_value()) << lock.error().message();
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir_ / c.name)));
            continue;
        }
        ASSERT_FALSE(lock.has_value());
        EXPECT_EQ(lock.error().value(), c.error) << lock.error().message();
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "target")));
    // The link was not followed to lock its target.
    EXPECT_TRUE(FileLock::try_acquire(dir_ / "file").has_value());
}

// A forked child that holds every descriptor of the test until it is let go, as a child
// forked to run a program holds them until its exec. It makes only system calls, so it is
// forked bare.
class WaitingChild {
public:
    WaitingChild() {
        int go[2];
        if (::pipe(go) != 0) return;
        pid_ = test::fork_tied_child();
        if (pid_ == 0) {
            ::close(go[1]);
            char byte = 0;
            ::_exit(::read(go[0], &byte, 1) >= 0 ? 0 : 1);
        }
        ::close(go[0]);
        go_ = go[1];
    }
    ~WaitingChild() { (void)let_go(); }
    WaitingChild(const WaitingChild&) = delete;
    WaitingChild& operator=(const WaitingChild&) = delete;

    [[nodiscard]] bool started() const { return pid_ > 0 && go_ >= 0; }

    /// Lets the child end and waits for it; true when it ended cleanly.
    bool let_go() {
        if (pid_ <= 0) return false;
        ::close(go_);
        int status = 0;
        const bool ended = ::waitpid(pid_, &status, 0) == pid_;
        pid_ = -1;
        return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    pid_t pid_ = -1;
    int go_ = -1;
};

TEST_F(Platform, FileLockEndsWithItsHolderThoughAForkedChildSharesTheFile) {
    const fs::path path = dir_ / "operation.lock";
    auto held = FileLock::try_acquire(path);
    ASSERT_TRUE(held.has_value()) << held.error().message();
    WaitingChild child;
    ASSERT_TRUE(child.started());

    held->release();
    auto again = FileLock::try_acquire(path);
    auto other = FileLock::try_acquire(dir_ / "other.lock");
    EXPECT_TRUE(child.let_go());
    ASSERT_TRUE(again.has_value()) << "the lock outlived its holder in the forked child";

    // A lock given up by assignment ends as well.
    ASSERT_TRUE(other.has_value()) << other.error().message();
    *again = std::move(*other);
    EXPECT_TRUE(FileLock::try_acquire(path).has_value()) << "a lock replaced by assignment stayed held";
}

TEST_F(Platform, FileLockSharedWithAChildLastsWhileTheChildKeepsIt) {
    const fs::path path = dir_ / "launcher.lock";
    auto held = FileLock::try_acquire(path);
    ASSERT_TRUE(held.has_value()) << held.error().message();
    (void)held->share_with_child();
    WaitingChild child;
    ASSERT_TRUE(child.started());

    FileLock moved = std::move(*held);
    moved.release();
    auto while_kept = FileLock::try_acquire(path);
    EXPECT_TRUE(child.let_go());
    ASSERT_FALSE(while_kept.has_value()) << "the child's lock ended with the parent's descriptor";
    EXPECT_TRUE(is_lock_busy(while_kept.error()));
    EXPECT_TRUE(FileLock::try_acquire(path).has_value());
}

TEST_F(Platform, RenameNoReplaceAndReplace) {
    std::ofstream(dir_ / "a") << "a";
    std::ofstream(dir_ / "b") << "b";
    auto refused = rename_no_replace(dir_ / "a", dir_ / "b");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), std::errc::file_exists);
    ASSERT_TRUE(rename_no_replace(dir_ / "a", dir_ / "c").has_value());
    ASSERT_TRUE(replace_file(dir_ / "c", dir_ / "b").has_value());
    EXPECT_FALSE(fs::exists(dir_ / "c"));
    std::ifstream in(dir_ / "b");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "a");
}

TEST_F(Platform, ExclusiveCreateAndLinkRefusingOpen) {
    auto created = create_exclusive(dir_ / "new");
    ASSERT_TRUE(created.has_value());
    ASSERT_TRUE(write_all(created->get(), "hello").has_value());
    ASSERT_TRUE(sync_file(created->get()).has_value());
    ASSERT_TRUE(sync_directory(dir_).has_value());
    EXPECT_EQ(create_exclusive(dir_ / "new").error(), std::errc::file_exists);

    fs::create_symlink(dir_ / "new", dir_ / "link");
    fs::create_symlink(dir_ / "nowhere", dir_ / "dangling");
    EXPECT_EQ(create_exclusive(dir_ / "dangling").error(), std::errc::file_exists);
    EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
    auto refused = open_no_follow(dir_ / "link", O_RDONLY);
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(is_link_refused(refused.error()));
    auto opened = open_no_follow(dir_ / "new", O_RDONLY);
    ASSERT_TRUE(opened.has_value());
    auto status = open_file_status(opened->get());
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->size, 5u);
    EXPECT_EQ(status->link_count, 1u);
    fs::create_hard_link(dir_ / "new", dir_ / "hard");
    EXPECT_EQ(open_file_status(opened->get())->link_count, 2u);

    auto link = entry_status_no_follow(dir_ / "link");
    ASSERT_TRUE(link.has_value() && link->has_value());
    EXPECT_TRUE((*link)->is_link);
    auto missing = entry_status_no_follow(dir_ / "new/below");
    ASSERT_TRUE(missing.has_value());
    EXPECT_FALSE(missing->has_value());
}

TEST_F(Platform, OpenBeneathRefusesEveryLinkAndEscape) {
    fs::create_directories(dir_ / "root/a/b");
    fs::create_directories(dir_ / "outside");
    std::ofstream(dir_ / "root/a/b/file") << "inside";
    std::ofstream(dir_ / "outside/file") << "outside";
    fs::create_directory_symlink(dir_ / "outside", dir_ / "root/a/linked");
    fs::create_symlink(dir_ / "root/a/b/file", dir_ / "root/a/b/file-link");
    fs::create_directory_symlink(dir_ / "root", dir_ / "root-link");

    const auto by_steps = [&](const fs::path& root, const fs::path& relative, int flags,
                              mode_t mode = 0666) {
        auto root_fd = open_no_follow(root, O_PATH | O_DIRECTORY);
        EXPECT_TRUE(root_fd.has_value());
        return detail::open_beneath_by_steps(root_fd->get(), relative, flags, mode);
    };
    ASSERT_TRUE(by_steps(dir_ / "root", "a/b/file", O_RDONLY).has_value());
    ASSERT_TRUE(by_steps(dir_ / "root", "a/b/other", O_WRONLY | O_CREAT | O_EXCL).has_value());

    auto opened = open_beneath(dir_ / "root", "a/b/file", O_RDONLY);
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    auto created = open_beneath(dir_ / "root", "a/b/new", O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_TRUE(created.has_value()) << created.error().message();
    EXPECT_TRUE(fs::is_regular_file(dir_ / "root/a/b/new"));
    // The root itself may be reached through a link.
    EXPECT_TRUE(open_beneath(dir_ / "root-link", "a/b/file", O_RDONLY).has_value());

    for (const char* relative : {"a/linked/file", "a/b/file-link", "../outside/file",
                                 "a/../../outside/file", "/etc/hostname"}) {
        auto refused = open_beneath(dir_ / "root", relative, O_RDONLY);
        ASSERT_FALSE(refused.has_value()) << relative;
        EXPECT_TRUE(is_link_refused(refused.error()))
            << relative << ": " << refused.error().message();
        if (relative[0] != '/') {
            auto stepped = by_steps(dir_ / "root", relative, O_RDONLY);
            ASSERT_FALSE(stepped.has_value()) << relative;
            EXPECT_TRUE(is_link_refused(stepped.error())) << relative;
        }
    }
    EXPECT_TRUE(is_not_found(open_beneath(dir_ / "root", "a/missing", O_RDONLY).error()));

    // A folder reached the same way and held open: missing folders are made only when asked.
    auto root_fd = open_folder(dir_ / "root");
    ASSERT_TRUE(root_fd.has_value()) << root_fd.error().message();
    for (const char* relative : {"a/linked", "a/linked/deeper", "../outside"}) {
        auto refused = open_folder_beneath(root_fd->get(), relative, true);
        ASSERT_FALSE(refused.has_value()) << relative;
        EXPECT_TRUE(is_link_refused(refused.error())) << relative;
    }
    EXPECT_FALSE(fs::exists(dir_ / "outside/deeper"));
    EXPECT_EQ(open_folder_beneath(root_fd->get(), "a/b/file/c", true).error(),
              std::errc::not_a_directory);
    EXPECT_EQ(open_folder_beneath(root_fd->get(), "a/c/d", false).error(),
              std::errc::no_such_file_or_directory);
    EXPECT_TRUE(open_folder_beneath(root_fd->get(), "a/c/d", true).has_value());
    EXPECT_TRUE(fs::is_directory(dir_ / "root/a/c/d"));
}

// An open folder names the place it holds: reached through a link, moved, or its old name taken
// by a link, the path is where it stands now, and its status tells it from another folder.
TEST_F(Platform, AnOpenFolderKnowsWhereItIsAndWhichItIs) {
    fs::create_directories(dir_ / "real/held");
    fs::create_directories(dir_ / "other");
    fs::create_directory_symlink(dir_ / "real", dir_ / "linked");
    auto held = open_folder(dir_ / "linked/held");
    ASSERT_TRUE(held.has_value()) << held.error().message();
    const fs::path real = fs::canonical(dir_) / "real/held";
    EXPECT_EQ(path_of_open(held->get()).value_or(""), real);
    fs::rename(dir_ / "real", dir_ / "moved");
    fs::create_directory_symlink(dir_ / "other", dir_ / "real");
    EXPECT_EQ(path_of_open(held->get()).value_or(""), fs::canonical(dir_) / "moved/held");

    auto again = open_folder(dir_ / "moved/held");
    auto other = open_folder(dir_ / "other");
    ASSERT_TRUE(again && other);
    const auto status = [](int fd) { return open_file_status(fd).value(); };
    EXPECT_TRUE(same_entry(status(held->get()), status(again->get())));
    EXPECT_FALSE(same_entry(status(held->get()), status(other->get())));

    fs::remove(dir_ / "moved/held");
    EXPECT_EQ(path_of_open(held->get()).error(), std::errc::no_such_file_or_directory);
}

TEST_F(Platform, DiskFullAndFreeSpace) {
    EXPECT_TRUE(is_disk_full(std::error_code(ENOSPC, std::system_category())));
    EXPECT_TRUE(is_disk_full(std::error_code(EDQUOT, std::generic_category())));
    EXPECT_FALSE(is_disk_full(std::error_code(EIO, std::system_category())));
    EXPECT_FALSE(is_disk_full(std::make_error_code(std::io_errc::stream)));
    auto space = available_space(dir_);
    ASSERT_TRUE(space.has_value());
    EXPECT_GT(*space, 0u);
    EXPECT_FALSE(available_space(dir_ / "missing").has_value());
}

}  // namespace
}  // namespace veltra::platform
