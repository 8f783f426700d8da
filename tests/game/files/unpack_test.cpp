/*
 * Exercises extract_zip_safely on archives built for each test. Entry values describe the content,
 * make_zip turns them into a real ZIP with libzip, extract runs the extraction with the temporary
 * folder as the held root, and listing shows what reached the disk. Beyond the returned error, the
 * tests check what is left behind: entries are written in archive order, so those before a bad one
 * may remain, but the bad one and the places outside the destination must stay untouched. The
 * limits on total size and entry count are tested right at their edges.
 */
#include "game/files/unpack.h"

#include <zip.h>

#include <fstream>
#include <optional>
#include <sstream>

#include <gtest/gtest.h>

#include "testing/files.h"
#include "testing/temp_dir.h"

namespace veltra::game {
namespace {

using veltra::test::read_file;

namespace fs = std::filesystem;

struct Entry {
    std::string name;
    std::string data;
    // When set, make_zip adds a directory entry and ignores `data` and `stored`'s purpose of
    // holding file content.
    bool folder = false;
    /// External attributes as (host system, value); none keeps libzip's default.
    std::optional<std::pair<zip_uint8_t, zip_uint32_t>> attributes;
    // Stores the data without compression, which spares the work when an archive has a great many
    // entries.
    bool stored = false;
};

Entry file(std::string name, std::string data) {
    Entry entry;
    entry.name = std::move(name);
    entry.data = std::move(data);
    return entry;
}

Entry folder(std::string name) {
    Entry entry = file(std::move(name), "");
    entry.folder = true;
    return entry;
}

Entry with_attributes(std::string name, std::string data, zip_uint8_t system,
                      zip_uint32_t attributes) {
    Entry entry = file(std::move(name), std::move(data));
    entry.attributes = std::make_pair(system, attributes);
    return entry;
}

/// Writes a ZIP archive of the entries with libzip; the test fails when that is not possible.
void make_zip(const fs::path& path, const std::vector<Entry>& entries) {
    int error = 0;
    // ZIP_TRUNCATE starts from an empty archive even if the path already holds one, so entries of
    // an earlier file cannot mix in.
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr) << error;
    for (const auto& entry : entries) {
        zip_int64_t index = -1;
        if (entry.folder) {
            index = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            // The final 0 tells libzip not to free the buffer. It does not copy the bytes either
            // and reads them when the archive is closed, so `entries` must stay alive and
            // unchanged until zip_close returns.
            zip_source_t* source =
                zip_source_buffer(archive, entry.data.data(), entry.data.size(), 0);
            ASSERT_NE(source, nullptr);
            index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
            // zip_file_add takes over the source only when it succeeds; after a failure it still
            // belongs to the caller. Freeing it in the success case would release it twice.
            if (index < 0) zip_source_free(source);
        }
        ASSERT_GE(index, 0) << entry.name << ": " << zip_strerror(archive);
        const auto at = static_cast<zip_uint64_t>(index);
        if (entry.stored) zip_set_file_compression(archive, at, ZIP_CM_STORE, 0);
        // Set explicitly because the host system decides how the value is understood: the same
        // bits mean a link for Unix and nothing of the kind for DOS.
        if (entry.attributes) {
            zip_file_set_external_attributes(archive, at, 0, entry.attributes->first,
                                             entry.attributes->second);
        }
    }
    // The file is written at this point, so errors from compressing or from the disk show up here
    // and not while entries are added.
    ASSERT_EQ(zip_close(archive), 0) << zip_strerror(archive);
}

/// Every path below `folder`, relative to it, sorted.
std::vector<std::string> listing(const fs::path& folder) {
    std::vector<std::string> found;
    // A destination that was not created counts as empty; the directory iterator would throw on a
    // missing folder.
    if (!fs::exists(folder)) return found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        found.push_back(fs::relative(entry.path(), folder).string());
    }
    // Directory iteration has no fixed order, so the names are sorted to allow comparison with a
    // literal list.
    std::sort(found.begin(), found.end());
    return found;
}

