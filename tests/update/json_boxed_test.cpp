/*
 * Checks that write_json_boxed stores a plain number as the whole JSON text, and that a failed
 * write comes back as an error with the file-error prefix.
 */
#include "update/json_boxed.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace veltra::update {
namespace {

namespace fs = std::filesystem;

TEST(WriteJsonBoxed, StoresABareNumberOrPassesTheFailureOn) {
    test::TempDir temp;
    ASSERT_TRUE(write_json_boxed(temp / "ready.json", std::uint32_t{4242}));
    std::ifstream in(temp / "ready.json", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "4242");

    // A regular file where the path needs a folder makes the write fail.
    std::ofstream(temp / "file") << "x";
    auto failed = write_json_boxed(temp / "file" / "ready.json", std::uint32_t{1});
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("Ошибка файлов: ")) << failed.error();
}

}  // namespace
}  // namespace veltra::update
