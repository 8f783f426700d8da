// The world of scripts/netns-run lives as long as anything its command started runs in its
// namespace, and not much longer: a game that the launcher started in a session of its own and
// left running, asking the world by real host names as a joined game does; a self-update's
// hand-over from the launcher to its updater and on to the new launcher, with a few hundred
// other processes to look through. An INT or TERM to the runner ends all of it before the
// world, a game that ignores TERM included; so does a Ctrl+C or a hang-up of the terminal
// scripts/run runs in, which signals its whole process group: the world answers the game until
// the game is gone, its stop is the terminal's last line, and the run's lock goes only then.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "command_output.h"
#include "testing/child.h"
#include "testing/poll.h"
#include "testing/temp_dir.h"

namespace veltra::world_lifetime {
namespace {

namespace fs = std::filesystem;

// The stand-in game: in a session of its own, it asks the world ROUNDS times (0 for as long as
// it runs) and notes its id; with IGNORE_TERM 1 it ignores TERM, as do its children.
constexpr const char* kGameScript = R"sh(d=$1 fetch=$2 rounds=$3 ignore_term=$4
stamp() { echo "$1 $(date +%s.%N)" >>"$d/events"; }
[ "$ignore_term" = 0 ] || trap '' TERM
echo $$ >"$d/game.pid"
i=0
while [ "$rounds" = 0 ] || [ $i -lt "$rounds" ]; do
    "$fetch" https://files.veltra.example/hello.txt >>"$d/answers" 2>&1
    i=$((i + 1))
    sleep 0.2
done
stamp "last ended"
)sh";

// The stand-in launcher: starts the game and ends once the game has had its first answer.
constexpr const char* kLauncherScript = R"sh(d=$1
stamp() { echo "$1 $(date +%s.%N)" >>"$d/events"; }
setsid sh "$d/game.sh" "$@" </dev/null >"$d/game.out" 2>&1 &
i=0
until [ -s "$d/answers" ]; do
    i=$((i + 1)); [ $i -lt 600 ] || { echo "the game had no answer" >&2; exit 3; }; sleep 0.1
done
stamp "first ended"
)sh";

// A few hundred idle processes, then the hand-over: the launcher (3 s) starts the updater half
// a second before it ends; the updater ends and half a second later the new launcher starts
// and runs 13 s; at 10 s the world is asked. Stand-ins are copies of one small program, since
// a script's executable is its interpreter.
constexpr const char* kHandOverScript = R"sh(d=$1 fetch=$2
install=$d/install
stamp() { echo "$1 $(date +%s.%N)" >>"$d/events"; }
i=0
while [ $i -lt 400 ]; do setpriv --pdeathsig KILL "$d/idle" 600 & i=$((i + 1)); done
(
    sleep 2.5
    "$install/.veltra-launcher-updates/beta/0123456789abcdef0123456789abcdef/updater.exe" 2
    sleep 0.5
    "$install/veltra-launcher" 13 &
    launcher=$!
    sleep 10
    "$fetch" https://files.veltra.example/hello.txt >>"$d/answers" 2>&1
    wait $launcher
    stamp "last ended"
) >"$d/hand-over.out" 2>&1 &
"$install/veltra-launcher" 3
stamp "first ended"
)sh";

constexpr const char* kAnswer = "status 200\nHello from the local world.\n--\n";

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// The wall-clock time of an event a script stamped, in seconds; negative when missing.
double stamped(const std::string& events, const std::string& name) {
    const auto at = events.find(name + " ");
    if (at == std::string::npos) return -1.0;
    // date writes the point whatever the locale; the number is read without it.
    const char* first = events.c_str() + at + name.size() + 1;
    double seconds = -1.0;
    std::from_chars(first, events.c_str() + events.size(), seconds);
    return seconds;
}

double wall_now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string repeated(const std::string& text, int times) {
    std::string result;
    for (int i = 0; i < times; ++i) result += text;
    return result;
}

/// Whether the process `pid` runs (a zombie has ended).
bool runs(const std::string& pid) {
    const std::string stat = read_text("/proc/" + pid + "/stat");
    const auto end_of_name = stat.rfind(')');
    return end_of_name != std::string::npos && stat.size() > end_of_name + 2 &&
           stat[end_of_name + 2] != 'Z';
}

