/*
 * Rounds a measured size up to whole units and reports it only when it differs from the current
 * one.
 */
#include "extension/popup/views/PopupSizing.h"

#include <cmath>

namespace tessiva::extension {

std::optional<designsystem::Size> preferredSizeAfterLayout(designsystem::Size current, double width, double height) {
    // Written as negations so that NaN counts as empty too.
    if (!(width > 0) || !(height > 0)) return std::nullopt;
    const designsystem::Size next{std::ceil(width), std::ceil(height)};
    if (next == current) return std::nullopt;
    return next;
}

}  // namespace tessiva::extension
