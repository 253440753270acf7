/*
 * Builds colours that pick one of four closures by appearance name each time they are resolved.
 * Both factories bundle their closures and pass them to colourOver, whose provider calls
 * resolveVariant, and that asks appearanceVariant which closure to run.
 */
#include "extension/palette/DynamicColor.h"

#include "extension/palette/AppearanceVariant.h"

#include <utility>

namespace tessiva::palette {
namespace {

// Filled by position, and the four fields share one type, so an exchanged pair would still compile
// and show the wrong colour.
struct FourColours {
    ColorClosure light;
    ColorClosure dark;
    ColorClosure lightContrast;
    ColorClosure darkContrast;
};

DynamicColor colourOver(FourColours colours) {
    // The provider owns the bundle, so the colour does not depend on the caller's closures staying
    // alive.
    return DynamicColor([colours = std::move(colours)](std::string_view appearanceName) {
        return resolveVariant(appearanceName, colours.light, colours.dark, colours.lightContrast,
                              colours.darkContrast);
    });
}

// Wraps a closure in another that owns it and returns its result unchanged.
ColorClosure forwarding(ColorClosure closure) {
    return [closure = std::move(closure)] { return closure(); };
}

}  // namespace

Rgba resolveVariant(std::string_view appearanceName, const ColorClosure& light, const ColorClosure& dark,
                    const ColorClosure& lightContrast, const ColorClosure& darkContrast) {
    switch (appearanceVariant(appearanceName)) {
        case AppearanceVariant::light: return light();
        case AppearanceVariant::dark: return dark();
        case AppearanceVariant::lightContrast: return lightContrast();
        case AppearanceVariant::darkContrast: return darkContrast();
    }
    // Reached only by a value outside the enumeration.
    return light();
}

DynamicColor makeDynamicColor(ColorClosure light, ColorClosure dark, ColorClosure lightContrast,
                              ColorClosure darkContrast) {
    return colourOver(FourColours{std::move(light), std::move(dark), std::move(lightContrast), std::move(darkContrast)});
}

UiColor makeUiColor(ColorClosure light, ColorClosure dark, ColorClosure lightContrast, ColorClosure darkContrast) {
    return UiColor(colourOver(FourColours{forwarding(std::move(light)), forwarding(std::move(dark)),
                                          forwarding(std::move(lightContrast)), forwarding(std::move(darkContrast))}));
}

}  // namespace tessiva::palette
