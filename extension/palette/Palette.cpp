/*
 * Builds each token's colour on its first read and hands out that same object afterwards. The
 * token rows are expanded four times: into the accessors of each namespace and into a table of
 * accessor addresses for each. A lookup by TokenId goes through those tables to the same
 * accessors, so both routes share one object and one build. Resolving a colour runs provideToken,
 * which picks the row's hex text for the appearance name and parses it with colorFromHex.
 */
#include "extension/palette/Palette.h"

#include "extension/palette/HexColor.h"
#include "extension/palette/HexDigits.h"

#include <atomic>

namespace tessiva::palette {
namespace {

// Constant-initialised: the library runs no code before the first read.
std::array<std::atomic<int>, kTokenCount> gNativeBuilds{};
// Counted apart from the native builds because each namespace builds its own object: reading a ui
// colour leaves the native count alone.
std::array<std::atomic<int>, kTokenCount> gUiBuilds{};

// Skips the "#" and shifts in four bits per digit, so "#589968" becomes 0x589968. The result
// serves as a template argument, so it is computed at compile time; the text must hold nothing but
// hex digits after the "#".
constexpr uint32_t rgbOf(std::string_view text) {
    uint32_t value = 0;
    for (char c : text.substr(1)) value = (value << 4) | static_cast<uint32_t>(hexDigitValue(c));
    return value;
}

// The colour of one text built from single-precision components; handed along as the
// builder's fallback, which the text makes unnecessary.
template <uint32_t rgb>
Rgba colorLiteral() {
    // The division is done in float and widened afterwards, so a component may differ in its low
    // bits from the double division in colorFromHex.
    const auto component = [](uint32_t byte) { return static_cast<double>(static_cast<float>(byte) / 255.0f); };
    return Rgba{component((rgb >> 16) & 0xFF), component((rgb >> 8) & 0xFF), component(rgb & 0xFF), 1.0};
}

// One instance per token: the id is part of the function's type, so its plain address is all a
// DynamicColor needs to find the row again.
template <TokenId id>
Rgba provideToken(std::string_view appearanceName) {
    // Must stay constexpr, since the row's texts are used in template arguments below.
    constexpr const TokenRow& row = tokenRow(id);
    switch (appearanceVariant(appearanceName)) {
        case AppearanceVariant::light: return colorFromHex(row.light, &colorLiteral<rgbOf(row.light)>);
        case AppearanceVariant::dark: return colorFromHex(row.dark, &colorLiteral<rgbOf(row.dark)>);
        case AppearanceVariant::lightContrast:
            return colorFromHex(row.lightContrast, &colorLiteral<rgbOf(row.lightContrast)>);
        case AppearanceVariant::darkContrast:
            return colorFromHex(row.darkContrast, &colorLiteral<rgbOf(row.darkContrast)>);
    }
    // Reached only by a variant value outside the four enumerators; light is the answer then, as
    // in TokenRow::text.
    return colorFromHex(row.light, &colorLiteral<rgbOf(row.light)>);
}

// Never freed, so no exit-time destructor can race a resolution on another thread.
template <TokenId id>
const DynamicColor* buildNative() {
    // Relaxed order is enough, as the count publishes no other data.
    gNativeBuilds[tokenIndex(id)].fetch_add(1, std::memory_order_relaxed);
    return new DynamicColor(&provideToken<id>);
}

template <TokenId id>
const UiColor* buildUi() {
    gUiBuilds[tokenIndex(id)].fetch_add(1, std::memory_order_relaxed);
    // Wraps a DynamicColor of its own around the same provider, so the ui colour resolves like the
    // native one without being built from it.
    return new UiColor(DynamicColor(&provideToken<id>));
}

}  // namespace

namespace native {
// The function-local static makes racing first callers wait for a single buildNative; later calls
// just read the pointer.
#define PALETTE_TOKEN(group, name, light, dark, lightContrast, darkContrast) \
    const DynamicColor& name() {                                             \
        static const DynamicColor* const color = buildNative<TokenId::name>(); \
        return *color;                                                       \
    }
#include "extension/palette/TokenRows.inc"
#undef PALETTE_TOKEN
}  // namespace native

namespace ui {
#define PALETTE_TOKEN(group, name, light, dark, lightContrast, darkContrast) \
    const UiColor& name() {                                                  \
        static const UiColor* const color = buildUi<TokenId::name>();        \
        return *color;                                                       \
    }
#include "extension/palette/TokenRows.inc"
#undef PALETTE_TOKEN
}  // namespace ui

namespace {

// Generated from the same rows as TokenId, so the entry at tokenIndex(id) is that token's
// accessor. Filling the table takes addresses and builds no colour.
constexpr std::array<const DynamicColor& (*)(), kTokenCount> kNativeAccessors{
#define PALETTE_TOKEN(group, name, light, dark, lightContrast, darkContrast) &native::name,
#include "extension/palette/TokenRows.inc"
#undef PALETTE_TOKEN
};

constexpr std::array<const UiColor& (*)(), kTokenCount> kUiAccessors{
#define PALETTE_TOKEN(group, name, light, dark, lightContrast, darkContrast) &ui::name,
#include "extension/palette/TokenRows.inc"
#undef PALETTE_TOKEN
};

}  // namespace

// An id past the table, such as tokenAt(kTokenCount), throws std::out_of_range from at().
const DynamicColor& nativeColor(TokenId id) { return kNativeAccessors.at(tokenIndex(id))(); }
const UiColor& uiColor(TokenId id) { return kUiAccessors.at(tokenIndex(id))(); }

// Reads the counter without going through the accessor, so asking for the count does not build the
// colour.
int nativeBuildCount(TokenId id) { return gNativeBuilds.at(tokenIndex(id)).load(std::memory_order_relaxed); }
int uiBuildCount(TokenId id) { return gUiBuilds.at(tokenIndex(id)).load(std::memory_order_relaxed); }

}  // namespace tessiva::palette
