/*
 * Writes a colour as hex text, one byte per component and two digits per byte.
 */
#include "extension/palette/Rgba.h"

#include <algorithm>
#include <cmath>

namespace tessiva::palette {

std::string hexText(const Rgba& color) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text = "#";
    for (double component : {color.red, color.green, color.blue}) {
        // Clamping comes first so the byte stays within 0 to 255 and both digit lookups stay in
        // range: 1.2 gives "FF".
        const auto byte = static_cast<unsigned>(std::lround(std::clamp(component, 0.0, 1.0) * 255.0));
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0xF];
    }
    return text;
}

}  // namespace tessiva::palette
