#include "platform/process.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/process_info.h"
#include "platform/process_watch.h"
#include "platform/thread_start.h"
#include "testing/child.h"
#include "testing/seccomp.h"
#include "testing/temp_dir.h"

namespace veltra::platform {
namespace {

using namespace std::chrono_literals;

ChildCommand shell(std::string script) {
    ChildCommand command;
    command.program = "/bin/sh";
    command.arguments = {"-c", std::move(script)};
    command.environment = current_environment();
    return command;
}

std::string read_all(UniqueFd& fd) {
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd.get(), buffer, sizeof buffer)) > 0) out.append(buffer, n);
    return out;
}

// A zombie waiting for its reaper counts as ended.
bool alive(pid_t pid) {
    if (::kill(pid, 0) != 0) return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    auto paren = text.rfind(')');
    return paren == std::string::npos || paren + 2 >= text.size() || text[paren + 2] != 'Z';
}

bool gone_within(pid_t pid, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (!alive(pid)) return true;
        std::this_thread::sleep_for(10ms);
    }
    return !alive(pid);
}

TEST(ChildProcess, RunsWithPipesEnvironmentAndExitCode) {
    auto command = shell("echo out; echo err >&2; echo \"$VELTRA_PROBE_VALUE\"; exit 3");
    command.environment = {"VELTRA_PROBE_VALUE=seen", "PATH=/usr/bin:/bin"};
    command.stdout_mode = ChildStream::Pipe;
    command.stderr_mode = ChildStream::Pipe;
    auto child = ChildProcess::start(std::move(command));
    ASSERT_TRUE(child) << child.error().message();
    auto out = child->take_stdout();
    auto err = child->take_stderr();
    EXPECT_EQ(read_all(out), "out\nseen\n");
    EXPECT_EQ(read_all(err), "err\n");
    auto status = child->wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, (ExitStatus{false, 3}));
}

TEST(ChildProcess, ReportsSignalAndMissingProgram) {
    auto child = ChildProcess::start(shell("kill -9 $$"));
    ASSERT_TRUE(child);
    auto status = child->wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, (ExitStatus{true, SIGKILL}));

    ChildCommand missing;
    missing.program = "/nonexistent/bin/java";
    auto failed = ChildProcess::start(std::move(missing));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), std::errc::no_such_file_or_directory);
}

TEST(ChildProcess, LeadsItsOwnProcessGroup) {
    auto child = ChildProcess::start(shell("sleep 30"));
    ASSERT_TRUE(child);
    EXPECT_EQ(::getpgid(child->pid()), child->pid());
    auto status = child->wait_for(50ms);
    ASSERT_TRUE(status);
    EXPECT_FALSE(status->has_value());
}

TEST(ChildProcess, ReleaseKillsARunningChild) {
    pid_t pid;
    {
        auto child = ChildProcess::start(shell("exec sleep 30"));
        ASSERT_TRUE(child);
        pid = child->pid();
    }
    EXPECT_FALSE(alive(pid));  // killed and reaped by the destructor
}

TEST(ChildProcess, ClosingTheJobKillsGrandchildren) {
    auto command = shell("sleep 30 & echo $!; wait");
    command.stdout_mode = ChildStream::Pipe;
    auto child = ChildProcess::start(std::move(command));
    ASSERT_TRUE(child);
    ProcessGroupJob job(child->pid());
    auto out = child->take_stdout();
    std::string line;
    char c;
    while (::read(out.get(), &c, 1) == 1 && c != '\n') line += c;
    pid_t grandchild = std::stoi(line);
    ASSERT_TRUE(alive(grandchild));

    job.close();
    auto status = child->wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->signalled);
    EXPECT_TRUE(gone_within(grandchild, 5s));
}

TEST(ChildProcess, SurvivesTheThreadThatAskedForIt) {
    // The parent-death signal fires when the forking thread ends; children are forked by
    // a thread that lives as long as the launcher, so a short-lived caller does not matter.
    std::optional<ChildProcess> child;
    std::thread caller([&] {
        auto command = shell("exec sleep 30");
        command.die_with_launcher = true;
        auto started = ChildProcess::start(std::move(command));
        ASSERT_TRUE(started);
        child.emplace(std::move(*started));
    });
    caller.join();
    ASSERT_TRUE(child);
    auto status = child->wait_for(300ms);
    ASSERT_TRUE(status);
    EXPECT_FALSE(status->has_value()) << "the child died with the thread that started it";
}

