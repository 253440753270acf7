/*
 * Picks a corner from the window's bounds or from the pointer, then moves it into the work area,
 * so the clamp has the last word over both choices.
 */
#include "extension/principal/PopoverPlacement.h"

#include <algorithm>

namespace tessiva::extension {

namespace {

// The popup's right edge keeps this far from the window's.
constexpr int kEdgeMargin = 8;

bool onToolbar(ScreenPoint pointer, const ScreenRect& window) {
    return pointer.x >= window.x && pointer.x < window.x + window.width && pointer.y >= window.y &&
           pointer.y < window.y + kBrowserToolbarBottom;
}

}  // namespace

ScreenPoint popoverPlacement(ScreenPoint pointer, int popupWidth, int popupHeight,
                             std::optional<ScreenRect> browserWindow, ScreenRect workArea) {
    ScreenPoint place;
    if (browserWindow && browserWindow->width > 0 && !onToolbar(pointer, *browserWindow)) {
        // A window at x 100, y 50 that is 1200 wide, with a popup 320 wide, gives 972, 130.
        place = {browserWindow->x + browserWindow->width - popupWidth - kEdgeMargin,
                 browserWindow->y + kBrowserToolbarBottom};
    } else {
        place = {pointer.x - popupWidth + 16, pointer.y + 8};
    }
    if (workArea.width > 0 && workArea.height > 0) {
        // std::clamp needs an upper bound that is not below the lower one: a popup 320 wide in an
        // area 300 wide at x 0 would give -20, so max raises it to 0 and the popup starts at the
        // area's left edge.
        place.x = std::clamp(place.x, workArea.x, std::max(workArea.x, workArea.x + workArea.width - popupWidth));
        place.y = std::clamp(place.y, workArea.y, std::max(workArea.y, workArea.y + workArea.height - popupHeight));
    }
    return place;
}

}  // namespace tessiva::extension
