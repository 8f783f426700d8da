/*
 * Checks how the record of a managed Java 21 is stored and read, and which java paths count as
 * managed. One sample record is turned into JSON and back, then hand-written JSON is placed at
 * runtime/selected.json under a temporary root to see which texts are accepted. The path tests
 * give various spellings to a loose check and to a strict one, which also splits the path into the
 * managed folder and the part below it. The last test repeats the read while the runtime folder is
 * swapped between file steps. The readers of stored files and the path checks take a root held
 * open, not a plain path.
 */
#include "game/java/java_runtime.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "held_root.h"
#include "swap_at_step.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace veltra::game {
namespace {

namespace fs = std::filesystem;

// Sixty-four hex digits, the length package_sha256 must have: 63 and 65 are refused below.
const std::string kSha(64, 'a');
// A name the strict check accepts: the prefix, sixteen hex digits equal to the first sixteen of
// kSha, a dash and sixteen more. One extra digit at the end is enough to have it refused.
const std::string kName = "temurin21-" + std::string(16, 'a') + "-0123456789abcdef";

// The java path is absolute and lies under `root`, while the listed file is relative to the
// managed folder, which is why it starts at jdk.
ManagedRuntime sample_record(const fs::path& root) {
    ManagedRuntime record;
    record.runtime.java = root / "runtime" / kName / "jdk" / "bin" / "java";
    record.runtime.version = "21.0.5";
    record.runtime.architecture = "amd64";
    record.runtime.package_sha256 = kSha;
    record.files = {{"jdk/bin/java", 12, std::string(64, 'b')}};
    return record;
}

TEST(ManagedRuntimeRecord, WritesTheFixedLayoutAndReadsItBack) {
    ManagedRuntime record = sample_record("/games/veltra");
    auto text = write_managed_runtime(record);
    ASSERT_TRUE(text);
    // The whole text is compared, so the field order, the two-space indent and the lack of a final
    // newline are all part of the stored format.
    EXPECT_EQ(*text, "{\n  \"format\": 1,\n  \"java\": \"/games/veltra/runtime/" + kName +
                         "/jdk/bin/java\",\n  \"version\": \"21.0.5\",\n  \"architecture\": "
                         "\"amd64\",\n  \"package_sha256\": \"" + kSha +
                         "\",\n  \"files\": [\n    {\n      \"path\": \"jdk/bin/java\",\n      "
                         "\"size\": 12,\n      \"sha256\": \"" + std::string(64, 'b') +
                         "\"\n    }\n  ]\n}");
    auto back = read_managed_runtime(*text);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, record);

    // The byte FF cannot occur in UTF-8, so this path has no exact form as a JSON string. The
    // writer has to return an error rather than store a changed path.
    record.runtime.java = fs::path("/games/\xFF/java");
    auto refused = write_managed_runtime(record);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, GameErrorKind::Invalid);
    EXPECT_TRUE(refused.error().message.starts_with("Некорректные метаданные: "));
}

// selected.json is a state record like the others: its faults are the reader's, placed.
TEST(ManagedRuntimeRecord, AFaultOfTheStoredRecordIsPlaced) {
    veltra::test::TempDir dir;
    const fs::path path = dir / "selected.json";
    std::ofstream(path) << R"({"format": 1, "java": "/r/java", "architecture": "amd64"})";
    // The text lacks `version`, which is certain only once the object closes. That closing brace
    // is character 57 of the single line, hence the position in the message.
    auto refused = read_managed_runtime_json(veltra::test::held_root(dir.path()), path);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Некорректные метаданные: missing field `version` at line 1 column 57");
}

