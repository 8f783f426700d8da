/*
 * Checks the arithmetic that chooses the window's size and place from plain monitor figures, so no
 * display or application is needed. fitting_preset_count tells how many preset sizes fit, and
 * plan_placement turns a requested size into a client size in physical pixels, a position and,
 * when another preset had to be taken, its index.
 */
#include "app/window_placement.h"

#include <gtest/gtest.h>

namespace veltra::app {
namespace {

// The panel is taken off the bottom, so the work area keeps the monitor's corner at 0, 0.
MonitorInfo monitor(int width, int height, double scale, int taskbar = 0) {
    return MonitorInfo{QRect(0, 0, width, height), QRect(0, 0, width, height - taskbar), scale};
}

TEST(WindowPresets, CountPerMonitor) {
    struct Case {
        const char* name;
        MonitorInfo monitor;
        QSize frame;
        int count;
    };
    // Presets grow with the scale: at 150 % 1200x700 needs 1800x1050, more than the 1040 rows left
    // above the panel, so just 1000x600 remains.
    const Case cases[] = {
        {"1920x1080 at 100 % with a 40 px panel", monitor(1920, 1080, 1.0, 40), QSize(0, 0), 4},
        {"1920x1080 at 150 %", monitor(1920, 1080, 1.5, 40), QSize(0, 0), 1},
        {"3840x2160 at 100 %", monitor(3840, 2160, 1.0, 40), QSize(0, 0), 8},
        {"3840x2160 at 200 %", monitor(3840, 2160, 2.0, 40), QSize(0, 0), 5},
        {"2560x1600 at 100 %: class bound", monitor(2560, 1600, 1.0), QSize(0, 0), 6},
        {"2560x1440 at 100 % with a panel", monitor(2560, 1440, 1.0, 40), QSize(0, 0), 6},
        {"1366x768", monitor(1366, 768, 1.0), QSize(0, 0), 2},
        {"1280x720: nothing fits", monitor(1280, 720, 1.0, 130), QSize(0, 0), 0},
        {"frame takes the room", monitor(1920, 1080, 1.0, 40), QSize(400, 0), 3},
        {"work area narrower than the frame", monitor(800, 600, 1.0), QSize(900, 900), 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fitting_preset_count(c.monitor, c.frame), c.count) << c.name;
    }
}

TEST(WindowPlacement, CentresTheRequestedPresetInTheWorkArea) {
    const MonitorInfo screen = monitor(1920, 1080, 1.0, 40);
    const Placement placement = plan_placement(screen, QSize(0, 0), 1200.0f, 700.0f, 4);
    EXPECT_FALSE(placement.size_index);
    EXPECT_EQ(placement.client, QSize(1200, 700));
    // Centred in the work area, not the monitor: (1920 - 1200) / 2 = 360 and (1040 - 700) / 2 =
    // 170.
    EXPECT_EQ(placement.position, QPoint(360, 170));
}

TEST(WindowPlacement, ReplacesASizeThatDoesNotFit) {
    // 150 %: only 1000x600 fits; a request for 1200x700 becomes preset 0.
    const Placement placement = plan_placement(monitor(1920, 1080, 1.5, 40), QSize(0, 0), 1200.0f, 700.0f, 1);
    ASSERT_TRUE(placement.size_index);
    EXPECT_EQ(*placement.size_index, 0);
    EXPECT_EQ(placement.client, QSize(1500, 900));
    // (1920 - 1500) / 2 = 210 and (1040 - 900) / 2 = 70, using the scaled size.
    EXPECT_EQ(placement.position, QPoint(210, 70));

    // A size that is no preset asks for preset 1.
    const Placement other = plan_placement(monitor(1920, 1080, 1.0, 40), QSize(0, 0), 1300.0f, 800.0f, 4);
    ASSERT_TRUE(other.size_index);
    EXPECT_EQ(*other.size_index, 1);
}

TEST(WindowPlacement, ClampsToATinyWorkAreaAndUsesTheMonitorsCorner) {
    const MonitorInfo tiny{QRect(1920, 0, 800, 500), QRect(1920, 20, 800, 480), 1.0};
    const Placement placement = plan_placement(tiny, QSize(0, 0), 1200.0f, 700.0f, 0);
    // With a count of 0 there is no preset to change to, so the index stays empty and the size is
    // cut to the work area.
    EXPECT_FALSE(placement.size_index);
    EXPECT_EQ(placement.client, QSize(800, 480));
    EXPECT_EQ(placement.position, QPoint(1920, 20));

    const MonitorInfo none{QRect(0, 0, 10, 10), QRect(0, 0, 0, 0), 1.0};
    // The work area less the frame would be negative; the size stops at one pixel each way.
    EXPECT_EQ(plan_placement(none, QSize(50, 50), 1200.0f, 700.0f, 0).client, QSize(1, 1));
}

}  // namespace
}  // namespace veltra::app
