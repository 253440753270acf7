/*
 * Checks that colorFromHex reads a text into an Rgba and that hexText writes components back as
 * text. A table of texts runs through one parameterised test, whose fallback fails the test if it
 * runs, so unreadable text has to come back as kErrorColor. Separate tests cover when the fallback
 * object is released and how hexText treats components outside 0 to 1.
 */
#include "extension/palette/HexColor.h"

#include <gtest/gtest.h>

#include <string>

namespace tessiva::palette {
namespace {

// Maps bytes 0 to 255 onto components 0.0 to 1.0, so 0x80 becomes 128/255, about 0.502. Alpha is
// opaque unless given.
Rgba bytes(int r, int g, int b, int a = 255) { return Rgba{r / 255.0, g / 255.0, b / 255.0, a / 255.0}; }

// A fallback that must never run.
Rgba failIfCalled() {
    ADD_FAILURE() << "the fallback was called";
    // ADD_FAILURE records the failure and carries on, so a value still has to be returned.
    return Rgba{0.5, 0.5, 0.5, 0.5};
}

struct HexCase {
    std::string label;
    std::string text;
    Rgba expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the label instead of the object's
// raw bytes.
void PrintTo(const HexCase& c, std::ostream* os) { *os << c.label; }

class HexColorCases : public ::testing::TestWithParam<HexCase> {};

TEST_P(HexColorCases, ReadsTheTextAndNeverCallsTheFallback) {
    const auto& c = GetParam();
    EXPECT_EQ(colorFromHex(c.text, &failIfCalled), c.expected) << c.label;
}

const Rgba kGrey = bytes(0x3D, 0x3D, 0x3D);

// The character count picks the layout and the scan picks the number. "12345G" has six characters
// and stops at G, so 0x012345 gives 01, 23, 45; "3D 3D 3D" has eight and stops at the first space,
// so 0x0000003D puts 3D in alpha. The \x80 literal is split because a hex escape would swallow the
// digits after it. Cases are named by index since test names can't hold the spaces and signs in
// the labels.
INSTANTIATE_TEST_SUITE_P(
    Texts, HexColorCases,
    ::testing::Values(
        HexCase{"six digits with #", "#3D3D3D", kGrey}, HexCase{"without #", "3D3D3D", kGrey},
        HexCase{"lower case", "#3d3d3d", kGrey}, HexCase{"spaces and newline around", "  \n#3D3D3D\t\r\n", kGrey},
        HexCase{"# between the pairs", "#3D#3D##3D#", kGrey},
        HexCase{"eight digits: alpha last", "#3D3D3D80", bytes(0x3D, 0x3D, 0x3D, 0x80)},
        HexCase{"transparent black", "#00000000", bytes(0, 0, 0, 0)},
        HexCase{"mixed digits", "#E4F1E7", bytes(0xE4, 0xF1, 0xE7)},
        HexCase{"five digits", "#3D3D3", kErrorColor}, HexCase{"seven digits", "#3D3D3D3", kErrorColor},
        HexCase{"empty", "", kErrorColor}, HexCase{"only #", "#", kErrorColor},
        HexCase{"only whitespace", " \n ", kErrorColor},
        HexCase{"six non-digits", "#GGGGGG", kErrorColor},
        HexCase{"digits read up to the first non-digit", "12345G", bytes(0x01, 0x23, 0x45)},
        HexCase{"inner spaces end the number", "#3D 3D 3D", bytes(0, 0, 0, 0x3D)},
        HexCase{"a sign is not a digit", "-3D3D3", kErrorColor},
        HexCase{"whitespace left after the # is skipped by the scan", "#\u00A03D3D3", bytes(0x03, 0xD3, 0xD3)},
        HexCase{"leading 0x, six characters", "0x3D3D", bytes(0x00, 0x3D, 0x3D)},
        HexCase{"leading 0X, eight characters", "0X3D3D3D", bytes(0x00, 0x3D, 0x3D, 0x3D)},
        HexCase{"0x without a digit after it reads the 0", "0xZZZZ", bytes(0, 0, 0)},
        HexCase{"a combining mark joins the last digit", "#3D3D3D\u0301", kGrey},
        HexCase{"no-break spaces around", "\u00A0#3D3D3D\u00A0", kGrey},
        HexCase{"ideographic space and line separator around", "\u3000#3D3D3D\u2028", kGrey},
        HexCase{"inner carriage return and line feed is one character", "3D3D3\r\n3D", bytes(0x00, 0x03, 0xD3, 0xD3)},
        HexCase{"invalid UTF-8", std::string("#3D3D3D\xff", 8), kErrorColor},
        HexCase{"a lone continuation byte", std::string("\x80" "3D3D3D", 7), kErrorColor},
        HexCase{"fullwidth digits are not digits", "\uFF13\uFF24\uFF13\uFF24\uFF13\uFF24", kErrorColor},
        HexCase{"too many digits overflow without harm", "#FFFFFFFFFFFFFFFFFFFF", kErrorColor}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(HexColor, DropsTheFallbackWithoutCallingIt) {
    auto alive = std::make_shared<int>(0);
    std::weak_ptr<int> watch = alive;
    int calls = 0;
    // The move leaves the closure as the sole owner of the int, so watch expires only when no copy
    // of the fallback is left.
    const Rgba color = colorFromHex("#67B279", [held = std::move(alive), &calls] {
        ++calls;
        return Rgba{};
    });
    EXPECT_EQ(color, bytes(0x67, 0xB2, 0x79));
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(watch.expired());
}

TEST(HexColor, WritesHexTextBackFromComponents) {
    EXPECT_EQ(hexText(bytes(0x3D, 0x3D, 0x3D)), "#3D3D3D");
    // Alpha 0x10 is not written, and 0x07 keeps its leading zero.
    EXPECT_EQ(hexText(bytes(0xE4, 0xF1, 0x07, 0x10)), "#E4F107");
    // Out-of-range components are clamped, -1 to 00 and 2 to FF, and 0.5 * 255 = 127.5 rounds up
    // to 128, which is 80.
    EXPECT_EQ(hexText(Rgba{-1, 2, 0.5, 1}), "#00FF80");
}

}  // namespace
}  // namespace tessiva::palette
