#pragma once

#include "extension/palette/Rgba.h"

#include <functional>
#include <string_view>

namespace tessiva::palette {

// A colour from hex text: "RRGGBB" or "RRGGBBAA", with any "#" anywhere and whitespace
// or newlines around it. The text alone decides: `fallback` is accepted for callers that
// pass one and is dropped without being called. Text that cannot be read, or is not
// valid UTF-8, gives kErrorColor.
//
// The reading is lenient on purpose, and callers rely on it: the digits are read from
// the start up to the first non-digit (an optional "0x" first), and the layout comes
// from the number of characters, so "12345G" is 01/23/45 and "3D 3D 3D" is black with
// alpha 0x3D.
Rgba colorFromHex(std::string_view text, std::function<Rgba()> fallback = nullptr);

}  // namespace tessiva::palette
