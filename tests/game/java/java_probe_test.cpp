/*
 * Tests how a java program is judged: its property listing must name Java 21 on 64-bit x86. The
 * first tests feed listings as plain strings; the fixture's tests then run shell scripts posing as
 * java, so that exit status, output streams, time limit and cancellation count as well. Each
 * script sits in a temporary folder owned by the test's fixture, which also holds the cancel
 * signal passed to the probes. Where the fate of a process matters, the script writes its pid to a
 * file and the test looks that pid up afterwards.
 */
#include "game/java/java_probe.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "game/java_test_support.h"
#include "testing/poll.h"
#include "testing/sleeps.h"
#include "testing/temp_dir.h"

namespace veltra::game {
namespace {

using namespace std::chrono_literals;
using test::java_script;
using test::property_listing;
using test::write_script;

TEST(JavaProperty, ReadsTheFirstMatchingLine) {
    const std::string key(kJavaVersionProperty);
    // The listing mixes CRLF and LF line ends, padding around names and values, a line with no
    // equals sign and a last line with no newline. The key stands twice, with 21 before 17, so the
    // answer tells which line wins.
    const std::string listing = "Property settings:\r\n"
                                "    " + key + "   =   21  \r\n"
                                "    " + key + " = 17\n"
                                "    weird = a=b\n"
                                "    empty =\n"
                                "no equals sign here\n"
                                "  os.arch = amd64";
    EXPECT_EQ(java_property(listing, key), "21");
    // The line is split at its first equals sign, so "weird = a=b" keeps "a=b" as its value.
    EXPECT_EQ(java_property(listing, "weird"), "a=b");
    // A name with nothing after the equals sign gives an empty string, while a name not found
    // gives nullopt. Callers can tell the two apart.
    EXPECT_EQ(java_property(listing, "empty"), "");
    EXPECT_EQ(java_property(listing, "os.arch"), "amd64");
    // Names are compared with case.
    EXPECT_EQ(java_property(listing, "OS.ARCH"), std::nullopt);
    EXPECT_EQ(java_property(listing, "java.version"), std::nullopt);
}

TEST(JavaProperties, AcceptsOnlyJava21On64BitX86) {
    struct Case {
        std::string listing;
        std::optional<std::string> error;  // nothing: accepted
    };
    const std::string version_error = "Нужна Java21; выбранный runtime имеет другую версию.";
    const std::string arch_error = "Нужна Java 21 x64.";
    // Both fields are matched as whole, exact strings: "21.0" and "1.21" are not 21, and "AMD64"
    // is not amd64. The version is judged first, so 17 on x86 gets the version error although its
    // architecture is wrong too. An empty listing fails at that same first check.
    const Case cases[] = {
        {property_listing("21", "amd64"), std::nullopt},
        {property_listing("21", "x86_64"), std::nullopt},
        {property_listing("17", "amd64"), version_error},
        {property_listing("25", "amd64"), version_error},
        {property_listing("21.0", "amd64"), version_error},
        {property_listing("1.21", "amd64"), version_error},
        {property_listing("17", "x86"), version_error},
        {property_listing("21", "aarch64"), arch_error},
        {property_listing("21", "x86"), arch_error},
        {property_listing("21", "AMD64"), arch_error},
        {"", version_error},
    };
    for (const auto& c : cases) {
        auto runtime = parse_java_properties("/opt/java/bin/java", c.listing);
        if (!c.error) {
            ASSERT_TRUE(runtime) << c.listing;
            continue;
        }
        ASSERT_FALSE(runtime) << c.listing;
        EXPECT_EQ(runtime.error(), game_error(GameErrorKind::Invalid, *c.error)) << c.listing;
    }
    // With just these two lines in the listing, the reported version falls back to the value of
    // the required property, here "21".
    auto without_version = parse_java_properties(
        "/j", std::string(kJavaVersionProperty) + " = 21\nos.arch = amd64\n");
    ASSERT_TRUE(without_version);
    EXPECT_EQ(without_version->version, "21");
}

class JavaProbe : public ::testing::Test {
protected:
    // The name becomes a folder of its own, so scripts with different names in one test don't
    // overwrite each other.
    std::filesystem::path script(const std::string& name, const std::string& body) {
        return write_script(dir_ / name / "bin" / "java", body);
    }
    // Expected text of a probe error: the path exactly as the caller passed it, then the detail.
    std::string message(const std::filesystem::path& java, const std::string& detail) {
        return "Java «" + java.string() + "»: " + detail;
    }
    veltra::test::TempDir dir_;
    CancelSignal cancel_;
};

TEST_F(JavaProbe, AcceptsJava21AndRecordsTheResolvedPath) {
    auto java = script("good", java_script("21", "amd64", "21.0.5"));
    // The probe is called through a linked folder, yet the recorded path must be the canonical
    // one, so a later change of the link does not alter what was recorded.
    std::filesystem::create_directory_symlink(dir_ / "good", dir_ / "link");
    auto runtime = probe_java(dir_ / "link" / "bin" / "java", cancel_);
    ASSERT_TRUE(runtime) << runtime.error().message;
    EXPECT_EQ(runtime->java, std::filesystem::canonical(java));
    EXPECT_EQ(runtime->version, "21.0.5");
    EXPECT_EQ(runtime->architecture, "amd64");
    EXPECT_EQ(runtime->format, 1u);
    EXPECT_FALSE(runtime->package_sha256);
}

TEST_F(JavaProbe, RefusesEveryOtherAnswerWithoutHanging) {
    const std::string version_error = "Нужна Java21; выбранный runtime имеет другую версию.";
    struct Case {
        std::string name;
        std::string body;
        std::string detail;
    };
    // In the exit1 and killed cases the listing is a good one, so the refusal comes from how the
    // process ended. In stdout_only the same good listing goes to standard output and counts as no
    // listing at all, hence the version error.
    const Case cases[] = {
        {"java17", java_script("17", "amd64"), version_error},
        {"java25", java_script("25", "amd64"), version_error},
        {"java21dot0", java_script("21.0", "amd64"), version_error},
        {"aarch64", java_script("21", "aarch64"), "Нужна Java 21 x64."},
        {"exit1", java_script("21", "amd64") + "exit 1\n",
         "процесс проверки завершился с кодом exit code: 1"},
        {"killed", java_script("21", "amd64") + "kill -9 $$\n",
         "процесс проверки завершился с кодом signal: 9 (SIGKILL)"},
        {"stdout_only", "printf '%s' '" + property_listing("21", "amd64") + "'\n", version_error},
    };
    for (const auto& c : cases) {
        auto java = script(c.name, c.body);
        auto runtime = probe_java(java, cancel_);
        ASSERT_FALSE(runtime) << c.name;
        // The details for a wrong version or architecture are worded as in the parser's test, but
        // here the kind is Java instead of Invalid and the path is put in front.
        EXPECT_EQ(runtime.error(), game_error(GameErrorKind::Java, message(java, c.detail)))
            << c.name;
    }
}

TEST_F(JavaProbe, RefusesRelativeAndMissingPaths) {
    auto relative = probe_java("bin/java", cancel_);
    ASSERT_FALSE(relative);
    EXPECT_EQ(relative.error(),
              game_error(GameErrorKind::Java, "Java «bin/java»: укажите полный путь java"));

    // The system would read the path up to the NUL and run the Java before it.
    auto java = script("cut", java_script("21", "amd64"));
    // This path is accepted by itself, so the refusal below can come only from what is appended to
    // it.
    ASSERT_TRUE(probe_java(java, cancel_));
    // The length 6 is needed: without it the string would end at the leading NUL and nothing would
    // be appended.
    const std::filesystem::path cut = java.native() + std::string("\0/none", 6);
    auto refused = probe_java(cut, cancel_);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), game_error(GameErrorKind::Java, message(cut, "укажите полный путь java")));

