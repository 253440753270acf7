#pragma once

// Every colour token twice under its own name: palette::native::<token>() for views
// that draw with the platform colour, palette::ui::<token>() for the popup's views.
// Each accessor builds its colour on the first call (once, also when threads race),
// keeps it for the life of the process and returns the same object at every call.
// The colour picks the token's variant anew at every resolution.

#include "extension/palette/DynamicColor.h"
#include "extension/palette/TokenTable.h"

namespace tessiva::palette {

namespace native {
#define PALETTE_TOKEN(group, name, light, dark, lightContrast, darkContrast) const DynamicColor& name();
#include "extension/palette/TokenRows.inc"
#undef PALETTE_TOKEN
}  // namespace native

namespace ui {
#define PALETTE_TOKEN(group, name, light, dark, lightContrast, darkContrast) const UiColor& name();
#include "extension/palette/TokenRows.inc"
#undef PALETTE_TOKEN
}  // namespace ui

// The same objects by token, through each token's own accessor.
const DynamicColor& nativeColor(TokenId id);
const UiColor& uiColor(TokenId id);

// How many times this process has built the token's colour in each namespace: 0 before
// the first read, 1 after it.
int nativeBuildCount(TokenId id);
int uiBuildCount(TokenId id);

}  // namespace tessiva::palette
