// The verified file list of an installation: collecting it and checking files against it.

#include <gtest/gtest.h>

#include <fstream>

#include "game/files/installation_files.h"
#include "held_root.h"
#include "support/digest.h"
#include "testing/sleeps.h"
#include "testing/temp_dir.h"

namespace veltra::game {
namespace {

namespace fs = std::filesystem;

// Replaces what an existing file held, which the damage test uses both to spoil files and to put
// them back.
void write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Size and digest come from the bytes in memory, not from the disk, so the expectation does not
// depend on the code that reads files.
ManagedFile record(const std::string& path, const std::string& bytes) {
    return ManagedFile{path, bytes.size(), sha256_hex(bytes)};
}

// The files of `folder`, with the folder held open as the root.
GameResult<std::vector<ManagedFile>> collect(const fs::path& folder) {
    return collect_installation_files(test::held_root(folder.parent_path()), folder, CancelSignal());
}

// Every file of `files` checked below `base`, held open as the root.
GameResult<void> verify(const fs::path& base, const std::vector<ManagedFile>& files, const CancelSignal& cancel) {
    std::vector<FileCheck> checks;
    for (const auto& file : files) checks.push_back({&base, &file});
    return verify_files_in_parallel(test::held_root(base), checks, cancel, {});
}

TEST(CollectInstallationFiles, ListsFilesInPathOrderWithoutLogsAndTemporaries) {
    test::TempDir dir;
    const auto folder = dir / "install";
    // Each file holds its own name. The endings are matched by case: a.log and c.part are left
    // out, A.LOG and x.Part stay. launcher_profiles.json is left out at the top of the folder but
    // listed below sub.
    for (const char* name :
         {"a.log", "sub/b.tmp", "c.part", "launcher_profiles.json", "sub/launcher_profiles.json",
          "libraries/x.jar", "A.LOG", "x.Part", "bad\xFF.jar"}) {
        write(folder / name, name);
    }
    const auto files = collect(folder);
    ASSERT_TRUE(files) << files.error().message;
    // A name that is not UTF-8 is listed with U+FFFD and measured from the file itself.
    const std::vector<ManagedFile> expected{
        record("A.LOG", "A.LOG"),
        {"bad\xEF\xBF\xBD.jar", 8, sha256_hex("bad\xFF.jar")},
        record("libraries/x.jar", "libraries/x.jar"),
        record("sub/launcher_profiles.json", "sub/launcher_profiles.json"),
        record("x.Part", "x.Part")};
    // The order counts too, with capitals before small letters. The file with the bad byte has 8
    // bytes of content, although its listed name takes 10, as U+FFFD is three bytes in UTF-8.
    EXPECT_EQ(*files, expected);

    // A folder that does not exist is an empty list, not an error.
    const auto missing = collect(dir / "none");
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing->empty());
}

TEST(CollectInstallationFiles, FailsOnALink) {
    test::TempDir dir;
    write(dir / "install" / "a.txt", "a");
    // The target is a good file in the same folder, and still the link fails the whole collection.
    fs::create_symlink(dir / "install" / "a.txt", dir / "install" / "link.txt");
    const auto files = collect(dir / "install");
    ASSERT_FALSE(files);
    EXPECT_EQ(files.error().message, "Ссылка в папке управляемых файлов.");
}

TEST(VerifyFiles, FindsEveryKindOfDamageAndNamesTheFirstFile) {
    test::TempDir dir;
    const auto base = dir.path();
    std::vector<ManagedFile> files;
    for (int i = 0; i < 40; ++i) {
        const auto name = "f/" + std::to_string(i) + ".bin";
        const std::string bytes(1000 + i, static_cast<char>('a' + i % 26));
        write(base / name, bytes);
        files.push_back(record(name, bytes));
    }
    ASSERT_TRUE(verify(base, files, CancelSignal()));

    struct Damage {
        const char* what;
        std::function<void()> apply;
        std::size_t first_bad;
    };
    // The damage adds up, as nothing is repaired between rounds. Each new one lies earlier in the
    // list, at 7, then 3, then 1, so it must be named although the later files are still bad. File
    // 7 was 1007 bytes of 'h'; the same number of 'z' leaves only the digest to give it away.
    const Damage damages[] = {
        {"same size, other bytes", [&] { write(base / files[7].path, std::string(files[7].size, 'z')); }, 7},
        {"a folder in place of the file", [&] { fs::remove(base / files[3].path); fs::create_directory(base / files[3].path); }, 3},
        {"missing", [&] { fs::remove(base / files[1].path); }, 1},
    };
    for (const auto& damage : damages) {
        SCOPED_TRACE(damage.what);
        damage.apply();
        const auto result = verify(base, files, CancelSignal());
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), repair_needed_error(files[damage.first_bad].path));
    }
    auto upper = files;
    // Puts back the letters of the first loop. The folder standing at file 3 is removed first,
    // because a file cannot be opened for writing there. The list then verifies again, so the next
    // failure can come only from the changed digest.
    write(base / files[1].path, std::string(files[1].size, static_cast<char>('a' + 1)));
    fs::remove(base / files[3].path);
    write(base / files[3].path, std::string(files[3].size, static_cast<char>('a' + 3)));
    write(base / files[7].path, std::string(files[7].size, static_cast<char>('a' + 7)));
    ASSERT_TRUE(verify(base, files, CancelSignal()));
    // The digest is compared as text: the same value in capitals does not match, though file 0 is
    // intact.
    for (auto& c : upper[0].sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const auto stored_upper = verify(base, upper, CancelSignal());
    ASSERT_FALSE(stored_upper);
    EXPECT_EQ(stored_upper.error(), repair_needed_error(files[0].path));
}