    auto missing = probe_java(dir_ / "none" / "java", cancel_);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, GameErrorKind::Java);
    // Only the beginning is compared, leaving the reason after the path open.
    EXPECT_TRUE(missing.error().message.starts_with(message(dir_ / "none" / "java", "")));
}

TEST_F(JavaProbe, TimeLimitKillsTheChild) {
    const auto pid_file = dir_ / "pid";
    // The exec keeps the shell's pid, so the number in the file is that of the sleeping process
    // itself.
    auto java = script("sleeper", "echo $$ > '" + pid_file.string() + "'\nexec /bin/sleep 30\n");
    auto runtime = detail::probe_java_within(java, cancel_, 500ms);
    ASSERT_FALSE(runtime);
    // The text names 10 seconds although this call allows 500 ms: the message is fixed and does
    // not follow the limit passed in.
    EXPECT_EQ(runtime.error(),
              game_error(GameErrorKind::Java, message(java, "нет ответа за 10 секунд")));
    std::ifstream in(pid_file);
    pid_t pid = 0;
    in >> pid;
    // A pid of 0 would make the kill below address the test's own process group, so an unread file
    // has to stop the test here.
    ASSERT_GT(pid, 0);
    // Signal 0 sends nothing and only asks whether the pid exists. A zombie still exists, so the
    // probe must have reaped the child as well as killed it.
    EXPECT_NE(::kill(pid, 0), 0) << "the probe's child outlived it";
}

