/*
 * Checks how an event is turned into one JSON line and where that line ends up: the logs folder,
 * the game root, or standard error when neither can take it. The tests record events against a
 * temporary root, then read the log back through read_lines or stages_in, or capture standard
 * error. Lines recorded before the root exists are held inside the process between calls, so the
 * order of recording and folder creation matters in these tests. Behaviour at program end and
 * between two processes is checked by running this same program again under one of the child roles
 * defined here.
 */
#include "game/diagnostics.h"

#include <fcntl.h>

#include <fstream>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "game/files/folder.h"
#include "platform/process.h"
#include "platform/unique_fd.h"
#include "support/json.h"
#include "testing/child.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace veltra::game {
namespace {

namespace fs = std::filesystem;

// A file that can't be opened gives an empty vector, so a missing log shows up as a size of 0 and
// not as an error. The line ends are stripped, and a last line without one is still returned.
std::vector<std::string> read_lines(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(DiagnosticLine, CompactWithSortedKeys) {
    // The keys are given out of alphabetical order on purpose, and the message holds both quotes
    // and non-ASCII text. The value 1.0 must stay a floating-point number and not shrink to 1.
    const nlohmann::json fields = {
        {"operation", "play"}, {"kind", "Io"}, {"message", "Ошибка \"файлов\""}, {"n", 1.0}};
    EXPECT_EQ(diagnostic_line("/games/root", "operation.failed", fields, 1700000000123),
              R"({"fields":{"kind":"Io","message":"Ошибка \"файлов\"","n":1.0,"operation":"play"},)"
              R"("profile":"/games/root/profiles/main","root":"/games/root",)"
              R"("stage":"operation.failed","time_unix_ms":1700000000123})");
    // A path that is not UTF-8 is still written, with replacement characters.
    const std::string line = diagnostic_line("/g/\xff", "s", nlohmann::json::object(), 0);
    // The byte 0xFF can't occur in UTF-8 and becomes U+FFFD, whose three bytes are EF BF BD. They
    // stand in an ordinary literal because a raw one would keep the escapes as text.
    EXPECT_NE(line.find(R"("root":"/g/)" "\xEF\xBF\xBD" R"(")"), std::string::npos) << line;
}

TEST(DiagnosticMessage, NetworkErrorsAreNeverRecorded) {
    // The address here carries a query parameter, so the whole message is swapped for a fixed
    // sentence. Another kind of error, as below, passes through unchanged.
    EXPECT_EQ(diagnostic_message(game_error(GameErrorKind::Network, "https://host/?token=1")),
              "Ошибка сети; адрес и параметры запроса не записываются.");
    EXPECT_EQ(diagnostic_message(game_error(GameErrorKind::Io, "Ошибка файлов: x")),
              "Ошибка файлов: x");
}

TEST(RecordDiagnostic, GoesToTheLogsFolderOnceItExists) {
    test::TempDir temp;
    const fs::path root = temp.path();
    // With no logs folder yet, this line goes to the root. It stays there after the folder
    // appears, which is why the counts below are 1 and 2, not 0 and 3.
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
    // Keys are sorted, so time_unix_ms comes last and the last colon of the line is the one before
    // its number. Cutting there drops the time and keeps everything else.
    EXPECT_EQ(cut(in_logs[0]), cut(in_logs[1]));
}

TEST(RecordDiagnostic, LogsEntryThatIsAFileSendsTheLineToTheRoot) {
    test::TempDir temp;
    // Just the parent is created, which leaves the name of the logs folder free to be taken by a
    // regular file.
    fs::create_directories(profile_dir(temp.path()));
    std::ofstream(logs_dir(temp.path())) << "not a folder";
    record_diagnostic(temp.path(), "stage", nlohmann::json::object());
    EXPECT_EQ(read_lines(temp / "launcher-diagnostics.jsonl").size(), 1u);
}