TEST(VerifyFiles, StopsWhenCancelled) {
    test::TempDir dir;
    write(dir / "a", "a");
    CancelSignal cancel;
    cancel.request_cancel();
    // The file matches its record, so the error can come only from the signal, which was set
    // before the call.
    const auto result = verify(dir.path(), {record("a", "a")}, cancel);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, GameErrorKind::Cancelled);
}

// A repair failure that comes only once `busy_until` is set (a plain function: the check takes
// no state).
const CancelSignal* busy_until = nullptr;
// Called with busy_until already set, as it is used without a null check, and the signal must live
// until the call is over.
GameError repair_after_the_stop(const std::string& path) {
    busy_until->wait_cancelled();
    return repair_needed_error(path);
}

TEST(VerifyFilesInParallel, WaitSleepsUntilTheStopWakesIt) {
    test::TempDir dir;
    const fs::path base = dir.path();
    // No such file is written, so its check fails and goes on to repair_after_the_stop, which
    // holds it there.
    const ManagedFile missing = record("missing", "m");
    CancelSignal stop;
    busy_until = &stop;
    // The entry's check stays busy until the stop: the wait for it has nothing to see.
    const FileCheck busy{&base, &missing, nullptr, repair_after_the_stop};
    const auto root = test::held_root(base);
    auto call =
        test::start_waiting_call([&] { return verify_files_in_parallel(root, {busy}, stop, {}, 2); });
    EXPECT_EQ(test::stop_alone_wakes(call, [&] { stop.request_cancel(); }), "");
    // The stop also lets the repair error out, yet the call answers Cancelled: a stop outranks
    // damage found.
    EXPECT_EQ(call.result.get().error().kind, GameErrorKind::Cancelled);
}

TEST(VerifyFilesInParallel, ReportsEachFileInListOrder) {
    test::TempDir dir;
    std::vector<ManagedFile> files;
    // Sizes run from 0 to 6300 bytes, so the checks differ in work and the empty file is covered
    // as well.
    for (int i = 0; i < 64; ++i) {
        const auto name = std::to_string(i);
        write(dir / name, std::string(i * 100, 'x'));
        files.push_back(record(name, std::string(i * 100, 'x')));
    }
    const fs::path base = dir.path();
    std::vector<FileCheck> checks;
    // The checks keep pointers into files, which must not grow after this, or its records could
    // move.
    for (const auto& file : files) checks.push_back({&base, &file});
    std::vector<std::size_t> seen;
    // The callback appends without a lock, so the test counts on calls that come one at a time.
    ASSERT_TRUE(verify_files_in_parallel(test::held_root(base), checks, CancelSignal(), [&](std::size_t i) { seen.push_back(i); }, 4));
    // The size and the order together show that each of the 64 files is reported exactly once.
    ASSERT_EQ(seen.size(), files.size());
    for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], i);
}

}  // namespace
}  // namespace veltra::game
