#pragma once

namespace tessiva::designsystem {

// What the toolkit's defaults stand for where the design leaves a size open.
inline constexpr double kDefaultStackSpacing = 8;
inline constexpr double kSmallProgressSide = 16;
// The popup's fixed width.
inline constexpr double kPopupWidth = 320;

}  // namespace tessiva::designsystem
