#include "game/diagnostics.h"

#include <fstream>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "game/files/folder.h"
#include "support/json.h"
#include "testing/child.h"
#include "testing/temp_dir.h"

namespace veltra::game {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> read_lines(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(DiagnosticLine, CompactWithSortedKeys) {
    const nlohmann::json fields = {
        {"operation", "play"}, {"kind", "Io"}, {"message", "Ошибка \"файлов\""}, {"n", 1.0}};
    EXPECT_EQ(diagnostic_line("/games/root", "operation.failed", fields, 1700000000123),
              R"({"fields":{"kind":"Io","message":"Ошибка \"файлов\"","n":1.0,"operation":"play"},)"
              R"("profile":"/games/root/profiles/main","root":"/games/root",)"
              R"("stage":"operation.failed","time_unix_ms":1700000000123})");
    // A path that is not UTF-8 is still written, with replacement characters.
    const std::string line = diagnostic_line("/g/\xff", "s", nlohmann::json::object(), 0);
    EXPECT_NE(line.find(R"("root":"/g/)" "\xEF\xBF\xBD" R"(")"), std::string::npos) << line;
}

TEST(DiagnosticMessage, NetworkErrorsAreNeverRecorded) {
    EXPECT_EQ(diagnostic_message(game_error(GameErrorKind::Network, "https://host/?token=1")),
              "Ошибка сети; адрес и параметры запроса не записываются.");
    EXPECT_EQ(diagnostic_message(game_error(GameErrorKind::Io, "Ошибка файлов: x")),
              "Ошибка файлов: x");
}

TEST(RecordDiagnostic, GoesToTheLogsFolderOnceItExists) {
    test::TempDir temp;
    const fs::path root = temp.path();
    record_diagnostic(root, "first", {{"a", 1}});
    fs::create_directories(logs_dir(root));
    record_diagnostic(root, "second", {{"a", 1}});
    record_diagnostic(root, "second", {{"a", 1}});
    const auto in_root = read_lines(root / "launcher-diagnostics.jsonl");
    const auto in_logs = read_lines(logs_dir(root) / "launcher-diagnostics.jsonl");
    ASSERT_EQ(in_root.size(), 1u);
    ASSERT_EQ(in_logs.size(), 2u);
    EXPECT_NE(in_root[0].find(R"("stage":"first")"), std::string::npos);
    // Two events with the same fields differ only in their time.
    const auto cut = [](const std::string& line) { return line.substr(0, line.rfind(':')); };
    EXPECT_EQ(cut(in_logs[0]), cut(in_logs[1]));
}

TEST(RecordDiagnostic, LogsEntryThatIsAFileSendsTheLineToTheRoot) {
    test::TempDir temp;
    fs::create_directories(profile_dir(temp.path()));
    std::ofstream(logs_dir(temp.path())) << "not a folder";
    record_diagnostic(temp.path(), "stage", nlohmann::json::object());
    EXPECT_EQ(read_lines(temp / "launcher-diagnostics.jsonl").size(), 1u);
}

TEST(RecordDiagnostic, UnwritableLogGoesToStandardError) {
    test::TempDir temp;
    const fs::path missing_root = temp / "absent";
    ::testing::internal::CaptureStderr();
    record_diagnostic(missing_root, "stage", {{"k", "v"}});
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(printed.starts_with("Launcher diagnostics unavailable: ")) << printed;
    EXPECT_TRUE(printed.ends_with("}\n")) << printed;
    EXPECT_NE(printed.find(R"(; {"fields":{"k":"v"})"), std::string::npos) << printed;
    EXPECT_FALSE(fs::exists(missing_root));
}

constexpr int kConcurrentEvents = 400;
const std::string kConcurrentPad(6000, 'x');

// One of the two writers: <root> <writer>.
const test::ChildRole diagnostics_writer("diagnostics-writer", [](const std::vector<std::string>& args) {
    const long writer = test::role_number(args.at(1));
    for (int i = 0; i < kConcurrentEvents; ++i) {
        record_diagnostic(args.at(0), "concurrent", {{"writer", writer}, {"i", i}, {"pad", kConcurrentPad}});
    }
    return 0;
});

// Two processes appending at once: every line stays whole.
TEST(RecordDiagnostic, ConcurrentWritersNeverInterleave) {
    test::TempDir temp;
    std::vector<test::TestChild> writers;
    for (const char* writer : {"0", "1"}) {
        writers.emplace_back("diagnostics-writer", std::vector<std::string>{temp.path(), writer});
        ASSERT_TRUE(writers.back().started()) << writers.back().output();
    }
    for (auto& writer : writers) {
        const auto status = writer.wait();
        EXPECT_TRUE(status && status->success()) << test::describe_end(status);
    }
    const auto lines = read_lines(temp / "launcher-diagnostics.jsonl");
    ASSERT_EQ(lines.size(), 2u * kConcurrentEvents);
    for (const auto& line : lines) {
        auto parsed = parse_json_strict(line);
        ASSERT_TRUE(parsed) << line.substr(0, 200);
        EXPECT_EQ((*parsed)["fields"]["pad"], kConcurrentPad);
    }
}

}  // namespace
}  // namespace veltra::game