/// Processes whose executable lies under `dir` and the game (its id in `dir`/game.pid), killed;
/// what they were.
std::string end_processes_of(const fs::path& dir) {
    std::string found;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator("/proc", ignored)) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        const auto exe = fs::read_symlink(entry.path() / "exe", ignored);
        if (exe.string().rfind(dir.string() + "/", 0) != 0) continue;
        found += pid + " " + exe.string() + "\n";
        ::kill(std::stoi(pid), SIGKILL);
    }
    const std::string game = read_text(dir / "game.pid");
    if (!game.empty() && runs(game.substr(0, game.find('\n')))) {
        found += "the game " + game;
        ::kill(std::stoi(game), SIGKILL);
    }
    return found;
}

/// A folder with the scripts, and for the hand-over its install folder of stand-ins.
void prepare(const fs::path& dir) {
    const auto updates =
        dir / "install/.veltra-launcher-updates/beta/0123456789abcdef0123456789abcdef";
    fs::create_directories(updates);
    for (const auto& copy :
         {dir / "install/veltra-launcher", updates / "updater.exe", dir / "idle"}) {
        fs::copy_file("/bin/sleep", copy);
        ASSERT_EQ(::chmod(copy.c_str(), 0755), 0);
    }
    std::ofstream(dir / "game.sh") << kGameScript;
    std::ofstream(dir / "launcher.sh") << kLauncherScript;
    std::ofstream(dir / "hand-over.sh") << kHandOverScript;
}

std::string bin_dir() {
    return std::string(VELTRA_TEST_BINARY_DIR) + "/bin/";
}

std::string runner() {
    return std::string(VELTRA_TEST_SOURCE_DIR) + "/scripts/netns-run";
}

std::string trace_of(const fs::path& dir) {
    const fs::path release = dir / "checkout/build/release";
    return "events:\n" + read_text(dir / "events") + "answers:\n" + read_text(dir / "answers") +
           "game output:\n" + read_text(dir / "game.out") + "hand-over output:\n" +
           read_text(dir / "hand-over.out") + "runner:\n" + read_text(dir / "runner.out") +
           "world log:\n" + read_text(dir / "world.log") + "scripts/run's log:\n" +
           read_text(release / "run.log") + "its request log:\n" +
           read_text(release / "world-requests.log");
}

void write_program(const fs::path& path, const std::string& text) {
    std::ofstream(path) << text;
    ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
}

/// A checkout under `dir` with the run's scripts, the world, and stand-ins for the package
/// check, the build, the keyring daemon (in `dir`/stand-ins, for PATH) and the launcher (the
/// stand-in launcher above): scripts/run runs there as from a terminal, in a few seconds.
void prepare_checkout(const fs::path& dir) {
    const fs::path checkout = dir / "checkout";
    const fs::path release = checkout / "build/release";
    fs::create_directories(checkout / "scripts");
    fs::create_directories(release / "bin");
    fs::create_directories(dir / "stand-ins");
    for (const char* script : {"run", "run-lock", "netns-run"}) {
        fs::copy_file(fs::path(VELTRA_TEST_SOURCE_DIR) / "scripts" / script,
                      checkout / "scripts" / script);
    }
    for (const fs::path& done : {checkout / "scripts/setup", checkout / "scripts/build-progress",
                                 dir / "stand-ins/gnome-keyring-daemon"}) {
        ASSERT_NO_FATAL_FAILURE(write_program(done, "#!/bin/sh\nexit 0\n"));
    }
    std::ofstream(release / "build.ninja");
    fs::create_symlink(bin_dir() + "veltra-devserver", release / "bin/veltra-devserver");
    ASSERT_NO_FATAL_FAILURE(write_program(release / "bin/veltra-launcher",
                                          std::string("#!/bin/sh\n") + kLauncherScript));
}

/// `environment` with `entry` (NAME=value) in place of its NAME's.
void set_entry(std::vector<std::string>& environment, const std::string& entry) {
    const std::string name = entry.substr(0, entry.find('=') + 1);
    std::erase_if(environment, [&](const std::string& each) { return each.starts_with(name); });
    environment.push_back(entry);
}

/// Whether /proc/locks (`locks`) shows process `pid` waiting for a lock.
bool waits_for_lock(const std::string& locks, pid_t pid) {
    std::istringstream lines(locks);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string number, arrow, kind, mode, access, owner;
        words >> number >> arrow >> kind >> mode >> access >> owner;
        if (arrow == "->" && owner == std::to_string(pid)) return true;
    }
    return false;
}

/// The last line of `text`.
std::string last_line(const std::string& text) {
    const std::string lines = text.ends_with('\n') ? text.substr(0, text.size() - 1) : text;
    return lines.substr(lines.rfind('\n') + 1);
}

