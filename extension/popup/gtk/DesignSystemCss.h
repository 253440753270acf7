#pragma once

#include <string>
#include <variant>
#include <vector>

#include "extension/designsystem/ViewNode.h"

namespace tessiva::extension::gtk {

// The look of one kind of control, and the CSS class that carries it.
struct ControlClass {
    std::string name;
    std::variant<designsystem::ButtonStyle, designsystem::ToggleStyle> style;
};

// Hands out one class name per distinct control look, in order of first use.
class ControlClassRegistry {
public:
    // The class of a look; `added` is set when the look is new (the CSS must be reloaded).
    const std::string& classFor(const designsystem::ButtonStyle& style, bool* added = nullptr);
    const std::string& classFor(const designsystem::ToggleStyle& style, bool* added = nullptr);
    const std::vector<ControlClass>& classes() const { return classes_; }

private:
    std::vector<ControlClass> classes_;
};

// The CSS of the design system: a colour class per token ("ds-fg-<token>" for text and
// icons, "ds-bg-<token>" for fills) and, per control class, one rule for each combination
// of disabled, pressed and hovered, each selector naming all three states (the others
// negated), so no two rules ever match one widget and their order decides nothing.
// Colours are the palette's named colours; the palette's provider defines them.
std::string designSystemCss(const std::vector<ControlClass>& classes);

// Class names of a token's colour.
std::string foregroundClass(const designsystem::ColorRef& color);
std::string backgroundClass(const designsystem::ColorRef& color);

}  // namespace tessiva::extension::gtk
