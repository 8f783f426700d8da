#include "game/java/java_candidates.h"

#include <gtest/gtest.h>

#include <fstream>

#include "game/java_test_support.h"
#include "testing/temp_dir.h"

namespace veltra::game {
namespace {

namespace fs = std::filesystem;
using test::java_script;
using test::write_script;

TEST(JavaCandidates, OrderAndDuplicates) {
    veltra::test::TempDir dir;
    auto make = [&](const fs::path& folder, const std::string& spec) {
        return write_script(folder / "bin" / "java", java_script(spec, "amd64"));
    };
    make(dir / "home", "17");
    write_script(dir / "path1" / "java", java_script("21", "amd64"));
    make(dir / "jvm" / "temurin-21", "21");
    std::ofstream(dir / "jvm" / "notes.txt") << "not a runtime";
    for (int i = 0; i < 70; ++i) fs::create_directories(dir / "jvm" / ("empty" + std::to_string(i)));

    JavaSearchPlaces places;
    places.java_home = (dir / "home").string();
    // The same java spelled twice with doubled separators, an empty entry, a missing folder.
    places.path = (dir / "path1").string() + ":" + (dir / "path1").string() + "//::" +
                  (dir / "nowhere").string();
    places.vendor_folders = {dir / "jvm", dir / "missing"};

    auto gathered = gather_java_candidates(places);
    EXPECT_EQ(gathered.front(), dir / "home" / "bin" / "java");
    EXPECT_EQ(gathered[3], fs::path("java"));  // the empty PATH entry
    EXPECT_EQ(gathered.size(), 1u + 4u + 64u);

    CancelSignal cancel;
    auto found = list_java_candidates_in(places, cancel);
    ASSERT_TRUE(found);
    // Which 64 entries of the JVM folder are looked at is the listing's order; the path's
    // java is first in any case, probed once.
    ASSERT_GE(found->size(), 1u);
    EXPECT_EQ(found->front().java, fs::canonical(dir / "path1" / "java"));
    EXPECT_LE(found->size(), 2u);

    cancel.request_cancel();
    auto cancelled = list_java_candidates_in(places, cancel);
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().kind, GameErrorKind::Cancelled);
}

}  // namespace
}  // namespace veltra::game
