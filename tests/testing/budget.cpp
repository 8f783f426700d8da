#include "testing/budget.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace veltra::test {
namespace {

using Clock = std::chrono::steady_clock;

// One watcher a test program: armed when a test starts, disarmed when it ends. It lives until
// the program ends (never destroyed, so that its thread never waits on a destroyed lock).
class Watch {
public:
    static Watch& get() {
        static Watch* watch = new Watch;
        return *watch;
    }

    void arm(std::string test) {
        std::lock_guard lock(mutex_);
        if (!thread_started_) {
            std::thread([this] { run(); }).detach();
            thread_started_ = true;
        }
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
