/*
 * Maps an appearance name to one of four colour variants, and a variant to its text name. A name
 * is first compared with a fixed table; only when no row matches does a search for "dark" inside
 * the name decide between dark and light.
 */
#include "extension/palette/AppearanceVariant.h"

#include "shared/windows/ApplicationShell.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <utility>

namespace tessiva::palette {
namespace {

// The size is part of the type, so a ninth row does not compile until the 8 is raised.
constexpr std::array<std::pair<std::string_view, AppearanceVariant>, 8> kSystemAppearances{{
    {kAppearanceAqua, AppearanceVariant::light},
    {kAppearanceVibrantLight, AppearanceVariant::light},
    {kAppearanceDarkAqua, AppearanceVariant::dark},
    {kAppearanceVibrantDark, AppearanceVariant::dark},
    {kAppearanceHighContrastAqua, AppearanceVariant::lightContrast},
    {kAppearanceHighContrastVibrantLight, AppearanceVariant::lightContrast},
    {kAppearanceHighContrastDarkAqua, AppearanceVariant::darkContrast},
    {kAppearanceHighContrastVibrantDark, AppearanceVariant::darkContrast},
}};

// Independent of the locale, unlike std::tolower. 'D' is 68, and 68 - 65 + 97 gives 100, 'd'.
char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool containsDarkIgnoringCase(std::string_view name) {
    // The cast matters where char is signed: a byte such as 0xE2 would be negative and pass as
    // ASCII.
    const bool ascii =
        std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
        static constexpr std::string_view kDark = "dark";
        // Only the name's letters are lowered, as kDark is lower case already. "MyDARKTheme"
        // matches at index 2; an empty name finds nothing and so ends up light.
        const auto found = std::search(name.begin(), name.end(), kDark.begin(), kDark.end(),
                                       [](char a, char b) { return asciiLower(a) == b; });
        return found != name.end();
    }
    // Full case folding: characters outside ASCII may fold into it (the Kelvin sign is a k).
    icu::UnicodeString folded = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
    // The default folding leaves out the special Turkic rules for the letter i.
    folded.foldCase(U_FOLD_CASE_DEFAULT);
    // indexOf gives 0 for a match at the start and -1 for none.
    return folded.indexOf(icu::UnicodeString(u"dark")) >= 0;
}

}  // namespace

AppearanceVariant appearanceVariant(std::string_view appearanceName) {
    for (const auto& [systemName, variant] : kSystemAppearances) {
        if (appearanceName == systemName) return variant;
    }
    return containsDarkIgnoringCase(appearanceName) ? AppearanceVariant::dark : AppearanceVariant::light;
}

std::string_view variantName(AppearanceVariant variant) {
    switch (variant) {
        case AppearanceVariant::light: return "light";
        case AppearanceVariant::dark: return "dark";
        case AppearanceVariant::lightContrast: return "lightContrast";
        case AppearanceVariant::darkContrast: return "darkContrast";
    }
    // Reached only by a value outside the enumeration.
    return "light";
}

}  // namespace tessiva::palette
