#include "game/files/files.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <limits>
#include <optional>
#include <sstream>
#include <thread>

#include "game/errors.h"
#include "game/files/paths.h"
#include "game/files/root_anchor.h"
#include "testing/child.h"
#include "testing/files.h"
#include "testing/seccomp.h"
#include "testing/temp_dir.h"

namespace veltra::game {
namespace {

using veltra::test::read_file;
using veltra::test::write_file;
namespace fs = std::filesystem;

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class GameFiles : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(temp_.path().empty()); }
    test::TempDir temp_;
    CancelSignal cancel_;
};

TEST_F(GameFiles, RandomIdIsSixteenLowerCaseDigits) {
    auto id = random_id();
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(id->size(), 16u);
    EXPECT_EQ(id->find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST_F(GameFiles, WriteAtomicCreatesFoldersAndReplaces) {
    const fs::path target = temp_ / "a/b/settings.json";
    ASSERT_TRUE(write_file_atomic(target, "first").has_value());
    EXPECT_EQ(read_file(target), "first");
    ASSERT_TRUE(write_file_atomic(target, "second, longer").has_value());
    EXPECT_EQ(read_file(target), "second, longer");
    ASSERT_TRUE(write_file_atomic(target, "").has_value());
    EXPECT_EQ(read_file(target), "");
    EXPECT_EQ(names_in(temp_ / "a/b"), std::vector<std::string>{"settings.json"});
}

TEST_F(GameFiles, WriteAtomicWithoutParentCreatesNothing) {
    for (const fs::path& target : {fs::path("/"), fs::path(""), fs::path("//")}) {
        auto written = write_file_atomic(target, "x");
        ASSERT_FALSE(written.has_value()) << target;
        EXPECT_EQ(written.error(),
                  (GameError{GameErrorKind::Invalid, "У файла нет родительской папки."}));
    }
    EXPECT_TRUE(fs::is_empty(temp_.path()));
}

// A name ending in a separator has a parent folder; the system refuses a file by that name.
TEST_F(GameFiles, WriteAtomicToANameEndingInASeparatorIsTheSystemsRefusal) {
    fs::create_directory(temp_ / "dir");
    for (const fs::path& target : {temp_ / "dir/", temp_ / "file/", temp_ / "new/deeper/"}) {
        auto written = write_file_atomic(target, "x");
        ASSERT_FALSE(written.has_value()) << target;
        EXPECT_EQ(written.error().kind, GameErrorKind::Io) << target;
        EXPECT_TRUE(written.error().message.starts_with("Ошибка файлов: ")) << written.error().message;
    }
    EXPECT_EQ(names_in(temp_.path()), (std::vector<std::string>{"dir", "new"}));
    EXPECT_TRUE(fs::is_empty(temp_ / "dir"));
    EXPECT_TRUE(fs::is_empty(temp_ / "new"));
}

TEST_F(GameFiles, FailedWriteLeavesTheOldFileAndNoTemporary) {
    // A folder in the target's place cannot be replaced by a file.
    fs::create_directories(temp_ / "target/inner");
    auto written = write_file_atomic(temp_ / "target", "x");
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().kind, GameErrorKind::Io);
    EXPECT_TRUE(written.error().message.starts_with("Ошибка файлов: "));
    EXPECT_EQ(names_in(temp_.path()), std::vector<std::string>{"target"});
}

// A state file's new content, large enough that its writer can be caught mid-write.
std::string big_state() { return std::string(48 * 1024 * 1024, 'n'); }

// A writer of the big state into <target>.
const test::ChildRole big_state_writer("write-big-state", [](const std::vector<std::string>& args) {
    return write_file_atomic(args.at(0), big_state()) ? 0 : 1;
});

// A writer killed at any moment leaves the old file or the new one, never a mix.
TEST_F(GameFiles, WriterKilledMidWriteLeavesOldOrNewFile) {
    const fs::path target = temp_ / "state.json";
    const std::string old_content = "old content";
    const std::string new_content = big_state();
    write_file(target, old_content);

    bool killed_during_write = false;
    for (int round = 0; round < 10 && !killed_during_write; ++round) {
        test::TestChild writer("write-big-state", {target});
        ASSERT_TRUE(writer.started()) << writer.output();
        // Kill the child once its temporary file holds bytes: while it is being written or
        // flushed, before the rename.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            bool partial = false;
            for (const auto& entry : fs::directory_iterator(temp_.path())) {
                const std::string name = entry.path().filename().string();
                std::error_code ignored;
                const auto size = fs::file_size(entry.path(), ignored);
                if (temporary_file_base(name) == "state.json" && size > 0) {
                    partial = true;
                }
            }
            if (partial) {
                killed_during_write = true;
                break;
            }
            if (writer.wait(std::chrono::milliseconds(0))) break;
            std::this_thread::yield();
        }
        writer.kill();
        const std::string content = read_file(target);
        EXPECT_TRUE(content == old_content || content == new_content)
            << "a file of " << content.size() << " bytes";
        write_file(target, old_content);
        for (const auto& entry : fs::directory_iterator(temp_.path())) {
            if (entry.path() != target) fs::remove(entry.path());
        }
    }
    EXPECT_TRUE(killed_during_write) << "the writer was never caught mid-write";
}

