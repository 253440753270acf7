/*
 * Checks where a 360 by 500 popup is placed for a pointer, an optional browser window and a work
 * area, one table row per rule. Window bounds and work area share one coordinate system.
 */
#include <gtest/gtest.h>

#include "extension/principal/PopoverPlacement.h"

namespace tessiva::extension {
namespace {

TEST(PopoverPlacement, UnderTheToolbarUnlessThePointerIsOnIt) {
    const ScreenRect screen{0, 0, 1920, 1080};
    const ScreenRect browser{100, 50, 1000, 700};
    struct Case {
        const char* label;
        ScreenPoint pointer;
        std::optional<ScreenRect> window;
        ScreenRect workArea;
        ScreenPoint expected;
    };
    // In the first row x is 1050 - 360 + 16 = 706. For the wide window, -50 + 3000 - 360 - 8 =
    // 2582 would leave the screen, so 1920 - 360 = 1560 is expected.
    const Case cases[] = {
        {"a click on the button: below and left of the pointer", {1050, 90}, browser, screen, {1050 - 360 + 16, 98}},
        {"the pointer far away: under the right end of the toolbar", {0, 1079}, browser, screen,
         {100 + 1000 - 360 - 8, 50 + kBrowserToolbarBottom}},
        {"the pointer over the page, below the toolbar", {600, 400}, browser, screen,
         {100 + 1000 - 360 - 8, 50 + kBrowserToolbarBottom}},
        {"no bounds: the pointer decides", {0, 1079}, std::nullopt, screen, {0, 1080 - 500}},
        {"a window wider than the screen keeps the popup on it", {0, 1000}, ScreenRect{-50, 0, 3000, 800}, screen,
         {1920 - 360, kBrowserToolbarBottom}},
        {"an unknown work area leaves the place as it is", {0, 1000}, browser, ScreenRect{},
         {100 + 1000 - 360 - 8, 50 + kBrowserToolbarBottom}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(popoverPlacement(c.pointer, 360, 500, c.window, c.workArea), c.expected);
    }
}

}  // namespace
}  // namespace tessiva::extension
