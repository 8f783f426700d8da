#include "platform/canonical_path.h"

#include <unistd.h>

#include <gtest/gtest.h>

namespace veltra::platform {
namespace {

namespace fs = std::filesystem;

TEST(FinalWidePath, ResolvesTheFolderAndKeepsTheName) {
    const fs::path here = fs::canonical(fs::current_path());
    EXPECT_EQ(final_wide_path("notes.txt"), here / "notes.txt");
    EXPECT_EQ(final_wide_path("./x/../notes.txt").error(),
              std::make_error_code(std::errc::no_such_file_or_directory));
    EXPECT_EQ(final_wide_path(here / "." / "new.bin"), here / "new.bin");
}

TEST(FinalWidePath, ASeparatorOrDotAtTheEndNamesTheComponentBeforeIt) {
    const fs::path here = fs::canonical(fs::current_path());
    const struct {
        fs::path path;
        fs::path expected;
    } cases[] = {
        {"dir/", here / "dir"},     {here / "x/", here / "x"},   {here / "x/.", here / "x"},
        {here / "x//", here / "x"}, {here / "x/./", here / "x"}, {"/x/", "/x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(final_wide_path(c.path), c.expected) << c.path;
    }
}

TEST(FinalWidePath, PathsWithoutAFileNameAreInvalidInput) {
    for (const char* path : {"/", "//", "/.", "a/..", "a/../", "a/../.", ".", "./", ""}) {
        EXPECT_EQ(final_wide_path(path).error(), std::make_error_code(std::errc::invalid_argument))
            << path;
    }
}

}  // namespace
}  // namespace veltra::platform
