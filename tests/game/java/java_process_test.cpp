/*
 * Tests the running of Java child processes: the environment they receive, the copying of their
 * output into a step log with progress reports, and the end of the whole process tree. The output
 * pump is first tested alone, over a pipe filled by a thread; the later tests run shell scripts
 * posing as java through the full path of command, log, time limit and cancel signal. A run that
 * reaches its time limit gives a result without an exit status, while a cancelled run gives an
 * error. Grandchildren are followed by pid files that the scripts write.
 */
#include "game/java/java_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "game/java_test_support.h"
#include "testing/files.h"
#include "testing/poll.h"
#include "testing/sleeps.h"
#include "testing/temp_dir.h"

namespace veltra::game {
namespace {

using veltra::test::read_file;
namespace fs = std::filesystem;

using namespace std::chrono_literals;

TEST(JavaChildEnvironment, RemovesJavaOptionsCredentialsAndTestSettings) {
    // Names are matched without regard to case. The pairs in the two lists show that the
    // underscore belongs to the match: API_TOKEN is removed but TOKEN and MY_TOKENS stay, and
    // MS_CLIENT is removed but MSYS stays.
    const char* removed[] = {"JAVA_TOOL_OPTIONS", "java_tool_options", "JDK_JAVA_OPTIONS",
                             "_JAVA_OPTIONS", "CLASSPATH", "auth_token", "Smtp_Host",
                             "MS_CLIENT", "API_TOKEN", "DB_PASSWORD", "VELTRA_TEST_X",
                             "App_Client_Secret"};
    const char* kept[] = {"MSYS", "TOKEN", "PASSWORD", "PATH", "APPDATA", "JAVA_HOME",
                          "=C:", "MY_TOKENS"};
    for (const char* name : removed) EXPECT_TRUE(is_removed_from_java_children(name)) << name;
    for (const char* name : kept) EXPECT_FALSE(is_removed_from_java_children(name)) << name;
}

TEST(JavaChildEnvironment, CopiesTheEnvironmentOfTheMoment) {
    ::setenv("JAVA_TOOL_OPTIONS", "-Xmx1m", 1);
    ::setenv("VELTRA_JAVA_CHILD_KEPT", "yes", 1);
    // Both variables are unset again before the checks, so the command must hold its own copy of
    // the environment taken during this call.
    auto command = jvm_child_environment("/opt/java/bin/java");
    ::unsetenv("JAVA_TOOL_OPTIONS");
    ::unsetenv("VELTRA_JAVA_CHILD_KEPT");
    EXPECT_EQ(command.program, "/opt/java/bin/java");
    EXPECT_TRUE(command.arguments.empty());
    // These two flags come preset with the environment, so the tests below that build their
    // command this way don't set them.
    EXPECT_TRUE(command.die_with_launcher);
    EXPECT_TRUE(command.kill_on_release);
    const auto& env = command.environment;
    EXPECT_NE(std::find(env.begin(), env.end(), "VELTRA_JAVA_CHILD_KEPT=yes"), env.end());
    for (const auto& entry : env) EXPECT_FALSE(entry.starts_with("JAVA_TOOL_OPTIONS=")) << entry;
}

class OutputPump : public ::testing::Test {
protected:
    // Runs the pump over `bytes` written by a child to a pipe.
    GameResult<void> pump(const std::string& bytes) {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        // The writing needs a thread of its own: a pipe holds a limited amount, and a larger write
        // would block until the pump reads. The thread keeps its own copy of the bytes, which the
        // view below points into.
        std::thread writer([fd = fds[1], bytes] {
            std::string_view rest(bytes);
            // One write may take only part of the data, so the loop goes on with the rest. Empty
            // input makes no write at all; this matters where the pump fails early, since writing
            // to a pipe with no reader raises SIGPIPE.
            while (!rest.empty()) {
                ssize_t n = ::write(fd, rest.data(), rest.size());
                if (n <= 0) break;
                rest.remove_prefix(static_cast<std::size_t>(n));
            }
            ::close(fd);
        });
        // The read end now belongs to the pump, and the writer's close is what gives it end of
        // file. The temporary returned by held_folder lives until this whole statement ends, so
        // the pointer or handle taken from it lasts through the call.
        auto result = pump_process_output(test::held_folder(log_.parent_path()).get(), log_, platform::UniqueFd(fds[0]),
                                          [&](const ProgressUpdate& u) {
                                              // The lock covers the appending only; tests read the
                                              // reports after this method has returned.
                                              std::lock_guard lock(mutex_);
                                              reports_.push_back(u);
                                          },
                                          "Обработка NeoForge");
        // The writer ends once its bytes are taken or a write fails, so a pump that neither reads
        // nor closes its end would hang the test here.
        writer.join();
        return result;
    }

