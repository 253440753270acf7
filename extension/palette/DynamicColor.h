#pragma once

#include "extension/palette/Rgba.h"

#include <functional>
#include <string_view>

namespace tessiva::palette {

// A colour that depends on the appearance it is drawn in. Every resolution runs the
// provider again; nothing is cached, so a provider that builds its colour builds it anew.
class DynamicColor {
public:
    using Provider = std::function<Rgba(std::string_view appearanceName)>;

    explicit DynamicColor(Provider provider) : provider_(std::move(provider)) {}

    Rgba resolve(std::string_view appearanceName) const { return provider_(appearanceName); }

private:
    Provider provider_;
};

// The colour type of the popup's views: a dynamic colour of its own, wrapped.
class UiColor {
public:
    explicit UiColor(DynamicColor color) : color_(std::move(color)) {}

    const DynamicColor& dynamicColor() const { return color_; }
    Rgba resolve(std::string_view appearanceName) const { return color_.resolve(appearanceName); }

private:
    DynamicColor color_;
};

// A colour expression evaluated when a resolution chooses it.
using ColorClosure = std::function<Rgba()>;

// Chooses the variant for the appearance name and calls that one closure, once.
Rgba resolveVariant(std::string_view appearanceName, const ColorClosure& light, const ColorClosure& dark,
                    const ColorClosure& lightContrast, const ColorClosure& darkContrast);

// Appearance-dependent colours from four closures; each resolution calls only the chosen
// one. The colour owns the closures for as long as it lives.
DynamicColor makeDynamicColor(ColorClosure light, ColorClosure dark, ColorClosure lightContrast,
                              ColorClosure darkContrast);
UiColor makeUiColor(ColorClosure light, ColorClosure dark, ColorClosure lightContrast, ColorClosure darkContrast);

}  // namespace tessiva::palette