TEST(ManagedRuntimeRecord, ReadSelectedRuntimeTakesOnlyUsableRecords) {
    const std::string base = R"("java": "/r/java", "version": "21", "architecture": "amd64")";
    struct Case {
        std::string json;
        bool usable;
    };
    // The accepted pair shows what is tolerated: no `files`, a digest in capitals, an unknown
    // extra field. The refused ones each break one rule: another format number, a digest that is
    // null, absent, one digit short or long, or holding the non-hex g, a repeated field, missing
    // text fields, a NUL in the path, or a top level that is not an object.
    const Case cases[] = {
        {"{\"format\": 1, " + base + ", \"package_sha256\": \"" + kSha + "\"}", true},
        {"{\"format\": 1, " + base + ", \"package_sha256\": \"" + std::string(64, 'A') +
             "\", \"extra\": 5}", true},
        {"{\"format\": 2, " + base + ", \"package_sha256\": \"" + kSha + "\"}", false},
        {"{\"format\": 1, " + base + ", \"package_sha256\": null}", false},
        {"{\"format\": 1, " + base + "}", false},
        {"{\"format\": 1, " + base + ", \"package_sha256\": \"" + std::string(63, 'a') + "\"}", false},
        {"{\"format\": 1, " + base + ", \"package_sha256\": \"" + std::string(65, 'a') + "\"}", false},
        {"{\"format\": 1, " + base + ", \"package_sha256\": \"" + std::string(63, 'a') + "g\"}", false},
        {"{\"format\": 1, " + base + ", \"package_sha256\": \"" + kSha + "\", \"files\": [], \"files\": []}", false},
        {"{\"format\": 1, \"java\": \"/r/java\", \"package_sha256\": \"" + kSha + "\"}", false},
        // Every system call would read the path only up to the NUL.
        {"{\"format\": 1, \"java\": \"/r\\u0000/java\", \"version\": \"21\", \"architecture\": \"amd64\", "
         "\"package_sha256\": \"" + kSha + "\"}", false},
        {"[]", false},
    };
    for (const auto& c : cases) {
        veltra::test::TempDir root;
        fs::create_directories(root / "runtime");
        std::ofstream(root / "runtime" / "selected.json") << c.json;
        auto record = read_selected_runtime(veltra::test::held_root(root.path()));
        EXPECT_EQ(record.has_value(), c.usable) << c.json;
        // Neither accepted text lists files, so an absent `files` must read as an empty list
        // instead of refusing the record.
        if (record) {
            EXPECT_TRUE(record->files.empty());
        }
    }
    // With no runtime folder at all the answer is the same empty result as for an unusable record;
    // the caller gets no error to tell them apart.
    veltra::test::TempDir empty;
    EXPECT_FALSE(read_selected_runtime(veltra::test::held_root(empty.path())));
    // A FIFO without a writer in place of the record is refused without waiting.
    veltra::test::TempDir fifo;
    fs::create_directories(fifo / "runtime");
    ASSERT_EQ(::mkfifo((fifo / "runtime/selected.json").c_str(), 0600), 0);
    EXPECT_FALSE(read_selected_runtime(veltra::test::held_root(fifo.path())));
}

TEST(ManagedRuntimeFolders, RecognisesAndValidatesManagedPaths) {
    veltra::test::TempDir root;
    const fs::path base = root / "runtime";
    // The loose check looks at the first folder under runtime alone: it must begin with
    // `temurin21-` in either letter case. The bare prefix is enough, with no digest and no java
    // below it, while `temurin2` stops short of it.
    EXPECT_TRUE(is_managed_runtime_path(veltra::test::held_root(root.path()), base / kName / "jdk/bin/java"));
    EXPECT_TRUE(is_managed_runtime_path(veltra::test::held_root(root.path()), base / "TEMURIN21-ABC/jdk/bin/java"));
    EXPECT_TRUE(is_managed_runtime_path(veltra::test::held_root(root.path()), base / "temurin21-"));
    EXPECT_FALSE(is_managed_runtime_path(veltra::test::held_root(root.path()), base / "temurin2"));
    EXPECT_FALSE(is_managed_runtime_path(veltra::test::held_root(root.path()), "/usr/lib/jvm/temurin21-x/bin/java"));

    struct Case {
        fs::path java;
        std::string error;  // empty: valid
    };
    // Doubled and trailing slashes do not matter, but everything else is strict. The capitalised
    // name that passed the loose check fails here, and the part below the folder must be exactly
    // jdk/bin/java. The messages tell three faults apart: a bad folder name, a bad path inside the
    // folder, and a path outside the root.
    const Case cases[] = {
        {base / kName / "jdk/bin/java", ""},
        {fs::path(base.string() + "//" + kName + "/jdk//bin/java/"), ""},
        {base / "TEMURIN21-ABC/jdk/bin/java", "Некорректная папка управляемой Java 21."},
        {base / (kName + "0") / "jdk/bin/java", "Некорректная папка управляемой Java 21."},
        {base / kName / "bin/java", "Некорректный путь управляемой Java 21."},
        {base / kName / "jdk/bin/javaw", "Некорректный путь управляемой Java 21."},
        {base / kName / "a/jdk/bin/java", "Некорректный путь управляемой Java 21."},
        {"/opt/java/bin/java", "Путь управляемой Java 21 вне папки клиента."},
    };
    for (const auto& c : cases) {
        // Neither the managed folder nor the java has been created by this test at this point, so
        // a valid answer rests on the form of the path and does not require the file to exist.
        auto checked = validate_managed_java_dir(veltra::test::held_root(root.path()), c.java, kSha);
        if (c.error.empty()) {
            ASSERT_TRUE(checked) << c.java << ": " << checked.error().message;
            // The folder comes back in its plain spelling even for the input with doubled slashes.
            EXPECT_EQ(checked->first, base / kName);
            EXPECT_EQ(checked->second, "jdk/bin/java");
        } else {
            ASSERT_FALSE(checked) << c.java;
            EXPECT_EQ(checked.error(), game_error(GameErrorKind::Invalid, c.error)) << c.java;
        }
    }
    // A link on the way from the root to the java is refused.
    fs::create_directories(root / "elsewhere/jdk/bin");
    fs::create_directories(base);
    // The link takes the place of the managed folder under a name that is valid in itself, so the
    // refusal can come only from the link and not from the spelling checked above.
    fs::create_directory_symlink(root / "elsewhere", base / kName);
    auto linked = validate_managed_java_dir(veltra::test::held_root(root.path()), base / kName / "jdk/bin/java", kSha);
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error().message, "Переход через ссылку в управляемой папке запрещён.");
}