/// `extract_zip_safely` with the test folder `temp` as the root held open.
GameResult<std::vector<fs::path>> extract(const test::TempDir& temp, const fs::path& archive, const fs::path& dest,
                                          const CancelSignal& cancel, std::uint64_t cap, bool dll_only) {
    // Opens the root anew for each call and passes on a failure as the result, so a test sees it
    // in the same form as an extraction error.
    auto root = open_root_anchor(temp.path());
    if (!root) return fail(root.error());
    return extract_zip_safely(*root, archive, dest, cancel, cap, dll_only);
}

// A Unix host keeps the file mode in the upper 16 bits of the external attributes, hence the
// shift. Octal 0100644 is a regular file with the usual permissions, and 0120777 is a symbolic
// link.
constexpr zip_uint32_t kUnixFile = 0100644u << 16;
constexpr zip_uint32_t kUnixLink = 0120777u << 16;

// With dll_only set, the choice is made by the ending of the name: ".SO" matches in capitals,
// ".so.sha1" and ".s" do not, and a Windows library is passed over. The folder a file lies in
// plays no part, so a library in META-INF is taken while the manifest beside it is not.
TEST(ExtractZip, NativesModeKeepsSubfoldersAndSkipsTheRest) {
    test::TempDir temp;
    make_zip(temp / "natives.jar", {
                                       file("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"),
                                       folder("natives/"),
                                       file("LIBLWJGL.SO", "so one"),
                                       file("natives/x64/libfoo.so", "so two"),
                                       file("libfoo.so.sha1", "0000"),
                                       file("lwjgl.dll", "another system's library"),
                                       file("a.s", "not a library"),
                                       file("META-INF/libsigned.so", "a library like any other"),
                                   });
    const fs::path dest = temp / "natives";
    auto written = extract(temp, temp / "natives.jar", dest, CancelSignal{}, kNativesUnpackCap, true);
    ASSERT_TRUE(written) << written.error().message;
    // The returned paths follow the order of the archive and name files alone; the listing below
    // is sorted and also shows the folders made for them.
    EXPECT_EQ(*written, (std::vector<fs::path>{dest / "LIBLWJGL.SO", dest / "natives/x64/libfoo.so",
                                               dest / "META-INF/libsigned.so"}));
    EXPECT_EQ(listing(dest), (std::vector<std::string>{"LIBLWJGL.SO", "META-INF", "META-INF/libsigned.so",
                                                       "natives", "natives/x64", "natives/x64/libfoo.so"}));
    EXPECT_EQ(read_file(dest / "natives/x64/libfoo.so"), "so two");
}

TEST(ExtractZip, EveryFileReplacingExistingOnes) {
    test::TempDir temp;
    // 307200 bytes of content replace the 3 bytes of "old", so the comparison would reveal a file
    // that was kept, cut short or merely appended to.
    const std::string large(300 * 1024, 'z');
    make_zip(temp / "runtime.zip", {
                                       with_attributes("bin/java", "#!/bin/sh\n", ZIP_OPSYS_UNIX, kUnixFile),
                                       file("lib/modules", large),
                                       file(".hidden", "dot"),
                                       with_attributes("__MACOSX/._java", "meta", ZIP_OPSYS_DOS, kUnixLink),
                                   });
    const fs::path dest = temp / "staging";
    fs::create_directories(dest / "lib");
    std::ofstream(dest / "lib/modules") << "old";
    auto written = extract(temp, temp / "runtime.zip", dest, CancelSignal{}, kRuntimeUnpackCap, false);
    ASSERT_TRUE(written) << written.error().message;
    // Four files were in the archive. Hidden names and the __MACOSX folder are not filtered in
    // this mode, and the existing lib/modules counts as written.
    EXPECT_EQ(written->size(), 4u);
    EXPECT_EQ(read_file(dest / "lib/modules"), large);
    EXPECT_EQ(read_file(dest / "__MACOSX/._java"), "meta") << "attributes of a Windows host are no link";
    EXPECT_EQ(listing(dest), (std::vector<std::string>{".hidden", "__MACOSX", "__MACOSX/._java", "bin",
                                                       "bin/java", "lib", "lib/modules"}));
}