// Fills a 1 MiB volume at <folder>. Exit code 0 when every check held, 77 when namespaces are
// unavailable, else the number of the failed check.
const test::ChildRole full_disk_writer("fill-tiny-volume", [](const std::vector<std::string>& args) {
    const fs::path volume = args.at(0);
    if (!test::mount_private_volume(volume, "1m")) return 77;
    if (!write_file_atomic(volume / "small", "kept").has_value()) return 10;
    auto written = write_file_atomic(volume / "small", std::string(2 * 1024 * 1024, 'x'));
    if (written.has_value() || written.error().kind != GameErrorKind::NoSpace) return 11;
    if (!written.error().message.starts_with("Ошибка файлов: ")) return 12;
    if (read_file(volume / "small") != "kept") return 13;
    if (names_in(volume) != std::vector<std::string>{"small"}) return 14;
    auto space = ensure_free_space(volume / "below", 0);
    if (space.has_value() || space.error() != insufficient_space_error(0)) return 15;
    return 0;
});

TEST_F(GameFiles, FullDiskIsNoSpaceAndLeavesNoTemporary) {
    const fs::path volume = temp_ / "volume";
    fs::create_directory(volume);
    test::TestChild writer("fill-tiny-volume", {volume});
    const auto ended = writer.wait();
    ASSERT_TRUE(ended && !ended->signalled) << test::describe_end(ended) << " " << writer.output();
    if (ended->code == 77) GTEST_SKIP() << "user namespaces are not available here";
    EXPECT_EQ(ended->code, 0);
}

// The length of the one write the filter below answers: none the sanitizers or the standard
// streams make.
constexpr std::size_t kRefusedWriteBytes = 4099;

// Makes every write of `kRefusedWriteBytes` bytes on this thread accept none (the system's
// "success" with 0); false when the filter is refused.
bool make_writes_accept_nothing() {
    return test::install_seccomp_filter({
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_write, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kRefusedWriteBytes, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    });
}

// Writes a state file into <folder> while every write accepts no bytes. Exit code 0 when every
// check held, 77 when the filter is refused, else the number of the failed check.
const test::ChildRole zero_writer("write-accepting-nothing", [](const std::vector<std::string>& args) {
    const fs::path folder = args.at(0);
    if (!make_writes_accept_nothing()) return 77;
    auto written = write_file_atomic(folder / "state.json", std::string(kRefusedWriteBytes, 'x'));
    if (written.has_value()) return 10;
    if (written.error() != GameError{GameErrorKind::Io, "Ошибка файлов: failed to write whole buffer"}) {
        std::fprintf(stderr, "%s\n", written.error().message.c_str());
        return 11;
    }
    if (!fs::is_empty(folder)) return 12;
    return 0;
});

// A write that accepts no bytes ends the writing as an I/O error instead of repeating for ever.
TEST_F(GameFiles, WriteAcceptingNoBytesIsAnError) {
    test::TestChild writer("write-accepting-nothing", {temp_.path()});
    const auto ended = writer.wait(std::chrono::seconds(20));
    ASSERT_TRUE(ended && !ended->signalled) << test::describe_end(ended) << " " << writer.output();
    if (ended->code == 77) GTEST_SKIP() << "seccomp filters are not available here";
    EXPECT_EQ(ended->code, 0);
}

TEST_F(GameFiles, FreeSpaceMessageCountsWholeMebibytesRoundedUp) {
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0"},
        {1, "1"},
        {1048576, "1"},
        {1048577, "2"},
        {std::numeric_limits<std::uint64_t>::max(), "17592186044416"}};
    for (auto [bytes, number] : cases) {
        EXPECT_EQ(insufficient_space_error(bytes),
                  (GameError{GameErrorKind::NoSpace,
                             std::string("Недостаточно свободного места. Требуется ещё не менее ") +
                                 number + " МБ."}));
    }
}

