#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessiva::webui {

// The four web applications; the raw value names the entry page ("<raw>.html" in the
// bundle's WebUI folder) and appears in the hosts' log lines.
enum class ModuleId { tray, settings, onboarding, userrules };
std::string_view rawValue(ModuleId module);
// Exactly the four raw values, with case.
std::optional<ModuleId> moduleFromRaw(std::string_view raw);

enum class WindowKind { panel, window };

struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
    bool contains(double px, double py) const { return px >= x && px < x + width && py >= y && py < y + height; }
    bool operator==(const Rect&) const = default;
};
struct Size {
    double width = 0, height = 0;
};

// How a module's window is made. On GTK: a panel is an undecorated, keep-above,
// skip-taskbar window with an RGBA visual; `level` 25 maps to keep-above; style bits
// map to decorations (titled), deletable (closable) and resizable; the vibrancy
// material becomes a translucent background with the corner radius in CSS.
struct ModuleWindowConfiguration {
    WindowKind windowKind = WindowKind::window;
    unsigned styleMask = 0;
    std::string title;
    std::string accessibilityTitle;
    int level = 0;
    std::optional<std::string> frameAutosaveKey;
    bool isMovable = true;
    unsigned collectionBehavior = 0;
    bool titleVisible = true;
    bool titlebarAppearsTransparent = false;
    std::optional<std::string> vibrancyMaterial;
    bool isTransparent = false;
    std::optional<double> cornerRadius;
    Rect contentFrame;
    std::optional<Size> contentMinSize;
    bool centerOnScreen = false;

    static constexpr unsigned kTitled = 1u << 0, kClosable = 1u << 1, kMiniaturizable = 1u << 2,
                              kResizable = 1u << 3;
    static ModuleWindowConfiguration forModule(ModuleId module);
};

}  // namespace tessiva::webui