    veltra::test::TempDir dir_;
    // Built from dir_, so it must stay declared after it. A test may assign another path before it
    // calls pump(), which takes both the log and its folder from here.
    std::filesystem::path log_ = dir_ / "step.log";
    std::mutex mutex_;
    std::vector<ProgressUpdate> reports_;
};

TEST_F(OutputPump, NothingWrittenLeavesAnEmptyLogAndNoReport) {
    ASSERT_TRUE(pump(""));
    // The log is created even when the child writes nothing.
    EXPECT_TRUE(std::filesystem::exists(log_));
    EXPECT_EQ(read_file(log_), "");
    EXPECT_TRUE(reports_.empty());
}

TEST_F(OutputPump, CopiesLinesCutsLongOnesAndReplacesBadBytes) {
    // Earlier content must survive, as the pump appends to an existing log.
    std::ofstream(log_) << "before\n";
    const std::string exact(65535, 'a');
    const std::string huge(70000, 'b');
    std::string split(65535, 'c');
    split += "\xD0\x96\n";  // a Cyrillic letter cut in half by the limit
    ASSERT_TRUE(pump(exact + "\n" + huge + "\n" + split + "bad \xFF byte\r\nlast"));
    // The limit is 65536 bytes per line, not counting the newline. The line of 65535 passes whole;
    // of the 70000 bytes 65536 stay and 4464 are dropped, with the newline kept. After 65535
    // letters c only the first byte of the two-byte letter fits, and that half becomes the
    // replacement character EF BF BD, as does the stray FF. The carriage return stays, and no
    // newline is added after "last".
    const std::string expected = "before\n" + exact + "\n" + std::string(65536, 'b') + "\n" +
                                 std::string(65535, 'c') + "\xEF\xBF\xBD\n" +
                                 "bad \xEF\xBF\xBD byte\r\nlast";
    EXPECT_EQ(read_file(log_), expected);
}

TEST_F(OutputPump, ReportsTheFirstLineTrimmedTo180Letters) {
    std::string cyrillic;
    for (int i = 0; i < 300; ++i) cyrillic += "Ж";
    // The letter takes two bytes in UTF-8, so the 180 kept letters are 360 bytes: the cut counts
    // letters. The leading spaces and the line end don't count towards them.
    ASSERT_TRUE(pump("  " + cyrillic + "\r\n"));
    ASSERT_EQ(reports_.size(), 1u);
    std::string expected;
    for (int i = 0; i < 180; ++i) expected += "Ж";
    EXPECT_EQ(reports_[0], status_update("Обработка NeoForge", expected));
}

TEST_F(OutputPump, MissingLogFolderFailsAtOnce) {
    log_ = dir_ / "missing" / "step.log";
    auto result = pump("");  // nothing to write: the pump closes its pipe unread
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, GameErrorKind::Io);
}

// A link at the step log's name, to a file outside the logs folder: refused, the file it points to
// left as it was.
TEST_F(OutputPump, ALinkAtTheLogsNameIsRefused) {
    const veltra::test::TempDir outside;
    veltra::test::write_file(outside / "other.log", "kept");
    // The link is in place before the pump opens the log, and it leads to an existing, writable
    // file, so following it would succeed and change that file.
    std::filesystem::create_symlink(outside / "other.log", log_);
    auto result = pump("");  // nothing to write: the pump closes its pipe unread
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Переход через ссылку в управляемой папке запрещён.");
    EXPECT_EQ(read_file(outside / "other.log"), "kept");
}

// True once `pid` has ended (gone, or a zombie) within five seconds.
bool ends_soon(pid_t pid) {
    // 500 rounds of 10 ms make up the five seconds.
    for (int i = 0; i < 500; ++i) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        // The state letter stands two characters after the last closing parenthesis, since the
        // process name before it may contain parentheses too. An empty text means that the process
        // is gone.
        auto paren = text.rfind(')');
        if (text.empty() || (paren != std::string::npos && text[paren + 2] == 'Z')) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

TEST(JavaTool, ClosingTheJobEndsTheGrandchildren) {
    veltra::test::TempDir dir;
    const auto pid_file = dir / "grandchild";
    // A "java" that starts a long-lived child of its own and then ends normally.
    auto java = test::write_script(dir / "bin" / "java",
                                   "/bin/sleep 30 &\necho $! > '" + pid_file.string() +
                                       "'\necho started\necho warning >&2\nexit 0\n");
    auto command = jvm_child_environment(java);
    command.arguments = {"-jar", "processor.jar"};
    CancelSignal cancel;
    std::vector<ProgressUpdate> reports;
    std::mutex mutex;
    auto outcome = run_java_tool(std::move(command), test::held_folder(dir.path()).get(), dir / "step.log",
        [&](const ProgressUpdate& u) {
            std::lock_guard lock(mutex);
            reports.push_back(u);
        },
        "Обработка NeoForge", cancel, 20s);
    ASSERT_TRUE(outcome) << outcome.error().message;
    ASSERT_TRUE(outcome->status);
    EXPECT_TRUE(outcome->status->success());
    auto log = read_file(dir / "step.log");
    // Both streams go into the one log. Each line is searched for separately, so their order
    // doesn't matter.
    EXPECT_NE(log.find("started\n"), std::string::npos);
    EXPECT_NE(log.find("warning\n"), std::string::npos);

    pid_t grandchild = std::stoi(read_file(pid_file));
    EXPECT_TRUE(ends_soon(grandchild)) << "grandchild " << grandchild << " survived the job";
}

// A grandchild in a session of its own (out of the child's process group) that holds both
// output streams: the run still ends when the child does, on Cancel within a second, and
// the grandchild with it.
TEST(JavaTool, ASetsidGrandchildHoldingTheStreamsEndsWithTheJob) {
    for (const bool cancelled : {false, true}) {
        SCOPED_TRACE(cancelled ? "cancelled" : "child exits");
        veltra::test::TempDir dir;
        const auto pid_file = dir / "grandchild";
        // The inner shell writes its pid to a temporary name and then renames it, so a reader
        // never finds the file half written. Its exec keeps that pid for the sleep. The outer
        // script waits for the file before it prints "started", so the grandchild is already in
        // its own session when the script exits or goes to sleep.
        auto java = test::write_script(
            dir / "bin" / "java",
            "setsid /bin/sh -c 'echo $$ > \"" + pid_file.string() + ".tmp\"; mv \"" + pid_file.string() +
                ".tmp\" \"" + pid_file.string() + "\"; echo escaped; exec /bin/sleep 60' &\n" +
                "while [ ! -e \"" + pid_file.string() + "\" ]; do sleep 0.01; done\necho started\n" +
                (cancelled ? "exec /bin/sleep 60\n" : "exit 0\n"));
        CancelSignal cancel;
        std::chrono::steady_clock::time_point cancelled_at;
        std::jthread canceller([&](std::stop_token stop) {
            if (!cancelled) return;
            while (!stop.stop_requested() && !fs::exists(pid_file)) std::this_thread::sleep_for(5ms);
            // The script looks for the pid file about every 10 ms. This pause leaves it time to
            // print "started", which the log check at the end expects in the cancelled round too.
            std::this_thread::sleep_for(100ms);
            cancelled_at = std::chrono::steady_clock::now();
            cancel.request_cancel();
        });
        const auto started = std::chrono::steady_clock::now();
        auto outcome = run_java_tool(jvm_child_environment(java), test::held_folder(dir.path()).get(), dir / "step.log", {}, "s", cancel, 30s);
        const auto took = std::chrono::steady_clock::now() - started;
        // The join also makes cancelled_at fit to read below, as the other thread wrote it.
        canceller.join();
        if (cancelled) {
            ASSERT_FALSE(outcome);
            EXPECT_EQ(outcome.error().kind, GameErrorKind::Cancelled);
            EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, 1s);
        } else {
            ASSERT_TRUE(outcome) << outcome.error().message;
            ASSERT_TRUE(outcome->status);
            EXPECT_TRUE(outcome->status->success());
        }
        // Far below the 30-second limit and the 60-second sleeps, so neither of them can be what
        // ended the run.
        EXPECT_LT(took, 5s);
        ASSERT_TRUE(fs::exists(pid_file));
        const pid_t grandchild = std::stoi(read_file(pid_file));
        EXPECT_TRUE(ends_soon(grandchild)) << "grandchild " << grandchild << " survived the job";
        EXPECT_NE(read_file(dir / "step.log").find("started\n"), std::string::npos);
    }
}

TEST(JavaTool, TimeLimitAndCancellationKillTheTree) {
    veltra::test::TempDir dir;
    auto java = test::write_script(dir / "bin" / "java", "exec /bin/sleep 30\n");
    CancelSignal cancel;
    auto timed_out = run_java_tool(jvm_child_environment(java), test::held_folder(dir.path()).get(), dir / "step.log", {}, "s", cancel,
                                   300ms);
    // Reaching the time limit is no error: the outcome is there, but its status is empty because
    // the child did not end by itself.
    ASSERT_TRUE(timed_out);
    EXPECT_FALSE(timed_out->status);

    // The stop is requested before the second run begins and that run has no time limit, so only
    // the signal can end it before the sleep does.
    cancel.request_cancel();
    auto cancelled = run_java_tool(jvm_child_environment(java), test::held_folder(dir.path()).get(), dir / "step.log", {}, "s", cancel,
                                   std::nullopt);
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().kind, GameErrorKind::Cancelled);
}

