#pragma once

#include <string_view>

namespace tessiva::palette {

// The four colours a token holds, one per kind of appearance.
enum class AppearanceVariant { light, dark, lightContrast, darkContrast };

// The variant for an appearance name. The eight system appearance names
// (shared/windows/ApplicationShell.h) are compared first, whole and case-sensitive, in
// the order Aqua, VibrantLight, DarkAqua, VibrantDark and then the four high-contrast
// names; any other name is dark when it contains "dark" in any letter case (Unicode case
// folding, no locale), else light. Only the system names give a high-contrast variant.
AppearanceVariant appearanceVariant(std::string_view appearanceName);

// "light", "dark", "lightContrast" or "darkContrast".
std::string_view variantName(AppearanceVariant variant);

}  // namespace tessiva::palette
