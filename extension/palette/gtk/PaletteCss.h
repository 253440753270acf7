#pragma once

#include <string>
#include <string_view>

namespace tessiva::palette {

// GTK CSS naming every token's colour for the appearance: one
// "@define-color <token> #RRGGBB;" line per token, in table order, each resolved
// through the token's ui accessor, so the CSS always draws what the tokens resolve to.
std::string paletteCss(std::string_view appearanceName);

}  // namespace tessiva::palette