/// A test of the runner in a folder of its own with the stand-ins (`prepare`), where the
/// system gives namespaces.
template <typename Row>
class RunnerTest : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override {
        if (!e2e::namespaces_available())
            GTEST_SKIP() << "no network namespaces here (needs root or user namespaces)";
        ASSERT_NO_FATAL_FAILURE(prepare(dir_.path()));
    }

    test::TempDir dir_;
};

/// A row's name, for the test's name and its messages.
template <typename Row>
std::string row_name(const ::testing::TestParamInfo<Row>& info) {
    return info.param.name;
}

struct LifetimeCase {
    const char* name;
    const char* script;  // in the folder, run with it and the fetch program
    const char* game;    // the game's rounds and whether it ignores TERM; empty without a game
    int answers;         // how many times the world is asked
};

void PrintTo(const LifetimeCase& row, std::ostream* out) { *out << row.name; }

class WorldLifetimeTest : public RunnerTest<LifetimeCase> {};

TEST_P(WorldLifetimeTest, TheWorldServesUntilTheLastProgramEndsAndStopsSoonAfter) {
    const LifetimeCase& row = GetParam();
    const test::TempDir& dir = dir_;

    const std::string d = dir.path().string();
    // The runner ends with this test program, should it be ended early.
    const std::string command =
        "exec setpriv --pdeathsig KILL -- " + runner() + " --devserver " + bin_dir() +
        "veltra-devserver --world-log " + d + "/world.log -- sh " + d + "/" + row.script + " " + d +
        " " + bin_dir() + "veltra-e2e-fetch " + row.game + " </dev/null >" + d + "/runner.out 2>&1";
    const int status = std::system(command.c_str());
    const double world_gone = wall_now();

    const std::string events = read_text(dir / "events");
    const std::string trace =
        trace_of(dir.path()) + "the world was gone at " + std::to_string(world_gone);
    const std::string left = end_processes_of(dir.path());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << trace;
    EXPECT_EQ(read_text(dir / "answers"), repeated(kAnswer, row.answers)) << trace;
    // The world answered after the first program had ended.
    EXPECT_GT(stamped(events, "last ended"), stamped(events, "first ended")) << trace;
    EXPECT_GT(stamped(events, "first ended"), 0.0) << trace;
    const double gone_after_last = world_gone - stamped(events, "last ended");
    EXPECT_GT(gone_after_last, 0.0) << trace;
    EXPECT_LT(gone_after_last, 5.0) << trace;
    EXPECT_NE(read_text(dir / "world.log").find("devserver: stopping\n"), std::string::npos)
        << trace;
    EXPECT_EQ(left, "") << trace;
}

INSTANTIATE_TEST_SUITE_P(Programs, WorldLifetimeTest,
                         ::testing::Values(LifetimeCase{"AGameThatOutlivesItsLauncher",
                                                        "launcher.sh", "10 0", 10},
                                           LifetimeCase{"AHandOverToTheUpdaterAndTheNewLauncher",
                                                        "hand-over.sh", "", 1}),
                         row_name<LifetimeCase>);

struct StopCase {
    const char* name;
    int signal;
    const char* ignore_term;
    const char* end;  // how the runner ends
    /// The whole scripts/run in a checkout of stand-ins (`prepare_checkout`), signalled as a
    /// terminal signals: its whole process group. Otherwise the runner alone, signalled itself.
    bool from_terminal = false;
};

void PrintTo(const StopCase& row, std::ostream* out) { *out << row.name; }

class RunnerStopTest : public RunnerTest<StopCase> {};

