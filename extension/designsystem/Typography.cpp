/*
 * Turns a text style into a font in two steps: the style picks a face and a size, then the face
 * picks a numeric weight. Font keeps only size and weight, so two faces of equal weight look alike
 * from there on.
 */
#include "extension/designsystem/Typography.h"

namespace tessiva::designsystem {

Typography Typography::of(Style style) {
    switch (style) {
        case Style::h4: return {FontStyle::sfProBold, 24};
        case Style::t1CondensedRegular: return {FontStyle::sfPro, 16};
        case Style::t2CondensedRegular: return {FontStyle::sfPro, 14};
        case Style::t3: return {FontStyle::sfProDisplay, 12};
        case Style::domain: return {FontStyle::sfProDisplaySemibold, 16};
    }
    // Reached only by a value outside the enumerators, since each of them returns above.
    return {FontStyle::sfPro, 14};
}

int fontWeight(Typography::FontStyle style) {
    switch (style) {
        case Typography::FontStyle::sfPro:
        case Typography::FontStyle::sfProDisplay: return 400;
        case Typography::FontStyle::sfProBold: return 700;
        case Typography::FontStyle::sfProDisplaySemibold: return 600;
    }
    return 400;
}

Font Font::of(Typography::Style style) {
    const Typography typography = Typography::of(style);
    return {typography.fontSize, fontWeight(typography.fontStyle)};
}

}  // namespace tessiva::designsystem
