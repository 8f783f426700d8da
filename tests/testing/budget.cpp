#include "testing/budget.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace veltra::test {
namespace {

using Clock = std::chrono::steady_clock;

struct ProcessEntry {
    pid_t parent = 0;
    char state = '?';
    std::string name;
};

// Every process below this one in the process tree, as /proc shows it now.
std::map<pid_t, ProcessEntry> descendants() {
    std::map<pid_t, ProcessEntry> all;
    if (DIR* proc = ::opendir("/proc")) {
        while (const dirent* entry = ::readdir(proc)) {
            const std::string pid_name = entry->d_name;
            pid_t pid = 0;
            const auto [end, error] =
                std::from_chars(pid_name.data(), pid_name.data() + pid_name.size(), pid);
            if (error != std::errc() || end != pid_name.data() + pid_name.size()) continue;
            std::ifstream in("/proc/" + pid_name + "/stat");
            std::string stat;
            std::getline(in, stat);
            // "pid (name) state parent …": the name may hold spaces and parentheses.
            const std::size_t open = stat.find('('), close = stat.rfind(')');
            if (open == std::string::npos || close == std::string::npos || close + 4 > stat.size())
                continue;
            ProcessEntry process;
            process.name = stat.substr(open + 1, close - open - 1);
            process.state = stat[close + 2];
            std::from_chars(stat.data() + close + 4, stat.data() + stat.size(), process.parent);
            all.emplace(pid, process);
        }
        ::closedir(proc);
    }
    std::map<pid_t, ProcessEntry> below;
    std::vector<pid_t> parents{::getpid()};
    while (!parents.empty()) {
        const pid_t parent = parents.back();
        parents.pop_back();
        for (const auto& [pid, process] : all) {
            if (process.parent == parent && below.emplace(pid, process).second)
                parents.push_back(pid);
        }
    }
    return below;
}

// Ends every process this program started and everything they started in turn: each is
// stopped first, so that none starts another unseen, then all are killed together with the
// process groups they lead (a child of the launcher's own leads one: platform::ChildProcess).
// Says on standard error what it ended.
void end_descendants() {
    std::map<pid_t, std::string> stopped;
    const auto give_up = Clock::now() + std::chrono::seconds(2);
    for (bool all_stopped = false; !all_stopped && Clock::now() < give_up;) {
        all_stopped = true;
        for (const auto& [pid, process] : descendants()) {
            if (stopped.emplace(pid, process.name).second) ::kill(pid, SIGSTOP);
            // A process stops on its way back from the kernel: a fork it was in may still end.
            if (process.state != 'T' && process.state != 't' && process.state != 'Z' &&
                process.state != 'X') {
                all_stopped = false;
            }
        }
        if (!all_stopped) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::string ended;
    for (const auto& [pid, name] : stopped) {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        ended += " " + std::to_string(pid) + " (" + name + ")";
    }
    if (!ended.empty()) std::fprintf(stderr, "Ended with it:%s\n", ended.c_str());
}

// One watcher a test program, started with the program's tests: armed when a test starts,
// disarmed when it ends. It lives until the program ends (never destroyed, so that its thread
// never waits on a destroyed lock).
class Watch {
public:
    static Watch& get() {
        static Watch* watch = new Watch;
        return *watch;
    }

    void start() {
        std::lock_guard lock(mutex_);
        if (thread_started_) return;
        std::thread([this] { run(); }).detach();
        thread_started_ = true;
    }

    void arm(std::string test) {
        std::lock_guard lock(mutex_);
        test_ = std::move(test);
        started_ = Clock::now();
        limit_ = kTestLimit;
        armed_ = true;
        changed_.notify_all();
    }

    void set_limit(std::chrono::seconds limit) {
        std::lock_guard lock(mutex_);
        limit_ = limit;
        changed_.notify_all();
    }

    void disarm() {
        std::lock_guard lock(mutex_);
        armed_ = false;
        changed_.notify_all();
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (!armed_) {
                changed_.wait(lock);
                continue;
            }
            const auto deadline = started_ + limit_;
            if (changed_.wait_until(lock, deadline) == std::cv_status::timeout && armed_ &&
                Clock::now() >= started_ + limit_) {
                std::fprintf(stderr, "\n%s ran past its limit of %lld s and is ended here.\n", test_.c_str(),
                             static_cast<long long>(limit_.count()));
                end_descendants();
                std::fflush(stderr);
                std::abort();
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool thread_started_ = false;
    bool armed_ = false;
    std::string test_;
    Clock::time_point started_;
    std::chrono::seconds limit_ = kTestLimit;
};

class Listener : public ::testing::EmptyTestEventListener {
    // The watcher's thread exists before the first test, never starting in the middle of one.
    void OnTestProgramStart(const ::testing::UnitTest&) override { Watch::get().start(); }
    void OnTestStart(const ::testing::TestInfo& info) override {
        Watch::get().arm(std::string(info.test_suite_name()) + "." + info.name());
    }
    void OnTestEnd(const ::testing::TestInfo&) override { Watch::get().disarm(); }
};

// With the watcher's thread running, a death test starts the program again with exec instead
// of forking it bare (testing/child.h says why). Set up in the death test's own run of the
// program as well, which must go the same way.
class ExecutedDeathTests : public ::testing::Environment {
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Every test program that links this file watches its tests, whatever its main().
[[maybe_unused]] const bool registered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new Listener);
    ::testing::AddGlobalTestEnvironment(new ExecutedDeathTests);
    return true;
}();

}  // namespace

Budget::Budget(std::chrono::seconds limit) { Watch::get().set_limit(limit); }

}  // namespace veltra::test
