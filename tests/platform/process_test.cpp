#include "platform/process.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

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
    if (!test::install_seccomp_filter({
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_close_range, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | refusal),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        })) {
        return 77;
    }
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

}  // namespace
}  // namespace veltra::platform