TEST_P(RunnerStopTest, ASignalEndsTheGameThatOutlivedTheLauncherAndThenTheWorld) {
    const StopCase& row = GetParam();
    const test::TempDir& dir = dir_;
    const fs::path release = dir / "checkout/build/release";

    const std::vector<std::string> game = {dir.path().string(), bin_dir() + "veltra-e2e-fetch",
                                           "0", row.ignore_term};
    platform::ChildCommand command;
    command.environment = platform::current_environment();
    if (row.from_terminal) {
        ASSERT_NO_FATAL_FAILURE(prepare_checkout(dir.path()));
        command.program = dir / "checkout/scripts/run";
        command.arguments = game;
        // No display: the run starts an X server of its own, which takes a Ctrl+C itself.
        std::erase_if(command.environment, [](const std::string& entry) {
            return entry.starts_with("DISPLAY=") || entry.starts_with("WAYLAND_DISPLAY=");
        });
        const char* path = std::getenv("PATH");
        set_entry(command.environment,
                  "PATH=" + (dir / "stand-ins").string() + ":" + (path ? path : "/usr/bin:/bin"));
    } else {
        command.program = runner();
        command.arguments = {"--devserver", bin_dir() + "veltra-devserver", "--world-log",
                             (dir / "world.log").string(), "--", "sh",
                             (dir / "launcher.sh").string()};
        command.arguments.insert(command.arguments.end(), game.begin(), game.end());
    }
    command.stderr_mode = platform::ChildStream::File;
    command.stderr_file = dir / "runner.out";
    test::TestChild runner_process(std::move(command));
    ASSERT_TRUE(runner_process.started()) << runner_process.output();
    // What the world's terminal shows.
    const fs::path world_log = row.from_terminal ? dir / "runner.out" : dir / "world.log";

    // The launcher has ended and the game plays on.
    const bool playing =
        test::poll_until([&] { return stamped(read_text(dir / "events"), "first ended") > 0.0; },
                         std::chrono::seconds(60));
    ASSERT_TRUE(playing) << trace_of(dir.path());
    const std::string game_pid = read_text(dir / "game.pid");
    ASSERT_TRUE(runs(game_pid.substr(0, game_pid.find('\n')))) << trace_of(dir.path());
    // The moment the run's lock goes, a copy of the terminal as it was then.
    std::optional<test::TestChild> watcher;
    if (row.from_terminal) {
        platform::ChildCommand watch;
        watch.program = "/usr/bin/flock";
        watch.arguments = {"-w", "120", (release / "run.lock").string(), "cp",
                           (dir / "runner.out").string(), (dir / "at-unlock.out").string()};
        watch.environment = platform::current_environment();
        watcher.emplace(std::move(watch));
        std::string locks;
        const bool waiting = test::poll_until(
            [&] { return waits_for_lock(locks = read_text("/proc/locks"), watcher->pid()); },
            std::chrono::seconds(60));
        ASSERT_TRUE(waiting) << "/proc/locks:\n" << locks << trace_of(dir.path());
    }
    const std::size_t answered = read_text(dir / "answers").size() / std::strlen(kAnswer);
    const double signalled = wall_now();
    const pid_t signalled_pid = row.from_terminal ? -runner_process.pid() : runner_process.pid();
    ASSERT_EQ(::kill(signalled_pid, row.signal), 0);
    const auto end = runner_process.wait(std::chrono::seconds(60));
    const double ended = wall_now();

    const std::string trace = trace_of(dir.path()) + "signalled at " + std::to_string(signalled) +
                              ", the runner ended at " + std::to_string(ended);
    EXPECT_EQ(test::describe_end(end), row.end) << trace;
    EXPECT_FALSE(runs(game_pid.substr(0, game_pid.find('\n')))) << trace;
    // The world answered every question of the game, also after the signal while the game
    // ignored it, and stopped last.
    const std::string answers = read_text(dir / "answers");
    const std::size_t answers_in_all = answers.size() / std::strlen(kAnswer);
    EXPECT_EQ(answers, repeated(kAnswer, static_cast<int>(answers_in_all))) << trace;
    if (std::string_view(row.ignore_term) == "1") {
        EXPECT_GT(answers_in_all, answered) << trace;
    }
    EXPECT_EQ(last_line(read_text(world_log)), "devserver: stopping") << trace;
    if (watcher) {
        EXPECT_EQ(test::describe_end(watcher->wait()), "exit 0") << watcher->output();
        EXPECT_EQ(last_line(read_text(dir / "at-unlock.out")), "devserver: stopping")
            << "the terminal when the lock went:\n"
            << read_text(dir / "at-unlock.out") << trace;
    }
    EXPECT_EQ(end_processes_of(dir.path()), "") << trace;
}

INSTANTIATE_TEST_SUITE_P(
    Signals, RunnerStopTest,
    ::testing::Values(StopCase{"Interrupt", SIGINT, "0", "exit 130"},
                      StopCase{"Terminate", SIGTERM, "0", "exit 143"},
                      StopCase{"TerminateAGameThatIgnoresIt", SIGTERM, "1", "exit 143"},
                      StopCase{"CtrlCInTheTerminal", SIGINT, "1", "exit 130", true},
                      StopCase{"HangUpOfTheTerminal", SIGHUP, "1", "exit 129", true}),
    row_name<StopCase>);

}  // namespace
}  // namespace veltra::world_lifetime
