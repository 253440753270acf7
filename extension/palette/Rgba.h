#pragma once

#include <string>

namespace tessiva::palette {

// A colour as its four components, each from 0 to 1.
struct Rgba {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;

    friend bool operator==(const Rgba&, const Rgba&) = default;
};

// What an unreadable hex text gives: a loud green that no design uses.
inline constexpr Rgba kErrorColor{143.0 / 255.0, 254.0 / 255.0, 9.0 / 255.0, 1.0};

// "#RRGGBB" in upper case, each component rounded to its nearest byte; alpha is left out.
std::string hexText(const Rgba& color);

}  // namespace tessiva::palette