TEST(ChildProcess, OutputToFileAppends) {
    char dir_template[] = "/tmp/veltra-process-XXXXXX";
    ASSERT_NE(::mkdtemp(dir_template), nullptr);
    std::filesystem::path log = std::filesystem::path(dir_template) / "out.log";
    for (int i = 0; i < 2; ++i) {
        auto command = shell("echo line");
        command.stdout_mode = ChildStream::File;
        command.stdout_file = log;
        auto child = ChildProcess::start(std::move(command));
        ASSERT_TRUE(child);
        ASSERT_TRUE(child->wait());
    }
    EXPECT_EQ(std::filesystem::file_size(log), 10u);
    std::filesystem::remove_all(dir_template);
}

TEST(ChildProcess, DescriptorsAreDuplicatedIntoTheChild) {
    char dir_template[] = "/tmp/veltra-process-XXXXXX";
    ASSERT_NE(::mkdtemp(dir_template), nullptr);
    const std::filesystem::path dir(dir_template);
    std::ofstream(dir / "in.txt") << "given\n";
    UniqueFd in(::open((dir / "in.txt").c_str(), O_RDONLY | O_CLOEXEC));
    UniqueFd out(::open((dir / "out.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    auto command = shell("read line; echo \"$line\"; echo err >&2; readlink /proc/self/fd/0");
    command.stdin_mode = ChildStream::Descriptor;
    command.stdin_descriptor = in.get();
    command.stdout_mode = command.stderr_mode = ChildStream::Descriptor;
    command.stdout_descriptor = command.stderr_descriptor = out.get();
    auto child = ChildProcess::start(std::move(command));
    ASSERT_TRUE(child);
    ASSERT_TRUE(child->wait());
    // Our descriptors stay open and usable; the child's output shares the file.
    EXPECT_EQ(::write(out.get(), "ours\n", 5), 5);
    std::ifstream log(dir / "out.log");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(log), {}),
              "given\nerr\n" + (dir / "in.txt").string() + "\nours\n");
    std::filesystem::remove_all(dir);
}

// Whether the process `pid` holds a descriptor of `file`.
bool holds(pid_t pid, const std::filesystem::path& file) {
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error), end;
         !error && it != end; it.increment(error)) {
        std::error_code unreadable;
        if (std::filesystem::read_symlink(it->path(), unreadable) == file) return true;
    }
    return false;
}

// Starts children with every close_range of this process answered by the errno <refusal>, while
// it holds the file <marker> open without close-on-exec. Exit code 0 when neither a child nor a
// job host kept it, 77 when the filter is refused, else the number of the failed check.
const test::ChildRole close_range_refused("start-with-close-range-refused", [](const std::vector<std::string>& args) {
    const std::filesystem::path marker = args.at(0);
    const auto refusal = static_cast<unsigned>(test::role_number(args.at(1)));
    if (!test::refuse_system_call(SYS_close_range, refusal)) return 77;
    UniqueFd kept(::open(marker.c_str(), O_RDONLY));  // no close-on-exec
    if (!kept) return 1;
    for (const bool hosted : {false, true}) {
        auto command = shell("read line; echo \"$line\"; ls -l /proc/$$/fd");
        command.job_host = hosted;
        command.stdin_mode = ChildStream::Pipe;
        command.stdout_mode = ChildStream::Pipe;
        auto child = ChildProcess::start(std::move(command));
        if (!child) return 2;
        auto in = child->take_stdin();
        auto out = child->take_stdout();
        if (hosted && holds(child->pid(), marker)) return 3;  // the host, while its child waits
        if (::write(in.get(), "go\n", 3) != 3) return 4;
        in.reset();
        const std::string listing = read_all(out);
        if (!child->wait()) return 5;
        if (listing.find("go\n") != 0) return 6;
        if (listing.find(marker.string()) != std::string::npos) return std::fprintf(stderr, "%s", listing.c_str()), 7;
    }
    return 0;
});

// Where close_range is refused, or its close-on-exec flag unknown, no descriptor of ours reaches
// a child or stays with a job host all the same. A host that kept them would also keep the
// start waiting for ever on its report pipe, and itself on its control pipe.
TEST(ChildProcess, NoDescriptorLeaksWhereCloseRangeIsRefused) {
    for (const int refusal : {ENOSYS, EPERM, EINVAL}) {
        SCOPED_TRACE(refusal);
        const test::TempDir dir;
        std::ofstream(dir / "marker") << "ours";
        test::TestChild child("start-with-close-range-refused", {dir / "marker", std::to_string(refusal)});
        const auto ended = child.wait(std::chrono::seconds(30));
        ASSERT_TRUE(ended && !ended->signalled) << test::describe_end(ended) << " " << child.output();
        if (ended->code == 77) GTEST_SKIP() << "seccomp filters are not available here";
        EXPECT_EQ(ended->code, 0) << child.output();
    }
}

