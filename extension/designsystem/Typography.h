#pragma once

namespace tessiva::designsystem {

// A text style: the system font at a size and weight.
struct Typography {
    enum class FontStyle { sfPro, sfProBold, sfProDisplay, sfProDisplaySemibold };
    enum class Style { h4, t1CondensedRegular, t2CondensedRegular, t3, domain };

    FontStyle fontStyle = FontStyle::sfPro;
    double fontSize = 0;

    static Typography of(Style style);
    friend bool operator==(const Typography&, const Typography&) = default;
};

// The CSS/OpenType weight a font style stands for: 400 regular, 600 semibold, 700 bold.
int fontWeight(Typography::FontStyle style);

// The font a text of this size and weight uses: the system font.
struct Font {
    double size = 0;
    int weight = 400;
    static Font of(Typography::Style style);
    static Font system(double size, int weight) { return {size, weight}; }
    friend bool operator==(const Font&, const Font&) = default;
};

}  // namespace tessiva::designsystem
