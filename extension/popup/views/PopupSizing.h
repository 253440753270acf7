#pragma once

#include <optional>

#include "extension/designsystem/Geometry.h"

namespace tessiva::extension {

// The popover's size after a layout pass: the ceiling of the content's natural size, or
// nothing when that size is empty (either side <= 0) or equals the current one.
std::optional<designsystem::Size> preferredSizeAfterLayout(designsystem::Size current, double width, double height);

}  // namespace tessiva::extension