TEST_F(GameFiles, FreeSpaceChecksTheNearestExistingFolder) {
    const std::uint64_t too_much = std::numeric_limits<std::uint64_t>::max() - 1;
    // A relative path whose first name is nowhere in the current folder (the test folder's
    // own unique name): its walk runs out of parents there.
    const fs::path unknown = temp_.path().filename() / "not/yet/there";
    ASSERT_TRUE(unknown.is_relative());
    struct Case {
        fs::path path;
        std::uint64_t bytes;
        std::optional<GameError> error;
    };
    const Case cases[] = {
        {temp_ / "not/yet/there", 0, std::nullopt},
        {temp_ / "not/yet/there", too_much, insufficient_space_error(too_much)},
        {unknown, 0, GameError{GameErrorKind::Invalid, "Диск установки не найден."}},
        {unknown.string() + "/", 0, GameError{GameErrorKind::Invalid, "Диск установки не найден."}},
        {"", 0, GameError{GameErrorKind::Invalid, "Диск установки не найден."}},
        {fs::path(".") / unknown, 0, std::nullopt},
        {fs::path(".") / unknown, too_much, insufficient_space_error(too_much)},
    };
    for (const auto& c : cases) {
        auto space = ensure_free_space(c.path, c.bytes);
        if (c.error) {
            ASSERT_FALSE(space.has_value()) << c.path;
            EXPECT_EQ(space.error(), *c.error) << c.path;
        } else {
            EXPECT_TRUE(space.has_value()) << c.path << ": " << space.error().message;
        }
    }
    EXPECT_TRUE(fs::is_empty(temp_.path()));
}

TEST_F(GameFiles, ListsFilesSortedAndRefusesLinks) {
    auto empty = list_files_recursive(temp_ / "missing", cancel_);
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());

    fs::create_directories(temp_ / "root/b/empty");
    fs::create_directories(temp_ / "root/a");
    for (const char* name : {"root/b/z", "root/a/y", "root/B", "root/a.txt"}) {
        write_file(temp_ / name, name);
    }
    auto listed = list_files_recursive(temp_ / "root", cancel_);
    ASSERT_TRUE(listed.has_value()) << listed.error().message;
    const fs::path root = temp_ / "root";
    EXPECT_EQ(*listed,
              (std::vector<fs::path>{root / "B", root / "a/y", root / "a.txt", root / "b/z"}));

    fs::create_symlink(temp_ / "root/b/z", temp_ / "root/b/empty/link");
    auto refused = list_files_recursive(temp_ / "root", cancel_);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(),
              (GameError{GameErrorKind::Invalid, "Ссылка в папке управляемых файлов."}));

    cancel_.request_cancel();
    EXPECT_EQ(list_files_recursive(temp_ / "root", cancel_).error().kind, GameErrorKind::Cancelled);
}

TEST_F(GameFiles, CopyAtomicReplacesOrRefuses) {
    const std::string content(300 * 1024, 'c');
    write_file(temp_ / "source", content);
    fs::create_directory(temp_ / "out");
    write_file(temp_ / "out/existing", "keep");
    auto held = open_root_anchor(temp_.path());
    ASSERT_TRUE(held) << held.error().message;
    const RootAnchor& root = *held;

    ASSERT_TRUE(copy_file_atomic(root, temp_ / "source", temp_ / "out/new", cancel_, false).has_value());
    EXPECT_EQ(read_file(temp_ / "out/new"), content);

    auto refused = copy_file_atomic(root, temp_ / "source", temp_ / "out/existing", cancel_, false);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, GameErrorKind::Io);
    EXPECT_EQ(read_file(temp_ / "out/existing"), "keep");

    ASSERT_TRUE(copy_file_atomic(root, temp_ / "source", temp_ / "out/existing", cancel_, true).has_value());
    EXPECT_EQ(read_file(temp_ / "out/existing"), content);

    CancelSignal cancelled;
    cancelled.request_cancel();
    write_file(temp_ / "out/existing", "keep");
    auto stopped = copy_file_atomic(root, temp_ / "source", temp_ / "out/existing", cancelled, true);
    ASSERT_FALSE(stopped.has_value());
    EXPECT_EQ(stopped.error().kind, GameErrorKind::Cancelled);
    EXPECT_EQ(read_file(temp_ / "out/existing"), "keep");
    EXPECT_EQ(names_in(temp_ / "out"), (std::vector<std::string>{"existing", "new"}));
}

// A source far larger than any free space here, taking no room itself.
constexpr std::uint64_t kHugeSize = 8ull << 40;

void make_huge_file(const fs::path& path) {
    write_file(path, "");
    fs::resize_file(path, kHugeSize);
}