// How long a role waits for an end that the refusal must not hide.
constexpr auto kEndLimit = std::chrono::seconds(20);

// The entries of a folder of this process: "fd" (its descriptors) or "task" (its threads).
std::size_t own_entries(const char* folder) {
    std::size_t count = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator it(std::string("/proc/self/") + folder, error), end;
         !error && it != end; it.increment(error)) {
        ++count;
    }
    return count;
}

// Whether `fd` becomes readable (or hangs up) within `limit`.
bool fires_within(int fd, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd entry{fd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(std::max<long long>(0, left.count())));
        if (ready > 0) return true;
        if (ready == 0 || errno != EINTR) return false;
    }
}

// The first line of `fd` as a process id; 0 when there is none.
pid_t read_pid_line(const UniqueFd& fd) {
    std::string line;
    char c;
    while (::read(fd.get(), &c, 1) == 1 && c != '\n') line += c;
    return static_cast<pid_t>(test::role_number(line));
}

// Ends the process `pid` (not a child of ours) whatever the checks find.
struct KilledAtEnd {
    pid_t pid;
    ~KilledAtEnd() {
        if (pid > 0) ::kill(pid, SIGKILL);
    }
};

// Children and a job, with every pidfd_open of this process answered by the errno <refusal>.
// Exit code 0 when every end was seen as where pidfd_open works, 77 when the filter is refused,
// else the number of the failed check.
const test::ChildRole children_refused("children-with-pidfd-open-refused", [](const std::vector<std::string>& args) {
    const auto refusal = static_cast<unsigned>(test::role_number(args.at(0)));
    if (!test::refuse_system_call(SYS_pidfd_open, refusal)) return 77;
    const auto say = [](const std::string& what) { std::fprintf(stderr, "%s\n", what.c_str()); };
    // The first start brings up the thread that forks every child, which stays; the rest must
    // leave no descriptor and no thread behind.
    if (auto first = ChildProcess::start(shell("exit 0")); !first || !first->wait()) return 1;
    const std::size_t descriptors = own_entries("fd"), threads = own_entries("task");

    // A plain and a hosted child report their exit code and their signal through `exit_fd`.
    const struct {
        const char* script;
        ExitStatus status;
    } ends[] = {{"exit 3", {false, 3}}, {"kill -TERM $$", {true, SIGTERM}}};
    for (const bool hosted : {false, true}) {
        for (const auto& end : ends) {
            const std::string which = std::string(hosted ? "hosted " : "plain ") + end.script;
            auto command = shell(end.script);
            command.job_host = hosted;
            auto child = ChildProcess::start(std::move(command));
            if (!child) return say(which + ": " + child.error().message()), 2;
            if (!fires_within(child->exit_fd(), kEndLimit)) return say(which + ": no end seen"), 3;
            const auto status = child->wait();
            if (!status || *status != end.status) {
                const auto seen = status ? test::describe_end(*status) : status.error().message();
                return say(which + ": " + seen), 4;
            }
        }
    }

    // Closing a job returns once its host has ended every descendant, one that left its
    // session too.
    {
        auto command = shell("setsid sleep 300 </dev/null >/dev/null 2>&1 & echo $!; exit 5");
        command.job_host = true;
        command.stdout_mode = ChildStream::Pipe;
        auto child = ChildProcess::start(std::move(command));
        if (!child) return 5;
        auto job = child->take_job();
        auto out = child->take_stdout();
        const KilledAtEnd escaped{read_pid_line(out)};
        if (escaped.pid <= 0 || !fires_within(child->exit_fd(), kEndLimit)) return 6;
        const auto status = child->wait();
        if (!status || *status != ExitStatus{false, 5}) return 7;
        job.close();
        if (::kill(escaped.pid, 0) == 0) return say("a descendant outlived its closed job"), 8;
    }

    // A child released while it runs takes its watch along.
    {
        auto command = shell("exec sleep 300");
        command.kill_on_release = false;
        pid_t left = -1;
        if (auto child = ChildProcess::start(std::move(command))) left = child->pid();
        if (left <= 0) return 9;
        ::kill(left, SIGKILL);
        ::waitpid(left, nullptr, 0);
    }
    if (own_entries("fd") != descriptors || own_entries("task") != threads) {
        return say("descriptors " + std::to_string(own_entries("fd")) + " (were " +
                   std::to_string(descriptors) + "), threads " + std::to_string(own_entries("task")) +
                   " (were " + std::to_string(threads) + ")"),
               10;
    }

    // No thread for the watch: the start fails with that refusal and leaves no child.
    set_thread_start_refusal(
        [] { return std::make_error_code(std::errc::resource_unavailable_try_again); });
    auto refused = ChildProcess::start(shell("exec sleep 300"));
    set_thread_start_refusal(nullptr);
    siginfo_t info{};
    if (refused || refused.error() != std::errc::resource_unavailable_try_again ||
        ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG) == 0) {
        return say("a start without its watch"), 11;
    }
    return 0;
});

