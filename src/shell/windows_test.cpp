/*
 * Checks overlay_placement against worked numbers for several monitors and for none.
 */
#include "shell/windows.h"

#include <gtest/gtest.h>

#include <vector>

namespace q::shell {
namespace {

TEST(OverlayPlacement, SpansMostOfTheMonitorAtItsTop) {
    struct Case {
        platform::Monitor monitor;
        double width;
        double x;
    };
    // x is the monitor's x divided by the scale, plus the rounded offset. Third case: 3840 / 1.5 =
    // 2560, times 0.92 rounds to 2355; the offset 102.5 rounds to 103, and -2560 + 103 = -2457.
    const std::vector<Case> cases = {
        {{1366, 768, 0, 0, 1.0}, 1257, 55},        // 1256.72 -> 1257, offset 54.5 -> 55
        {{2560, 1440, 0, 0, 1.25}, 1884, 82},      // logical width 2048
        {{3840, 2160, -3840, 0, 1.5}, 2355, -2457},  // left of the primary monitor
        {{1280, 800, 0, 0, 1.0}, 1178, 51},
        {{1920, 1080, 1920, 300, 1.0}, 1766, 1997},  // y is logical 0 whatever the monitor's top
    };
    for (const Case& c : cases) {
        OverlayPlacement p = overlay_placement(c.monitor);
        EXPECT_EQ(p.width, c.width) << c.monitor.width << "@" << c.monitor.scale;
        EXPECT_EQ(p.height, 176);
        // ASSERT rather than EXPECT, because the lines below dereference both.
        ASSERT_TRUE(p.x && p.y);
        EXPECT_EQ(*p.x, c.x) << c.monitor.width << "@" << c.monitor.scale;
        EXPECT_EQ(*p.y, 0);
    }
}

TEST(OverlayPlacement, WithoutAMonitorKeepsThePositionAndTakesTheDefaultSize) {
    OverlayPlacement p = overlay_placement(std::nullopt);
    EXPECT_EQ(p.width, 900);
    EXPECT_EQ(p.height, 176);
    EXPECT_FALSE(p.x);
    EXPECT_FALSE(p.y);
}

}  // namespace
}  // namespace q::shell
