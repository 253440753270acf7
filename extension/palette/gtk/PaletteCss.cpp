/*
 * Writes the palette as GTK colour definitions by resolving each token in table order.
 */
#include "extension/palette/gtk/PaletteCss.h"

#include "extension/palette/Palette.h"

namespace tessiva::palette {

std::string paletteCss(std::string_view appearanceName) {
    std::string css;
    // The fixed parts of a line take 24 characters, so 64 leaves 40 for the name; longer names
    // only make the string grow.
    css.reserve(kTokenCount * 64);
    for (size_t i = 0; i < kTokenCount; ++i) {
        const TokenId id = tokenAt(i);
        css += "@define-color ";
        css += tokenRow(id).name;
        css += ' ';
        css += hexText(uiColor(id).resolve(appearanceName));
        css += ";\n";
    }
    return css;
}

}  // namespace tessiva::palette
