/*
 * Builds the popup's style sheet as text and names the classes that tie widgets to it. A registry
 * keeps one entry per distinct button or switch look; designSystemCss() walks those entries and
 * writes eight state rules for each, after the fixed rules and the colour classes of the palette's
 * tokens. When a look is new, the sheet has to be built again from the whole registry, because
 * until then no rule exists for the new class.
 */
#include "extension/popup/gtk/DesignSystemCss.h"

#include <cstdio>

namespace tessiva::extension::gtk {

namespace ds = designsystem;

namespace {

// Searches linearly, and std::get_if skips entries of the other style type, so a button look never
// shares a class with a switch look. The reference returned points into the vector, where a later
// addition can move the entries, so callers copy the name before asking for another.
template <class Style>
const std::string& findOrAdd(std::vector<ControlClass>& classes, const Style& style, bool* added) {
    for (const auto& entry : classes) {
        if (const auto* existing = std::get_if<Style>(&entry.style); existing && *existing == style) {
            if (added) *added = false;
            return entry.name;
        }
    }
    // The number is the size before the insertion: the first look becomes ds-control-0, the third
    // ds-control-2. Entries are never removed here, so a number is not handed out twice.
    classes.push_back({"ds-control-" + std::to_string(classes.size()), style});
    if (added) *added = true;
    return classes.back().name;
}

std::string colorSuffix(const ds::ColorRef& color) {
    // This test comes first because the next line dereferences the token.
    if (color.isClear()) return "clear";
    std::string name(palette::tokenRow(*color.token).name);
    if (color.opacity < 1) {
        char buffer[16];
        // Adding 0.5 before the cast rounds to the nearest percent: opacity 0.5 gives 50.5, cut to
        // 50, and so the suffix "-a050".
        std::snprintf(buffer, sizeof buffer, "-a%03d", static_cast<int>(color.opacity * 100 + 0.5));
        name += buffer;
    }
    return name;
}

// For example, enabled, pressed and not hovered gives ":not(:disabled):active:not(:hover)".
std::string states(bool disabled, bool pressed, bool hovered) {
    std::string out;
    out += disabled ? ":disabled" : ":not(:disabled)";
    out += pressed ? ":active" : ":not(:active)";
    out += hovered ? ":hover" : ":not(:hover)";
    return out;
}

void buttonRules(std::string& css, const std::string& name, const ds::ButtonStyle& style) {
    char radius[32];
    std::snprintf(radius, sizeof radius, "%gpx", style.cornerRadius);
    css += "button." + name + " { padding: 0; margin: 0; min-height: 0; min-width: 0; border: none; " +
           "box-shadow: none; outline: none; text-shadow: none; -gtk-icon-shadow: none; " +
           "-gtk-icon-effect: none; background-image: none; border-radius: " + radius + "; }\n";
    for (int bits = 0; bits < 8; ++bits) {
        // Bit 0 is disabled, bit 1 pressed and bit 2 hovered, so bits = 5 stands for a disabled,
        // hovered button and becomes Interaction{false, false, true}.
        const bool disabled = bits & 1, pressed = bits & 2, hovered = bits & 4;
        const ds::Interaction state{!disabled, pressed, hovered};
        const std::string selector = "button." + name + states(disabled, pressed, hovered);
        css += selector + " { background-color: " +
               ds::resolveColor(ds::ColorRule::buttonBackground, style.background, state).css() + "; }\n";
        if (style.labelColor) {
            const std::string color = ds::resolveColor(ds::ColorRule::buttonLabel, *style.labelColor, state).css();
            // The label and image nodes are named too, since a theme may give them a colour of
            // their own that would win over one inherited from the button.
            css += selector + ", " + selector + " label, " + selector + " image { color: " + color + "; }\n";
        }
    }
}

void switchRules(std::string& css, const std::string& name, const ds::ToggleStyle& style) {
    // The track's colour is the switch's background, the knob's its foreground.
    for (int bits = 0; bits < 8; ++bits) {
        // On and off are no GTK states here but classes that TreeRenderer::apply() puts on the
        // widget; pressed is passed as false throughout, so a pressed switch has no look of its
        // own.
        const bool disabled = bits & 1, on = bits & 2, hovered = bits & 4;
        const ds::Interaction state{!disabled, false, hovered};
        const std::string selector = "." + name + (on ? ".on" : ".off") +
                                     (disabled ? ":disabled" : ":not(:disabled)") +
                                     (hovered ? ":hover" : ":not(:hover)");
        css += selector + " { background-color: " +
               ds::resolveColor(ds::ColorRule::switchTrack, on ? style.on : style.off, state).css() +
               "; color: " + ds::resolveColor(ds::ColorRule::switchKnob, style.knob, state).css() + "; }\n";
    }
}

}  // namespace

const std::string& ControlClassRegistry::classFor(const ds::ButtonStyle& style, bool* added) {
    return findOrAdd(classes_, style, added);
}

const std::string& ControlClassRegistry::classFor(const ds::ToggleStyle& style, bool* added) {
    return findOrAdd(classes_, style, added);
}

std::string foregroundClass(const ds::ColorRef& color) { return "ds-fg-" + colorSuffix(color); }
std::string backgroundClass(const ds::ColorRef& color) { return "ds-bg-" + colorSuffix(color); }

std::string designSystemCss(const std::vector<ControlClass>& classes) {
    std::string css;
    css += ".ds-popup { background-color: @fillsBackgroundsPopupBackgroundDefault; }\n";
    css += ".ds-popup *:disabled { -gtk-icon-effect: none; }\n";
    css += ".ds-popup separator { min-height: 1px; margin: 0; }\n";
    css += ".ds-fg-clear { color: transparent; }\n.ds-bg-clear { background-color: transparent; }\n";
    for (size_t i = 0; i < palette::kTokenCount; ++i) {
        const std::string name(palette::kTokenTable[i].name);
        css += ".ds-fg-" + name + " { color: @" + name + "; }\n";
        css += ".ds-bg-" + name + " { background-color: @" + name + "; }\n";
    }
    for (const auto& entry : classes) {
        if (const auto* button = std::get_if<ds::ButtonStyle>(&entry.style)) {
            buttonRules(css, entry.name, *button);
        } else {
            switchRules(css, entry.name, std::get<ds::ToggleStyle>(entry.style));
        }
    }
    return css;
}

}  // namespace tessiva::extension::gtk
