/*
 * Feeds gzipped tar archives, built in memory and written to a temporary folder, to three
 * operations: listing the files of a Java archive, extracting them into an open folder, and
 * finding a cached copy by its SHA-256. The same set of link chains goes through listing and
 * extraction, because both must refuse a link that leaves the root only when followed. The game
 * root is handed on as the handle from held_root, not as a path.
 */
#include "game/java/java_archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <optional>

#include "devserver/services/adoptium.h"
#include "game/errors.h"
#include "held_root.h"
#include "platform/fs_ops.h"
#include "support/digest.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace veltra::game {
namespace {

namespace fs = std::filesystem;
using devserver::TarEntry;

// Links each judged fine by their names alone, which lead out of the root once a link is
// followed on the way: x/y resolves to the root, so x/y/.. is the root's parent.
std::vector<std::vector<TarEntry>> links_through_links() {
    const TarEntry up{"x/y", "", 0777, TarEntry::Type::Symlink, ".."};
    const TarEntry parent{"z", "", 0777, TarEntry::Type::Symlink, "x/y/.."};
    // By name, lib/escape in the second chain is lib/../z/../etc, which is etc inside the root.
    // Followed, z is already the root's parent, so the target is an etc beside that parent.
    return {
        {up, parent},
        {up, parent, {"lib/escape", "", 0777, TarEntry::Type::Symlink, "../z/../etc"}},
        // The link comes after the entry that passes through it.
        {{"lib/escape", "", 0777, TarEntry::Type::Symlink, "../x/y/../etc"}, up},
        // A link below a link: x/y/w is the root's w, and w/.. from there is the parent.
        {up, {"x/y/w", "", 0777, TarEntry::Type::Symlink, "../.."}},
        // A file written through a link.
        {up, {"x/y/file", "x", 0644, TarEntry::Type::File, ""}},
    };
}

TEST(JavaArchive, ListsFilesAndRefusesUnsafeEntries) {
    veltra::test::TempDir dir;
    auto write = [&](const std::string& name, const std::vector<TarEntry>& entries) {
        // The temporary stream is destroyed at the end of the statement, so the archive is flushed
        // and closed before its path is returned.
        std::ofstream(dir / name, std::ios::binary) << devserver::make_tar_gz(entries);
        return dir / name;
    };
    CancelSignal cancel;
    const RootAnchor root = veltra::test::held_root(dir.path());
    auto listed = list_java_archive_files(root, write("good.tar.gz", devserver::runtime_archive_entries()), cancel);
    ASSERT_TRUE(listed) << listed.error().message;
    // The runtime's entries also hold a symbolic link; the list counts the three regular files.
    ASSERT_EQ(listed->size(), 3u);
    EXPECT_EQ((*listed)[0].path, "jdk-21.0.5+11/bin/java");

    const TarEntry java{"jdk/bin/java", "x", 0755, TarEntry::Type::File, ""};
    struct Case {
        std::vector<TarEntry> entries;
        std::string message;
    };
    // These three cases start with a valid file, so the refusal is due to the entry after it. From
    // jdk/evil the target ../../x climbs one level above the root, and a hard link is refused
    // although it names a file of the same archive.
    std::vector<Case> cases = {
        {{java, {"jdk/evil", "", 0777, TarEntry::Type::Symlink, "/etc/passwd"}}, "Небезопасный архив Java 21."},
        {{java, {"jdk/evil", "", 0777, TarEntry::Type::Symlink, "../../x"}}, "Небезопасный архив Java 21."},
        {{java, {"jdk/copy", "", 0644, TarEntry::Type::Hardlink, "jdk/bin/java"}}, "Небезопасный архив Java 21."},
    };
    for (const auto& entries : links_through_links()) cases.push_back({entries, "Небезопасный архив Java 21."});
    for (const auto& c : cases) {
        auto result = list_java_archive_files(root, write("bad.tar.gz", c.entries), cancel);
        ASSERT_FALSE(result) << c.entries.back().name;
        EXPECT_EQ(result.error(), game_error(GameErrorKind::Invalid, c.message));
    }
    auto unsafe_name = list_java_archive_files(root, write("name.tar.gz", {{"../x", "x", 0644, TarEntry::Type::File, ""}}), cancel);
    ASSERT_FALSE(unsafe_name);
    EXPECT_EQ(unsafe_name.error().kind, GameErrorKind::Invalid);
}

TEST(JavaArchive, ExtractKeepsModesAndInsideLinksOnly) {
    veltra::test::TempDir dir;
    const RootAnchor root = veltra::test::held_root(dir.path());
    // Empties out before each archive, so what a case finds there comes from that case alone. The
    // folder is passed as an open handle, which out keeps alive until the extraction returns.
    auto write = [&](const std::vector<TarEntry>& entries) {
        std::ofstream(dir / "a.tar.gz", std::ios::binary) << devserver::make_tar_gz(entries);
        fs::remove_all(dir / "out");
        fs::create_directories(dir / "out");
        auto out = platform::open_folder(dir / "out");
        EXPECT_TRUE(out);
        return extract_java_archive(root, dir / "a.tar.gz", out->get(), CancelSignal());
    };
    auto unpacked = write(devserver::runtime_archive_entries());
    ASSERT_TRUE(unpacked) << unpacked.error().message;
    // The runtime's file list: each regular file as written, no link among them.
    std::vector<std::string> paths;
    for (const auto& file : *unpacked) paths.push_back(file.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"jdk-21.0.5+11/bin/java", "jdk-21.0.5+11/legal/java.base/LICENSE",
                                               "jdk-21.0.5+11/release"}));
    EXPECT_EQ(unpacked->front().size, fs::file_size(dir / "out" / paths.front()));
    // Size and digest are reported by the extraction, so they are compared with the bytes that
    // reached the disk.
    EXPECT_EQ(unpacked->front().sha256, sha256_hex(test::read_file(dir / "out" / paths.front())));
    const fs::path top = dir / "out" / "jdk-21.0.5+11";
    struct stat info{};
    ASSERT_EQ(::stat((top / "bin/java").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);
    ASSERT_EQ(::stat((top / "release").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    // read_symlink gives the stored target, which has to stay relative as in the archive.
    EXPECT_EQ(fs::read_symlink(top / "legal/java.desktop/LICENSE"), "../java.base/LICENSE");

    const TarEntry java{"jdk/bin/java", "x", 0755, TarEntry::Type::File, ""};
    std::vector<std::vector<TarEntry>> refused = {
        {java, {"jdk/evil", "", 0777, TarEntry::Type::Symlink, "../../outside"}},
        {java, {"jdk/evil", "", 0777, TarEntry::Type::Symlink, "/etc/passwd"}},
        {java, {"jdk/copy", "", 0644, TarEntry::Type::Hardlink, "jdk/bin/java"}},
    };
    const auto through_links = links_through_links();
    refused.insert(refused.end(), through_links.begin(), through_links.end());
    for (const auto& entries : refused) {
        auto result = write(entries);
        ASSERT_FALSE(result) << entries.back().name;
        EXPECT_EQ(result.error(), game_error(GameErrorKind::Invalid, "Ссылка в архиве."));
        EXPECT_FALSE(fs::exists(dir / "out" / "jdk" / "evil"));
        // Only the link chains begin with a link. The other cases begin with a regular file, so
        // for them the test asks just that jdk/evil is absent.
        if (entries.front().type != TarEntry::Type::File) {
            // Refused on the first pass: nothing at all is created.
            EXPECT_TRUE(fs::is_empty(dir / "out")) << entries.back().name;
        }
    }
    // The name itself climbs out, so the place to look is beside out and not in it.
    auto escape = write({{"../escape", "x", 0644, TarEntry::Type::File, ""}});
    ASSERT_FALSE(escape);
    EXPECT_EQ(escape.error().kind, GameErrorKind::Invalid);
    EXPECT_FALSE(fs::exists(dir / "escape"));
}

TEST(JavaArchive, VerifiesTheCachedArchiveByItsDigest) {
    veltra::test::TempDir dir;
    const fs::path root = dir / "root";
    const std::string content = devserver::make_tar_gz(devserver::runtime_archive_entries());
    const std::string sha = sha256_hex(content);
    // A well-formed digest that differs in its first digit. The archive stored under it has one
    // bit of its last byte changed, so its size is right and only the content tells.
    std::string other = sha;
    other[0] = other[0] == 'a' ? 'b' : 'a';
    const auto cached = [&](const std::string& checksum) { return root / java_archive_relative_path(checksum); };
    fs::create_directories(root / "cache");
    std::ofstream(cached(sha), std::ios::binary) << content;
    std::string changed = content;
    changed.back() ^= 1;
    std::ofstream(cached(other), std::ios::binary) << changed;
    // A folder and a FIFO take the place of an archive. Opening a FIFO to read can block until a
    // writer comes, so the check has to refuse it without waiting.
    fs::create_directories(cached(std::string(64, 'd')));
    ASSERT_EQ(::mkfifo(cached(std::string(64, 'e')).c_str(), 0600), 0);

    const GameResult<std::optional<fs::path>> nothing = std::optional<fs::path>{};
    struct Case {
        std::string checksum;
        GameResult<std::optional<fs::path>> expected;
    };
    // An absent file and one with other content both give nothing and no error, while a folder, a
    // FIFO or a malformed checksum is an error of its own.
    const Case cases[] = {
        {sha, std::optional<fs::path>(cached(sha))},
        {std::string(64, 'c'), nothing},
        {other, nothing},
        {std::string(64, 'd'), fail(io_error_to_game_error(std::make_error_code(std::errc::is_a_directory)))},
        {std::string(64, 'e'), fail(io_error_to_game_error(std::make_error_code(std::errc::invalid_argument)))},
        {"abc", fail(game_error(GameErrorKind::Invalid, "Некорректная контрольная сумма."))},
    };
    const auto text = [](const GameResult<std::optional<fs::path>>& result) -> std::string {
        if (!result) return std::string(kind_name(result.error().kind)) + ": " + result.error().message;
        return *result ? (*result)->string() : "nothing";
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text(verify_java_archive(veltra::test::held_root(root), c.checksum, CancelSignal())),
                  text(c.expected))
            << c.checksum;
    }
}

}  // namespace
}  // namespace veltra::game