// Copies <source> to <destination>, both below the root <root>, without the power to read files
// it may not read (root included), so a source without read permission cannot be opened. Prints
// the error.
const test::ChildRole copier_without_overrides("copy-without-overrides", [](const std::vector<std::string>& args) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0) return 10;
    for (unsigned cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) data[cap / 32].effective &= ~(1u << (cap % 32));
    if (::syscall(SYS_capset, &header, data) != 0) return 11;
    if (const int fd = ::open(args.at(1).c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
        ::close(fd);
        return 12;
    }
    auto root = open_root_anchor(args.at(0));
    if (!root) return 15;
    auto copied = copy_file_atomic(*root, args.at(1), args.at(2), CancelSignal(), true);
    if (copied) return 13;
    std::printf("%s\n", copied.error().message.c_str());
    return copied.error() == insufficient_space_error(kHugeSize) ? 0 : 14;
});

// Which failure of a copy wins: the destination's folder, then the source, then room for it,
// then the open of the temporary file.
TEST_F(GameFiles, CopyAtomicErrorOrder) {
    fs::create_directories(temp_ / "root/out/dir");
    fs::create_directory(temp_ / "elsewhere");
    fs::create_directory_symlink(temp_ / "elsewhere", temp_ / "root/linked");
    write_file(temp_ / "root/source", "content");
    make_huge_file(temp_ / "root/huge");
    const GameError no_space = insufficient_space_error(kHugeSize);
    struct Case {
        const char* name;
        fs::path source;
        fs::path destination;
        std::optional<GameError> error;  // none: an I/O error
    };
    const Case cases[] = {
        {"a link on the way before a missing source", temp_ / "root/missing", temp_ / "root/linked/new",
         link_in_managed_folder_error()},
        {"a missing source before room", temp_ / "root/missing", temp_ / "root/out/new", std::nullopt},
        {"a missing source outside the root", temp_ / "missing", temp_ / "root/out/new", std::nullopt},
        {"room before the copy", temp_ / "root/huge", temp_ / "root/out/new", no_space},
    };
    auto root = open_root_anchor(temp_ / "root");
    ASSERT_TRUE(root.has_value()) << root.error().message;
    for (const Case& c : cases) {
        auto copied = copy_file_atomic(*root, c.source, c.destination, cancel_, true);
        ASSERT_FALSE(copied.has_value()) << c.name;
        if (c.error) {
            EXPECT_EQ(copied.error(), *c.error) << c.name << ": " << copied.error().message;
        } else {
            EXPECT_EQ(copied.error().kind, GameErrorKind::Io) << c.name << ": " << copied.error().message;
            EXPECT_TRUE(copied.error().message.starts_with("Ошибка файлов: ")) << c.name;
        }
    }
    EXPECT_EQ(names_in(temp_ / "root/out"), std::vector<std::string>{"dir"});
    EXPECT_TRUE(fs::is_empty(temp_ / "root/out/dir"));
    EXPECT_TRUE(fs::is_empty(temp_ / "elsewhere"));

    // Room is checked before the source is opened.
    fs::permissions(temp_ / "root/huge", fs::perms::none);
    test::TestChild copier("copy-without-overrides", {temp_ / "root", temp_ / "root/huge", temp_ / "root/out/new"});
    const auto ended = copier.wait();
    ASSERT_TRUE(ended && !ended->signalled) << test::describe_end(ended) << " " << copier.output();
    EXPECT_EQ(ended->code, 0) << copier.output();
}

TEST_F(GameFiles, MoveNeverReplaces) {
    write_file(temp_ / "from", "from");
    write_file(temp_ / "taken", "taken");
    auto root = open_root_anchor(temp_.path());
    ASSERT_TRUE(root) << root.error().message;
    auto refused = move_file(*root, temp_ / "from", temp_ / "taken");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, GameErrorKind::Io);
    EXPECT_EQ(read_file(temp_ / "taken"), "taken");
    ASSERT_TRUE(move_file(*root, temp_ / "from", temp_ / "free").has_value());
    EXPECT_EQ(read_file(temp_ / "free"), "from");
    EXPECT_FALSE(fs::exists(temp_ / "from"));
}

TEST_F(GameFiles, Sha256OfFiles) {
    write_file(temp_ / "empty", "");
    write_file(temp_ / "abc", "abc");
    EXPECT_EQ(*sha256_file(temp_ / "empty", cancel_),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(*sha256_file(temp_ / "abc", cancel_),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256_file(temp_ / "missing", cancel_).error().kind, GameErrorKind::Io);
    CancelSignal cancelled;
    cancelled.request_cancel();
    EXPECT_EQ(sha256_file(temp_ / "abc", cancelled).error(), cancelled_error());
}

}  // namespace
}  // namespace veltra::game