TEST(ExtractZip, DeclaredTotalCap) {
    test::TempDir temp;
    // The declared sizes add up to 1000 + 24 = 1024. A cap of 1023 must refuse and a cap of 1024
    // must accept, so the limit itself is still allowed.
    make_zip(temp / "a.zip", {file("a.bin", std::string(1000, 'a')), file("b.bin", std::string(24, 'b'))});
    auto over = extract(temp, temp / "a.zip", temp / "over", CancelSignal{}, 1023, false);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), game_error(GameErrorKind::Invalid, "Слишком большой распакованный архив."));
    // The first entry alone would fit under 1023 bytes, so an empty destination shows that the
    // total was judged before writing began.
    EXPECT_TRUE(listing(temp / "over").empty());
    EXPECT_TRUE(extract(temp, temp / "a.zip", temp / "exact", CancelSignal{}, 1024, false));
}

// Archives that must be refused, each leaving nothing outside the destination and no trace of
// the bad entry inside it.
TEST(ExtractZip, HostileArchives) {
    struct Case {
        const char* label;
        std::vector<Entry> entries;
        GameError error;
        // Names expected in the destination after the refusal. Entries ahead of the bad one are
        // not rolled back, which is why "ok.so" remains in the first case.
        std::vector<std::string> left_in_destination;
    };
    // Each bad name ends in ".so", so the library filter of this mode does not skip it and the
    // entry gets as far as being judged.
    const std::vector<Case> cases = {
        {"parent escape",
         {file("ok.so", "fine"), file("../evil.so", "evil")},
         game_error(GameErrorKind::Invalid, "Путь выходит за папку профиля."),
         {"ok.so"}},
        {"absolute name",
         {file("/tmp/evil.so", "evil")},
         game_error(GameErrorKind::Invalid, "Путь выходит за папку профиля."),
         {}},
        {"backslash name",
         {file("a\\..\\..\\evil.so", "evil")},
         game_error(GameErrorKind::Invalid, "Недопустимый относительный путь."),
         {}},
        {"link entry",
         {with_attributes("link.so", "/etc/passwd", ZIP_OPSYS_UNIX, kUnixLink)},
         game_error(GameErrorKind::Invalid, "Ссылка в архиве."),
         {}},
    };
    for (const auto& c : cases) {
        test::TempDir temp;
        make_zip(temp / "x.zip", c.entries);
        // Placed two levels down so that an entry climbing one level, such as "../evil.so", would
        // land in "a" and still be inside the tree that is listed below.
        const fs::path dest = temp / "a" / "dest";
        fs::create_directories(dest);
        auto result = extract(temp, temp / "x.zip", dest, CancelSignal{}, kNativesUnpackCap, true);
        ASSERT_FALSE(result) << c.label;
        EXPECT_EQ(result.error(), c.error) << c.label;
        // The 3 are x.zip, "a" and "a/dest". One more path than these and the expected leftovers
        // means that something was written beside the destination.
        EXPECT_EQ(listing(temp.path()).size(), 3u + c.left_in_destination.size()) << c.label;
        EXPECT_EQ(listing(dest), c.left_in_destination) << c.label;
    }
}

/// Rewrites the uncompressed size of the only entry, in its local and central headers.
void patch_declared_size(const fs::path& path, std::uint32_t size) {
    std::string bytes = read_file(path);
    // ZIP stores sizes as four bytes with the lowest first: 16 becomes 10 00 00 00 in hexadecimal.
    const auto put = [&](std::size_t at) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
    };
    ASSERT_EQ(bytes.compare(0, 4, "PK\x03\x04"), 0);
    // The uncompressed size lies 22 bytes into a local header, which the check above has found at
    // the start of the file. In the central header it lies at offset 24.
    put(22);
    // A reader may take the size from either header, so both must carry the same false value.
    // Searching for the first central signature is enough because the archive has a single entry.
    const std::size_t central = bytes.find("PK\x01\x02");
    ASSERT_NE(central, std::string::npos);
    put(central + 24);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A folder of the destination that is a link to a folder outside the root: the entry below it is