TEST(ManagedRuntimeFolders, MatchesResolvedPathsThroughALinkedRoot) {
    veltra::test::TempDir dir;
    fs::create_directories(dir / "real" / "root" / "runtime");
    fs::create_directory_symlink(dir / "real", dir / "linked");
    // The root reached through a link above it: the resolved form is the root held open's.
    const RootAnchor root = veltra::test::held_root(dir / "linked" / "root");
    // Only the root is resolved, because fs::canonical fails on a path that does not exist and the
    // managed folder is never created here. The rest is appended as text.
    const fs::path resolved = fs::canonical(dir / "real" / "root") / "runtime" / kName / "jdk/bin/java";
    EXPECT_TRUE(is_managed_runtime_path(root, resolved));
    auto checked = validate_managed_java_dir(root, resolved, kSha);
    ASSERT_TRUE(checked) << checked.error().message;
    // The path went in under `real` and comes back under `linked`: the result is spelled from the
    // root as it was opened, so callers can compare it with other paths built from that root.
    EXPECT_EQ(checked->first, dir / "linked" / "root" / "runtime" / kName);
    EXPECT_EQ(checked->second, "jdk/bin/java");
}

// runtime/selected.json is read from the root held open: the runtime folder swapped for a link to
// a copy holding another record, right before any step of the read, gives the folder's own record
// or none, never the copy's.
TEST(ManagedRuntimeRecord, TheRecordIsNeverReadThroughALinkSwappedIn) {
    veltra::test::TempDir dir;
    const fs::path root = dir / "root";
    const fs::path runtime = root / "runtime";
    // The records differ in the version alone, which therefore tells the folder's own record from
    // the copy's.
    const auto record_text = [&](const std::string& version) {
        ManagedRuntime record = sample_record(root);
        record.runtime.version = version;
        return *write_managed_runtime(record);
    };
    // A swap can leave a link where the folder was. remove_all deletes such a link without
    // following it, and the folder is then written anew.
    const auto arrange = [&] {
        fs::remove_all(runtime);
        veltra::test::write_file(runtime / "selected.json", record_text("21.0.5"));
    };
    const auto read = [&] { return read_selected_runtime(veltra::test::held_root(root)); };
    arrange();
    // The steps are counted on an undisturbed read, which must succeed: a read that gave up early
    // would yield too small a count and leave later steps untested.
    const int steps = veltra::test::count_file_steps([&] { ASSERT_TRUE(read()); });
    // The copy holds a complete, valid record, so a read that strayed through the link would
    // succeed and show up as version `copy` instead of passing as an empty result.
    const auto other_record = [&](const fs::path& copy) {
        veltra::test::write_file(copy / "selected.json", record_text("copy"));
    };
    veltra::test::swap_before_each_step(
        {{"runtime", veltra::test::real_folder(runtime), other_record}}, steps, dir / "outside", arrange, read,
        [](const std::optional<ManagedRuntime>& record, const std::string& where) {
            // An empty result is allowed, since a read may be refused once the folder has changed
            // under it; only a foreign version is a failure.
            if (record) {
                EXPECT_EQ(record->runtime.version, "21.0.5") << where;
            }
        },
        [&](const std::optional<ManagedRuntime>&, const std::string& where) { EXPECT_TRUE(read()) << where; });
}

}  // namespace
}  // namespace veltra::game
