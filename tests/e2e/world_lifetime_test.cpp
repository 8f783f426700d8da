// The world of scripts/netns-run lives as long as anything its command started runs in its
// namespace, and not much longer: a game that the launcher started in a session of its own and
// left running, asking the world by real host names as a joined game does; a self-update's
// hand-over from the launcher to its updater and on to the new launcher, with a few hundred
// other processes to look through. An INT or TERM to the runner ends all of it before the
// world, a game that ignores TERM included; so does, for scripts/run, a Ctrl+C or a hang-up of
// its terminal, whether that signals its whole process group (as a shell does on a hang-up) or,
// when scripts/run is the terminal's own program, the leader of its session alone (the process
// that holds the run's lock), and a TERM to that process: the world answers the game until the
// game is gone, its stop is its last line in the terminal and in the request log, and the run's
// lock goes only once the world has gone. The terminal names the virtual display the run
// starts, and the run's log holds whole lines.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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
#include <thread>
#include <vector>

#include "command_output.h"
#include "platform/unique_fd.h"
#include "run_checkout.h"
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

/// What the stand-in launcher of a checkout writes first, to its log (run.log).
constexpr const char* kLauncherStarts = "echo 'launcher: starts'";

/// A checkout under `dir` where scripts/run runs as from a terminal, in a few seconds
/// (`e2e::prepare_run_checkout`), its launcher the stand-in launcher above.
void prepare_checkout(const fs::path& dir) {
    e2e::prepare_run_checkout(
        dir, std::string("#!/bin/sh\n") + kLauncherStarts + "\n" + kLauncherScript);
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
    const std::string command = "exec setpriv --pdeathsig KILL -- " + runner() + " --devserver " +
                                e2e::bin_dir() + "veltra-devserver --world-log " + d +
                                "/world.log -- sh " + d + "/" + row.script + " " + d + " " +
                                e2e::bin_dir() + "veltra-e2e-fetch " + row.game + " </dev/null >" +
                                d + "/runner.out 2>&1";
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

/// A pseudo-terminal as a terminal window has one: a thread reads what it shows, appending it to
/// a file with its line ends as "\n", until the window closes.
class PseudoTerminal {
public:
    explicit PseudoTerminal(fs::path screen_file) : screen_file_(std::move(screen_file)) {
        screen_.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
        char name[128];
        int wake[2];
        if (!screen_ || ::grantpt(screen_.get()) != 0 || ::unlockpt(screen_.get()) != 0 ||
            ::ptsname_r(screen_.get(), name, sizeof name) != 0 || ::pipe2(wake, O_CLOEXEC) != 0) {
            return;
        }
        wake_out_.reset(wake[0]);
        wake_in_.reset(wake[1]);
        device_path_ = name;
        // Held until the end, so that the screen side reads no end while the run's programs
        // have yet to open the device or have all closed it.
        device_.reset(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
        if (device_) reader_ = std::thread([this] { show(); });
    }
    ~PseudoTerminal() { close_window(); }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    [[nodiscard]] bool opened() const { return reader_.joinable(); }
    /// The device a program opens as its terminal.
    [[nodiscard]] const std::string& device_path() const { return device_path_; }
    /// Keys typed in the window.
    bool type(std::string_view keys) {
        return ::write(screen_.get(), keys.data(), keys.size()) ==
               static_cast<ssize_t>(keys.size());
    }
    /// Closes the window: the reading stops and the screen side closes, which hangs up the
    /// terminal.
    void close_window() {
        if (reader_.joinable()) {
            const char stop = 1;
            [[maybe_unused]] const ssize_t woken = ::write(wake_in_.get(), &stop, 1);
            reader_.join();
        }
        screen_.reset();
    }

private:
    void show() {
        std::ofstream screen(screen_file_, std::ios::binary | std::ios::app);
        for (;;) {
            pollfd ready[2] = {{screen_.get(), POLLIN, 0}, {wake_out_.get(), POLLIN, 0}};
            if (::poll(ready, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (ready[1].revents != 0) return;
            char buffer[4096];
            const ssize_t got = ::read(screen_.get(), buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return;
            std::string shown(buffer, static_cast<std::size_t>(got));
            std::erase(shown, '\r');
            screen << shown << std::flush;
        }
    }

    fs::path screen_file_;
    platform::UniqueFd screen_;
    platform::UniqueFd device_;
    platform::UniqueFd wake_out_;
    platform::UniqueFd wake_in_;
    std::string device_path_;
    std::thread reader_;
};

/// Who gets the signal.
enum class Target {
    Runner,  ///< scripts/netns-run alone
    /// The whole scripts/run in a checkout of stand-ins (`prepare_checkout`), its whole process
    /// group, as a terminal signals at Ctrl+C and a shell when its terminal hangs up.
    Group,
    /// That scripts/run's process that holds its lock, alone: the one a refused run names.
    Holder,
    /// That scripts/run as the program of a pseudo-terminal, the leader of its session: SIGINT
    /// is Ctrl+C typed there, SIGHUP the terminal's window closed.
    Terminal,
};

struct StopCase {
    const char* name;
    int signal;
    const char* ignore_term;
    const char* end;  // how the runner ends
    Target target = Target::Runner;
};

void PrintTo(const StopCase& row, std::ostream* out) { *out << row.name; }

/// The lines of `text`.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

/// The virtual display that the run's line "run: no display; …" in `terminal` names, as
/// "DISPLAY=… XAUTHORITY=…"; empty when no line names one.
std::string named_display(const std::string& terminal) {
    constexpr std::string_view kSaid = "run: no display; the launcher runs on a virtual X display "
                                       "(Xvfb): ";
    for (const std::string& line : lines_of(terminal)) {
        if (line.starts_with(kSaid)) return line.substr(kSaid.size());
    }
    return {};
}

/// Ends what still runs of a scripts/run in the checkout under `dir` (`prepare_checkout`): the
/// process group that the holder of its lock leads (the world goes with its runner) and the
/// game.
void end_run(const fs::path& dir) {
    const std::string holder = read_text(dir / "checkout/build/release/run.lock");
    pid_t pid = 0;
    std::from_chars(holder.data(), holder.data() + holder.size(), pid);
    // Only while that number is still the run's.
    if (pid > 1 && runs(std::to_string(pid)) &&
        read_text("/proc/" + std::to_string(pid) + "/cmdline").find(dir.string()) !=
            std::string::npos) {
        ::kill(-pid, SIGKILL);
    }
    end_processes_of(dir);
}

/// `end_run` when the test leaves, also after a failed assertion.
class EndsTheRun {
public:
    explicit EndsTheRun(fs::path dir) : dir_(std::move(dir)) {}
    EndsTheRun(const EndsTheRun&) = delete;
    EndsTheRun& operator=(const EndsTheRun&) = delete;
    ~EndsTheRun() { end_run(dir_); }

private:
    fs::path dir_;
};

class RunnerStopTest : public RunnerTest<StopCase> {};

TEST_P(RunnerStopTest, ASignalEndsTheGameThatOutlivedTheLauncherAndThenTheWorld) {
    const StopCase& row = GetParam();
    const test::TempDir& dir = dir_;
    const fs::path release = dir / "checkout/build/release";
    const bool checkout = row.target != Target::Runner;
    // The terminal, should the row close it, shows nothing of the end.
    const bool window_closed = row.target == Target::Terminal && row.signal == SIGHUP;

    const std::vector<std::string> game = {dir.path().string(), e2e::bin_dir() + "veltra-e2e-fetch",
                                           "0", row.ignore_term};
    std::optional<PseudoTerminal> terminal;
    platform::ChildCommand command;
    command.environment = platform::current_environment();
    if (checkout) {
        ASSERT_NO_FATAL_FAILURE(prepare_checkout(dir.path()));
        command.program = dir / "checkout/scripts/run";
        command.arguments = game;
        if (row.target == Target::Terminal) {
            terminal.emplace(dir / "runner.out");
            ASSERT_TRUE(terminal->opened()) << "no pseudo-terminal: " << std::strerror(errno);
            // A session of its own whose terminal that is, as xterm -e or ssh -t start it.
            constexpr const char* kLeading =
                R"(tty=$1; shift; exec setsid --wait --ctty "$@" <"$tty" >"$tty" 2>&1)";
            command.arguments.insert(
                command.arguments.begin(),
                {"-c", kLeading, "sh", terminal->device_path(), command.program.string()});
            command.program = "/bin/sh";
        }
        // No display: the run starts an X server of its own, which takes a Ctrl+C itself.
        std::erase_if(command.environment, [](const std::string& entry) {
            return entry.starts_with("DISPLAY=") || entry.starts_with("WAYLAND_DISPLAY=");
        });
        const char* path = std::getenv("PATH");
        e2e::set_entry(command.environment, "PATH=" + (dir / "stand-ins").string() + ":" +
                                                (path ? path : "/usr/bin:/bin"));
    } else {
        command.program = runner();
        command.arguments = {"--devserver",
                             e2e::bin_dir() + "veltra-devserver",
                             "--world-log",
                             (dir / "world.log").string(),
                             "--",
                             "sh",
                             (dir / "launcher.sh").string()};
        command.arguments.insert(command.arguments.end(), game.begin(), game.end());
    }
    if (!terminal) {
        command.stderr_mode = platform::ChildStream::File;
        command.stderr_file = dir / "runner.out";
    }
    // However the test ends, nothing of the run stays.
    const EndsTheRun ends_the_run{dir.path()};
    test::TestChild runner_process(std::move(command));
    ASSERT_TRUE(runner_process.started()) << runner_process.output();
    // What the world's terminal shows.
    const fs::path world_log = checkout ? dir / "runner.out" : dir / "world.log";

    // The launcher has ended and the game plays on.
    const bool playing =
        test::poll_until([&] { return stamped(read_text(dir / "events"), "first ended") > 0.0; },
                         std::chrono::seconds(60));
    ASSERT_TRUE(playing) << trace_of(dir.path());
    const std::string game_pid = read_text(dir / "game.pid");
    ASSERT_TRUE(runs(game_pid.substr(0, game_pid.find('\n')))) << trace_of(dir.path());
    // The moment the run's lock goes, copies of the terminal and the request log as they were
    // then, and whether the world had gone (its state folder's lock was free).
    std::optional<test::TestChild> watcher;
    if (checkout) {
        // The virtual display the terminal names can be looked at.
        const std::string display = named_display(read_text(dir / "runner.out"));
        EXPECT_NE(display, "") << trace_of(dir.path());
        if (!display.empty()) {
            const auto looked = e2e::run_command(display + " xwininfo -root 2>&1");
            EXPECT_EQ(looked.status, 0) << display << "\n" << looked.output;
        }

        platform::ChildCommand watch;
        watch.program = "/usr/bin/flock";
        constexpr const char* kAtUnlock = R"(cp "$1" "$2"; cp "$3" "$4"
            if flock -n "$5" true; then echo gone; else echo running; fi >"$6")";
        watch.arguments = {"-w",
                           "120",
                           (release / "run.lock").string(),
                           "sh",
                           "-c",
                           kAtUnlock,
                           "sh",
                           (dir / "runner.out").string(),
                           (dir / "at-unlock.out").string(),
                           (release / "world-requests.log").string(),
                           (dir / "requests-at-unlock.log").string(),
                           (release / "world-state/world.lock").string(),
                           (dir / "world-at-unlock").string()};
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
    if (row.target == Target::Terminal) {
        if (row.signal == SIGINT) {
            ASSERT_TRUE(terminal->type("\x03")) << std::strerror(errno);
        } else {
            terminal->close_window();
        }
    } else {
        // The process that holds the lock is scripts/run's own: it runs scripts/run-lock in
        // its place.
        const pid_t pid =
            row.target == Target::Group ? -runner_process.pid() : runner_process.pid();
        ASSERT_EQ(::kill(pid, row.signal), 0);
    }
    const auto end = runner_process.wait(std::chrono::seconds(60));
    const double ended = wall_now();
    // Should it still run, it goes now, so that the test ends within its limit.
    if (!end) end_run(dir.path());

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
    if (!window_closed) {
        // A pseudo-terminal's reader shows the last of it a moment later.
        std::string shown;
        test::poll_until(
            [&] {
                shown = read_text(world_log);
                return last_line(shown) == "devserver: stopping";
            },
            terminal ? std::chrono::seconds(30) : std::chrono::seconds(0));
        EXPECT_EQ(last_line(shown), "devserver: stopping") << trace;
        if (terminal) {
            // The world's lines start on a line of their own after the echo of Ctrl+C.
            EXPECT_NE(shown.find("\n^C\ndevserver: "), std::string::npos) << trace;
        }
    }
    if (watcher) {
        EXPECT_EQ(test::describe_end(watcher->wait()), "exit 0") << watcher->output();
        EXPECT_EQ(read_text(dir / "world-at-unlock"), "gone\n") << trace;
        EXPECT_TRUE(read_text(dir / "requests-at-unlock.log").ends_with(" devserver: stopping\n"))
            << "the request log when the lock went:\n"
            << read_text(dir / "requests-at-unlock.log") << trace;
        if (!terminal) {
            EXPECT_EQ(last_line(read_text(dir / "at-unlock.out")), "devserver: stopping")
                << "the terminal when the lock went:\n"
                << read_text(dir / "at-unlock.out") << trace;
        }
        // The log holds whole lines: the keyring daemon's unended one is ended, and the session
        // bus says nothing of an open-file limit it could not raise.
        const std::string log = read_text(release / "run.log");
        const auto lines = lines_of(log);
        for (const char* line : {"discover_other_daemon: 1", "launcher: starts"}) {
            EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << line << "\n" << log;
        }
        EXPECT_EQ(log.find("fd limit"), std::string::npos) << log;
    }
    EXPECT_EQ(end_processes_of(dir.path()), "") << trace;
}

INSTANTIATE_TEST_SUITE_P(
    Signals, RunnerStopTest,
    ::testing::Values(
        StopCase{"Interrupt", SIGINT, "0", "exit 130"},
        StopCase{"Terminate", SIGTERM, "0", "exit 143"},
        StopCase{"TerminateAGameThatIgnoresIt", SIGTERM, "1", "exit 143"},
        StopCase{"CtrlCInTheTerminal", SIGINT, "1", "exit 130", Target::Group},
        StopCase{"HangUpOfTheTerminal", SIGHUP, "1", "exit 129", Target::Group},
        StopCase{"CtrlCTypedInATerminalItLeads", SIGINT, "1", "exit 130", Target::Terminal},
        StopCase{"ClosingATerminalItLeads", SIGHUP, "1", "exit 129", Target::Terminal},
        StopCase{"TerminateTheProcessThatHoldsTheLock", SIGTERM, "1", "exit 143", Target::Holder}),
    row_name<StopCase>);

}  // namespace
}  // namespace veltra::world_lifetime
