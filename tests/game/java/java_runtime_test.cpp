#include "game/java/java_runtime.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "testing/temp_dir.h"

namespace veltra::game {
namespace {

namespace fs = std::filesystem;

const std::string kSha(64, 'a');
const std::string kName = "temurin21-" + std::string(16, 'a') + "-0123456789abcdef";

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
    EXPECT_EQ(*text, "{\n  \"format\": 1,\n  \"java\": \"/games/veltra/runtime/" + kName +
                         "/jdk/bin/java\",\n  \"version\": \"21.0.5\",\n  \"architecture\": "
                         "\"amd64\",\n  \"package_sha256\": \"" + kSha +
                         "\",\n  \"files\": [\n    {\n      \"path\": \"jdk/bin/java\",\n      "
                         "\"size\": 12,\n      \"sha256\": \"" + std::string(64, 'b') +
                         "\"\n    }\n  ]\n}");
    auto back = read_managed_runtime(*text);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, record);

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
    auto refused = read_managed_runtime_json(path);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Некорректные метаданные: missing field `version` at line 1 column 57");
}

TEST(ManagedRuntimeRecord, ReadSelectedRuntimeTakesOnlyUsableRecords) {
    const std::string base = R"("java": "/r/java", "version": "21", "architecture": "amd64")";
    struct Case {
        std::string json;
        bool usable;
    };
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
        auto record = read_selected_runtime(root.path());
        EXPECT_EQ(record.has_value(), c.usable) << c.json;
        if (record) {
            EXPECT_TRUE(record->files.empty());
        }
    }
    veltra::test::TempDir empty;
    EXPECT_FALSE(read_selected_runtime(empty.path()));
    // A FIFO without a writer in place of the record is refused without waiting.
    veltra::test::TempDir fifo;
    fs::create_directories(fifo / "runtime");
    ASSERT_EQ(::mkfifo((fifo / "runtime/selected.json").c_str(), 0600), 0);
    EXPECT_FALSE(read_selected_runtime(fifo.path()));
}

TEST(ManagedRuntimeFolders, RecognisesAndValidatesManagedPaths) {
    veltra::test::TempDir root;
    const fs::path base = root / "runtime";
    EXPECT_TRUE(is_managed_runtime_path(root.path(), base / kName / "jdk/bin/java"));
    EXPECT_TRUE(is_managed_runtime_path(root.path(), base / "TEMURIN21-ABC/jdk/bin/java"));
    EXPECT_TRUE(is_managed_runtime_path(root.path(), base / "temurin21-"));
    EXPECT_FALSE(is_managed_runtime_path(root.path(), base / "temurin2"));
    EXPECT_FALSE(is_managed_runtime_path(root.path(), "/usr/lib/jvm/temurin21-x/bin/java"));

    struct Case {
        fs::path java;
        std::string error;  // empty: valid
    };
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
        auto checked = validate_managed_java_dir(base, c.java, kSha);
        if (c.error.empty()) {
            ASSERT_TRUE(checked) << c.java << ": " << checked.error().message;
            EXPECT_EQ(checked->first, base / kName);
            EXPECT_EQ(checked->second, "jdk/bin/java");
        } else {
            ASSERT_FALSE(checked) << c.java;
            EXPECT_EQ(checked.error(), game_error(GameErrorKind::Invalid, c.error)) << c.java;
        }
    }
}

TEST(ManagedRuntimeFolders, MatchesResolvedPathsThroughALinkedRoot) {
    veltra::test::TempDir dir;
    fs::create_directories(dir / "real" / "runtime");
    fs::create_directory_symlink(dir / "real", dir / "linked");
    const fs::path resolved = fs::canonical(dir / "real") / "runtime" / kName / "jdk/bin/java";
    EXPECT_TRUE(is_managed_runtime_path(dir / "linked", resolved));
    EXPECT_EQ(relative_to_base(dir / "linked" / "runtime", resolved), fs::path(kName) / "jdk/bin/java");
}

}  // namespace
}  // namespace veltra::game