// Where a kernel or a sandbox refuses pidfd_open, a child's and a hosted child's code and
// signal still come through the descriptor their waits sleep on, and a closed job still
// returns once its host has ended.
TEST(ChildProcess, EndsAreSeenWherePidfdOpenIsRefused) {
    test::expect_role_under_each_refusal("children-with-pidfd-open-refused", {ENOSYS, EPERM, EACCES});
}

// Processes of others, and an ended child of ours, with every pidfd_open of this process
// answered by the errno <refusal>. Exit code 0 when each was opened and its end seen as where
// pidfd_open works, 77 when the filter is refused, else the number of the failed check.
const test::ChildRole others_refused("others-with-pidfd-open-refused", [](const std::vector<std::string>& args) {
    const auto refusal = static_cast<unsigned>(test::role_number(args.at(0)));
    if (!test::refuse_system_call(SYS_pidfd_open, refusal)) return 77;
    const auto say = [](const std::string& what) { std::fprintf(stderr, "%s\n", what.c_str()); };
    // A process that is not ours (its parent ended, so it is no child of ours): watched, and
    // opened as the game of an earlier run is, its end is seen.
    {
        auto command = shell("sleep 300 </dev/null >/dev/null 2>&1 & echo $!");
        command.stdout_mode = ChildStream::Pipe;
        auto parent = ChildProcess::start(std::move(command));
        if (!parent) return 1;
        auto out = parent->take_stdout();
        const KilledAtEnd other{read_pid_line(out)};
        if (other.pid <= 0 || !parent->wait()) return 2;
        auto watched = WatchedProcess::open(other.pid);
        auto handle = open_process(other.pid);
        if (!watched || !handle) {
            return say("not opened: " + (watched ? handle.error() : watched.error()).message()), 3;
        }
        const auto early = watched->wait_for(std::chrono::milliseconds(0));
        if (!early || *early || process_ended(handle->get())) return say("running, yet ended"), 4;
        ::kill(other.pid, SIGKILL);
        const auto ended = watched->wait_for(kEndLimit);
        if (!ended || !*ended) return say("its end was not seen"), 5;
        if (!process_ended(handle->get())) return say("ended, yet running"), 6;
    }
    // A child of ours that has ended is a zombie until it is reaped: ended all the same.
    {
        auto child = ChildProcess::start(shell("exit 0"));
        if (!child || !child->wait()) return 7;
        auto handle = open_process(child->pid());
        if (!handle || !process_ended(handle->get())) return say("a zombie runs"), 8;
    }
    // The id of no process, or of a thread, opens nothing.
    std::ifstream limit_file("/proc/sys/kernel/pid_max");
    pid_t beyond = 0;
    limit_file >> beyond;  // no process has this id
    const auto none = open_process(beyond);
    if (none || none.error() != std::errc::no_such_process) return say("pid_max opened"), 9;
    pid_t thread = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        const auto id = static_cast<pid_t>(test::role_number(entry.path().filename()));
        if (id != ::getpid()) thread = id;
    }
    const auto not_process = open_process(thread);
    if (thread == 0 || not_process || not_process.error() != std::errc::invalid_argument) {
        return say("a thread opened"), 10;
    }
    return 0;
});

// Where a kernel or a sandbox refuses pidfd_open, a process of another's is still opened by
// its id, stays that process, and its end is seen: by its /proc folder.
TEST(WatchedProcess, EndsAreSeenWherePidfdOpenIsRefused) {
    test::expect_role_under_each_refusal("others-with-pidfd-open-refused", {ENOSYS, EPERM, EACCES});
}

}  // namespace
}  // namespace veltra::platform