TEST_F(JavaProbe, CancellationEndsAWaitingProbeAtOnce) {
    // The stop comes once the probe runs; until then nothing wakes its wait.
    const auto running = dir_ / "running";
    auto java = script("sleeper", "echo > \"" + running.string() + "\"\nexec /bin/sleep 30\n");
    auto call = veltra::test::start_waiting_call([&] { return probe_java(java, cancel_); });
    ASSERT_TRUE(veltra::test::poll_until([&] { return std::filesystem::exists(running); }, 10s))
        << "the probe did not start";
    EXPECT_EQ(veltra::test::stop_alone_wakes(call, [&] { cancel_.request_cancel(); }), "");
    auto runtime = call.result.get();
    ASSERT_FALSE(runtime);
    EXPECT_EQ(runtime.error().kind, GameErrorKind::Cancelled);

    // The signal stays requested after the first probe, so even a good java is now answered with
    // Cancelled.
    auto again = probe_java(script("good", java_script("21", "amd64")), cancel_);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind, GameErrorKind::Cancelled);
}

TEST_F(JavaProbe, AFloodOfOutputIsKeptWholeAndStillAnswered) {
    // 2 MB of lines before the listing and 10 MB on each stream after it: the listing is read
    // wherever it lies.
    auto java = script("flood", "/usr/bin/yes 'filler line' | /usr/bin/head -c 2000000 >&2\n" +
                                    java_script("21", "amd64") +
                                    "/usr/bin/head -c 10000000 /dev/zero\n"
                                    "/usr/bin/head -c 10000000 /dev/zero >&2\n");
    // A pipe holds far less than 10 MB, so the script can finish only if both streams are drained
    // while it runs. The filler line is 12 bytes and 2000000 is no multiple of 12, so the filler
    // stops at "filler l" and the next output on that stream continues the same line.
    auto runtime = probe_java(java, cancel_);
    ASSERT_TRUE(runtime) << runtime.error().message;
    EXPECT_EQ(runtime->architecture, "amd64");
}

// Whether `pid` runs and is no zombie.
bool running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    // The process name stands in parentheses and may itself contain spaces or a closing one, so
    // the last one in the line is the reliable mark. In "12 (sleep) S 1" the state letter lies two
    // characters after it.
    const auto end = line.rfind(')');
    return end != std::string::npos && end + 2 < line.size() && line[end + 2] != 'Z';
}

TEST_F(JavaProbe, TheProbeRunsJavaWithoutAJob) {
    // The probed java leaves a process behind, away from its streams: the probe answers when
    // java ends and leaves that process alone.
    const auto pid_file = dir_ / "left.pid";
    auto java = script("leaves", "/bin/sleep 30 </dev/null >/dev/null 2>&1 &\necho $! > '" +
                                     pid_file.string() + "'\n" + java_script("21", "amd64"));
    auto runtime = probe_java(java, cancel_);
    ASSERT_TRUE(runtime) << runtime.error().message;
    std::ifstream in(pid_file);
    pid_t left = 0;
    in >> left;
    ASSERT_GT(left, 0);
    // The zombie check matters here, since a mere lookup of the pid would also succeed for a
    // process already killed. The process is then ended by hand, as nothing else stops it before
    // its 30 seconds are over.
    EXPECT_TRUE(running(left)) << "the probe ended what java left behind";
    ::kill(left, SIGKILL);
}

}  // namespace
}  // namespace veltra::game