TEST(RecordDiagnostic, UnwritableLogGoesToStandardError) {
    test::TempDir temp;
    // The root itself is a regular file, so nothing can be opened below it and the system answers
    // with "not a directory". Neither the logs folder nor the root can take the line.
    const fs::path file_root = temp / "a file";
    std::ofstream(file_root) << "not a folder";
    ::testing::internal::CaptureStderr();
    record_diagnostic(file_root, "stage", {{"k", "v"}});
    const std::string printed = ::testing::internal::GetCapturedStderr();
    // The expected text is built from the error code, so the test doesn't depend on the wording
    // the C library gives it.
    const std::string error = std::make_error_code(std::errc::not_a_directory).message();
    EXPECT_TRUE(printed.starts_with("Launcher diagnostics unavailable: " + error + "; "))
        << printed;
    EXPECT_TRUE(printed.ends_with("}\n")) << printed;
    // The printed form is the prefix, the reason, a semicolon, then the same JSON line the log
    // would have held. Since "fields" sorts first, it follows the semicolon directly.
    EXPECT_NE(printed.find(R"(; {"fields":{"k":"v"})"), std::string::npos) << printed;
}

// A link at the logs folder or at the log never leads a line out of the game root: the write
// fails, and the line goes to standard error and nowhere else.
TEST(RecordDiagnostic, ALinkAtTheLogIsAFailureToWrite) {
    struct Case {
        const char* name;
        fs::path link;   ///< below the root
        bool to_folder;  ///< the link leads to an outside folder, else to an outside file
    };
    const fs::path log_name(kDiagnosticsFileName);
    // Calling logs_dir with an empty path gives just the part below a root, which can then be
    // joined to each case's own root. An absolute path here would replace the root when joined.
    const Case cases[] = {
        {"the logs folder is a link to an outside folder", logs_dir(fs::path()), true},
        {"the log in the logs folder is a link to an outside file", logs_dir(fs::path()) / log_name,
         false},
        {"the log in the root is a link to an outside file", log_name, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir temp;
        // The root is a subfolder, so that the link's target can sit beside it: outside the root,
        // yet within the same temporary folder.
        const fs::path root = temp / "game";
        const fs::path outside = temp / (c.to_folder ? "outside" : "outside.txt");
        // Creates everything above the link and not the link's own name. In the last case the link
        // lies directly in the root, so this call is what makes the root.
        fs::create_directories((root / c.link).parent_path());
        if (c.to_folder) {
            fs::create_directory(outside);
        } else {
            std::ofstream(outside) << "the player's";
        }
        // The target already exists and can be written to, so a write that followed the link would
        // succeed and show up in the checks on `outside` below.
        fs::create_symlink(outside, root / c.link);

        ::testing::internal::CaptureStderr();
        record_diagnostic(root, "operation.received", {{"operation", "boot"}});
        const std::string printed = ::testing::internal::GetCapturedStderr();
        // All three cases must report the same reason, whether the link stands for the folder or
        // for the file.
        const std::string error =
            std::make_error_code(std::errc::too_many_symbolic_link_levels).message();
        EXPECT_TRUE(printed.starts_with("Launcher diagnostics unavailable: " + error + "; {"))
            << printed;
        EXPECT_NE(printed.find(R"("stage":"operation.received")"), std::string::npos) << printed;
        if (c.to_folder) {
            EXPECT_TRUE(fs::is_empty(outside));
        } else {
            EXPECT_EQ(test::read_file(outside), "the player's");
        }
        // Nor does the line go to the root in place of the logs folder.
        if (c.link != log_name) {
            // The status is taken without following links, so even a dangling link at this name
            // would count as present. The last case is left out because there the log name is the
            // link made by the test.
            EXPECT_FALSE(fs::exists(fs::symlink_status(root / log_name)));
        }
    }
}

// Gives the stage of each line in file order. A line that doesn't parse becomes an "unreadable:
// ..." entry, so a failed comparison shows the broken text in its place.
std::vector<std::string> stages_in(const fs::path& log) {
    std::vector<std::string> stages;
    for (const auto& line : read_lines(log)) {
        auto parsed = parse_json_strict(line);
        stages.push_back(parsed ? (*parsed)["stage"].get<std::string>() : "unreadable: " + line);
    }
    return stages;
}

// A fresh profile's first start records before anything has made the game root: those lines
// wait, without a word on standard error and without a folder made for them, and go in front
// of the first line that reaches the root's log, wherever that goes.
TEST(RecordDiagnostic, AFreshProfileKeepsItsFirstLines) {
    struct Case {
        const char* name;
        bool logs_folder;  ///< the root is made with its logs folder
        bool open_root;    ///< the next line is recorded through the open root
    };
    const Case cases[] = {{"the root is made", false, false},
                          {"the root is made with its logs folder", true, false},
                          {"the next line goes through the open root", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir temp;
        const fs::path root = temp / "game";
        ::testing::internal::CaptureStderr();
        // Two lines are recorded, not one, so that the check at the end also covers their order
        // among themselves.
        record_diagnostic(root, "operation.received", {{"operation", "boot"}});
        record_diagnostic(root, "java.check", nlohmann::json::object());
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_FALSE(fs::exists(root));

        // From here on the log can be opened. With the logs folder present, the waiting lines must
        // go there too, although they were recorded before it existed.
        fs::create_directories(c.logs_folder ? logs_dir(root) : root);
        if (c.open_root) {
            // The descriptor is borrowed for the call below and closed at the end of this block,
            // so it has to stay open until the line is recorded.
            const platform::UniqueFd root_fd(
                ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            record_diagnostic_at(root_fd.get(), root, "pack.sweep", nlohmann::json::object());
        } else {
            record_diagnostic(root, "pack.sweep", nlohmann::json::object());
        }
        // One more line after the waiting ones were written: had they been kept, they would appear
        // a second time before or after this one.
        record_diagnostic(root, "operation.result", nlohmann::json::object());
        const fs::path log = (c.logs_folder ? logs_dir(root) : root) / kDiagnosticsFileName;
        EXPECT_EQ(stages_in(log), (std::vector<std::string>{"operation.received", "java.check",
                                                            "pack.sweep", "operation.result"}));
    }
}

// Records into a root that never comes, then ends: <root>.
const test::ChildRole never_made_root(
    "diagnostics-never-made-root", [](const std::vector<std::string>& args) {
        record_diagnostic(args.at(0), "operation.received", {{"operation", "boot"}});
        return 0;
    });

// A line still waiting when the program ends is not lost: standard error gets it.
TEST(RecordDiagnostic, ALineStillWaitingAtTheEndGoesToStandardError) {
    test::TempDir temp;
    platform::ChildCommand command;
    // The child is this very test program, found through /proc/self/exe; the environment variable
    // set below picks the role it plays instead of running the tests.
    command.program = fs::read_symlink("/proc/self/exe");
    command.arguments = {(temp / "absent").string()};
    command.environment = test::environment_with(
        {std::string(test::kChildRoleVariable) + "=diagnostics-never-made-root"});
    command.stderr_mode = platform::ChildStream::File;
    command.stderr_file = temp / "stderr.txt";
    test::TestChild child(std::move(command));
    ASSERT_TRUE(child.started()) << child.output();
    // The child must have ended before its output is read, because the waiting line is printed as
    // the program ends. Failing to place the line doesn't change the exit code.
    EXPECT_EQ(test::describe_end(child.wait()), "exit 0");
    const std::string printed = test::read_file(temp / "stderr.txt");
    const std::string error = std::make_error_code(std::errc::no_such_file_or_directory).message();
    EXPECT_TRUE(printed.starts_with("Launcher diagnostics unavailable: " + error + "; {"))
        << printed;
    EXPECT_NE(printed.find(R"("stage":"operation.received")"), std::string::npos) << printed;
    EXPECT_FALSE(fs::exists(temp / "absent"));
}

// Each line is longer than 6000 bytes and each writer adds 400 of them, so the two processes have
// many chances to cut into each other's lines.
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
    // Both children are started before either is waited on; waiting inside this loop would run
    // them one after the other and test nothing concurrent.
    for (const char* writer : {"0", "1"}) {
        writers.emplace_back("diagnostics-writer", std::vector<std::string>{temp.path(), writer});
        ASSERT_TRUE(writers.back().started()) << writers.back().output();
    }
    for (auto& writer : writers) {
        const auto status = writer.wait();
        EXPECT_TRUE(status && status->success()) << test::describe_end(status);
    }
    const auto lines = read_lines(temp / "launcher-diagnostics.jsonl");
    // Two writers with 400 events each give 800 lines. A lost line or a stray line break changes
    // this count, and mixed bytes fail the parse or the pad comparison below.
    ASSERT_EQ(lines.size(), 2u * kConcurrentEvents);
    for (const auto& line : lines) {
        auto parsed = parse_json_strict(line);
        // The printed part is cut to 200 characters because a whole line runs to thousands.
        ASSERT_TRUE(parsed) << line.substr(0, 200);
        EXPECT_EQ((*parsed)["fields"]["pad"], kConcurrentPad);
    }
}

}  // namespace
}  // namespace veltra::game
