#include "platform/canonical_path.h"

#include <unistd.h>

#include <gtest/gtest.h>

namespace veltra::platform {
namespace {

namespace fs = std::filesystem;

TEST(CanonicalTargetPath, ResolvesTheFolderAndKeepsTheName) {
    const fs::path here = fs::canonical(fs::current_path());
    EXPECT_EQ(canonical_target_path("notes.txt"), here / "notes.txt");
    EXPECT_EQ(canonical_target_path("./x/../notes.txt").error(),
              std::make_error_code(std::errc::no_such_file_or_directory));
    EXPECT_EQ(canonical_target_path(here / "." / "new.bin"), here / "new.bin");
}

TEST(CanonicalTargetPath, PathsWithoutAFileNameAreInvalidInput) {
    for (const char* path : {"/", "a/..", "dir/", "."}) {
        EXPECT_EQ(canonical_target_path(path).error(),
                  std::make_error_code(std::errc::invalid_argument))
            << path;
    }
}

}  // namespace
}  // namespace veltra::platform
