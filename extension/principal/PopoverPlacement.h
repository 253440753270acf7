#pragma once

#include <optional>

#include "extension/browser/ScreenRect.h"

namespace tessiva::extension {

struct ScreenPoint {
    int x = 0;
    int y = 0;
    bool operator==(const ScreenPoint&) const = default;
};

// How far the browser's tab strip and toolbar reach below the top of its window.
inline constexpr int kBrowserToolbarBottom = 80;

// Where the popup's top left corner goes. A click on the toolbar button leaves the
// pointer on the browser's toolbar: the popup hangs below and to the left of it.
// Opened otherwise (a shortcut, the extensions menu) the pointer may be anywhere, so
// the popup sits under the right end of the browser's toolbar, taken from the window's
// bounds. Without the window's bounds the pointer decides. Always inside `workArea`
// when that is known (not empty).
ScreenPoint popoverPlacement(ScreenPoint pointer, int popupWidth, int popupHeight,
                             std::optional<ScreenRect> browserWindow, ScreenRect workArea);

}  // namespace tessiva::extension
