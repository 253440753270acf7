#include <gtest/gtest.h>

#include "app/webui/factory/gtk/ScreenSpace.h"

namespace tessiva::webui {
namespace {

// GDK: origin top left of the screen area, y down. Controllers: origin bottom left of the
// first screen, y up.
TEST(ScreenSpace, FramesFlipAroundTheFirstScreensBottom) {
    struct Case {
        const char* name;
        Rect gdk;
        double firstScreenBottom;
        Rect model;
    };
    const Case cases[] = {
        {"the tray panel under an icon at the top right", {1464, 30, 360, 582}, 1080, {1464, 468, 360, 582}},
        {"a window touching the first screen's bottom", {0, 440, 800, 640}, 1080, {0, 0, 800, 640}},
        {"a second screen above the first", {100, -1024, 1280, 1024}, 1080, {100, 1080, 1280, 1024}},
        {"a second screen below a first one that starts lower", {0, 1200, 1920, 1080}, 1200, {0, -1080, 1920, 1080}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(flipped(c.gdk, c.firstScreenBottom), c.model) << c.name;
        EXPECT_EQ(flipped(c.model, c.firstScreenBottom), c.gdk) << c.name << ": the conversion is its own inverse";
    }
}

}  // namespace
}  // namespace tessiva::webui
