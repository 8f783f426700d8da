// Where a launcher executable keeps its release marker: the world and the tests read and
// re-mark the bytes the launcher itself reads its version from, not any copy of the text.

#include "update/release_marker.h"

#include <gtest/gtest.h>

#include "devserver/update_service.h"
#include "testing/files.h"

namespace veltra::update {
namespace {
namespace marker_place {

const std::string kOld = "VELTRA-LAUNCHER/UPDATE/V1/beta/linux-x64/0.1.9/release/";
const std::string kNew = "VELTRA-LAUNCHER/UPDATE/V1/beta/linux-x64/0.2.0/release/";

TEST(ReleaseMarker, TheWorldReadsWhatTheLauncherReads) {
    const std::string launcher = test::read_file(VELTRA_UPDATE_STAND_IN);
    EXPECT_EQ(devserver::release_marker_in(launcher), own_release_marker());
    EXPECT_EQ(devserver::release_marker_in("stand-in launcher " + kOld + "\n"), "");
}

// Debug information may hold a copy of the text anywhere in the file; here one stands before
// the marker section, over the program headers (the file is not run).
TEST(ReleaseMarker, TheNewVersionIsMarkedWhereTheLauncherReads) {
    std::string launcher = test::read_file(VELTRA_UPDATE_STAND_IN);
    ASSERT_GT(launcher.size(), 64 + kOld.size());
    launcher.replace(64, kOld.size(), kOld);
    const std::string renewed = devserver::rewrite_release_marker(launcher, "0.1.9", "0.2.0");
    EXPECT_EQ(devserver::release_marker_in(renewed), kNew);
    EXPECT_EQ(renewed.substr(64, kOld.size()), kOld);
    EXPECT_TRUE(devserver::rewrite_release_marker(renewed, "0.2.0", "0.1.9") == launcher)
        << "the new version differs in more than its marker";
}

}  // namespace marker_place
}  // namespace
}  // namespace veltra::update
