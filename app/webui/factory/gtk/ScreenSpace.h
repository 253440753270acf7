#pragma once

#include <vector>

#include "app/webui/controllers/StatusBarItemController.h"
#include "app/webui/host/core/HostModules.h"

namespace tessiva::webui {

// GDK places windows from the top left of the screen area with y growing downwards; the
// controllers work from the bottom left of the first screen with y growing upwards. The
// conversion is its own inverse.
Rect flipped(const Rect& frame, double firstScreenBottom);

// The monitors' geometries, converted; the first monitor first.
class GdkScreenProvider final : public ScreenProvider {
public:
    std::vector<Rect> screenFrames() const override;
    // The first monitor's bottom edge in GDK coordinates, 0 without a display.
    static double firstScreenBottom();
};

}  // namespace tessiva::webui