// refused with the link text and nothing reaches the folder outside.
TEST(ExtractZip, ALinkInTheDestinationIsNeverFollowed) {
    test::TempDir temp;
    const test::TempDir outside;
    // The plain entry comes first, so its presence at the end shows that extraction had started
    // and that the refusal belongs to the linked folder and not to the whole destination.
    make_zip(temp / "x.zip", {file("ok.so", "fine"), file("linked/evil.so", "evil")});
    const fs::path dest = temp / "dest";
    fs::create_directories(dest);
    fs::create_directory_symlink(outside.path(), dest / "linked");
    auto result = extract(temp, temp / "x.zip", dest, CancelSignal{}, kNativesUnpackCap, true);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), game_error(GameErrorKind::Invalid, "Переход через ссылку в управляемой папке запрещён."));
    EXPECT_TRUE(listing(outside.path()).empty());
    EXPECT_EQ(read_file(dest / "ok.so"), "fine");
}

TEST(ExtractZip, EntryProducingMoreThanDeclaredIsRefused) {
    test::TempDir temp;
    make_zip(temp / "bomb.zip", {file("bomb.bin", std::string(512 * 1024, 'b'))});
    // The entry now claims 16 bytes but unpacks to 524288. Since 16 is well below the cap of 1024,
    // the check of declared sizes lets it through, and the excess has to be noticed while data is
    // being produced.
    patch_declared_size(temp / "bomb.zip", 16);
    const fs::path dest = temp / "dest";
    auto result = extract(temp, temp / "bomb.zip", dest, CancelSignal{}, 1024, false);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), game_error(GameErrorKind::Invalid, "Слишком большой распакованный архив."));
    // The partly written file must be gone too, not just cut off at the limit.
    EXPECT_TRUE(listing(dest).empty());
}

TEST(ExtractZip, TooManyEntriesIsRefusedBeforeWriting) {
    test::TempDir temp;
    std::vector<Entry> entries;
    entries.reserve(kMaxArchiveEntries + 1);
    // The condition is `<=`, so the archive gets exactly one entry more than the maximum. The
    // entries are empty, which rules out the size cap as the cause of the refusal.
    for (std::uint64_t i = 0; i <= kMaxArchiveEntries; ++i) {
        Entry entry = file("f" + std::to_string(i), "");
        entry.stored = true;
        entries.push_back(std::move(entry));
    }
    make_zip(temp / "many.zip", entries);
    auto result = extract(temp, temp / "many.zip", temp / "dest", CancelSignal{}, kRuntimeUnpackCap, false);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), game_error(GameErrorKind::Invalid, "Слишком много файлов в архиве."));
    // Not even the destination folder may exist, so the count has to be judged before the first
    // folder is created.
    EXPECT_FALSE(fs::exists(temp / "dest"));
}

// Three failures with three different kinds: an absent archive is Io, a file that is no ZIP is
// Invalid, and a requested stop is Cancelled.
TEST(ExtractZip, UnreadableArchivesAndCancellation) {
    test::TempDir temp;
    auto missing = extract(temp, temp / "absent.zip", temp / "d", CancelSignal{}, 1, false);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, GameErrorKind::Io);
    EXPECT_TRUE(missing.error().message.starts_with("Ошибка файлов: "));

    std::ofstream(temp / "text.zip") << "not an archive at all";
    auto garbage = extract(temp, temp / "text.zip", temp / "d", CancelSignal{}, 1, false);
    ASSERT_FALSE(garbage);
    EXPECT_EQ(garbage.error().kind, GameErrorKind::Invalid);
    EXPECT_TRUE(garbage.error().message.starts_with("Ошибка архива: ")) << garbage.error().message;

    make_zip(temp / "a.zip", {file("a.txt", "a")});
    CancelSignal cancel;
    // Requested before extraction starts, which makes the outcome independent of timing. The
    // archive is valid and its one byte fits the cap of 100, so cancellation is the one reason to
    // stop.
    cancel.request_cancel();
    auto cancelled = extract(temp, temp / "a.zip", temp / "d", cancel, 100, false);
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().kind, GameErrorKind::Cancelled);
    EXPECT_FALSE(fs::exists(temp / "d" / "a.txt"));
}

}  // namespace
}  // namespace veltra::game
