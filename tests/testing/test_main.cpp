// The main of the GoogleTest programs: their tests, or the role of a child started by
// `TestChild` (testing/child.h).

#include <gtest/gtest.h>

#include "testing/child.h"

int main(int argc, char** argv) {
    if (const auto code = veltra::test::run_child_role(argc, argv)) return *code;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