TEST(JavaTool, WaitSleepsUntilTheStopWakesIt) {
    veltra::test::TempDir dir;
    auto java = test::write_script(dir / "bin" / "java", "echo started\nexec /bin/sleep 30\n");
    // The script sleeps 30 seconds, so the limit of 60 seconds can't be what ends the wait in the
    // first round.
    for (const std::optional<std::chrono::milliseconds> limit :
         {std::optional(60000ms), std::optional<std::chrono::milliseconds>()}) {
        SCOPED_TRACE(limit ? "with a time limit" : "without a time limit");
        // Each round needs a fresh signal, since a requested stop would end the next run at once.
        CancelSignal stop;
        auto call = veltra::test::start_waiting_call([&] {
            return run_java_tool(jvm_child_environment(java), test::held_folder(dir.path()).get(), dir / "step.log", {}, "s", stop,
                                 limit);
        });
        ASSERT_TRUE(veltra::test::poll_until(
            [&] { return read_file(dir / "step.log").find("started") != std::string::npos; }, 10s))
            << "the tool did not start";
        // While the child runs and nobody stops it, nothing wakes the wait.
        EXPECT_EQ(veltra::test::stop_alone_wakes(call, [&] { stop.request_cancel(); }), "");
        auto outcome = call.result.get();
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().kind, GameErrorKind::Cancelled);
        // The pump appends to an existing log, so a "started" left from this round would let the
        // next round's poll succeed before its tool runs.
        fs::remove(dir / "step.log");
    }
}

}  // namespace
}  // namespace veltra::game
