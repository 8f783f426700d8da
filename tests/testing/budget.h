#pragma once
// How long one test may run. A test is a minute's work on an idle machine; its limit is twice
// that, so a busy two-core machine still finishes it with room to spare. A test that needs
// longer by its nature (an end-to-end road, a crash matrix) names its own budget at its start:
//
//     const veltra::test::Budget budget(std::chrono::minutes(4));
//
// A test past its limit is ended at once with its name and limit on standard error, long
// before ctest's own time-out, and the processes it started end with it: every process below
// the test program in the process tree, with the process groups they lead.

#include <chrono>

namespace veltra::test {

inline constexpr std::chrono::seconds kTestLimit{120};

/// Gives the running test `limit` instead of `kTestLimit`, counted from the test's start.
class Budget {
public:
    explicit Budget(std::chrono::seconds limit);
    Budget(const Budget&) = delete;
    Budget& operator=(const Budget&) = delete;
};

}  // namespace veltra::test
