#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/menu/AppMenu.h"
#include "app/webui/host/core/HostModules.h"

namespace tessiva::app::statusitem {

// The pointer event that triggered a status item's action; none when the action came
// another way (a menu item, the keyboard, a middle click on an indicator).
struct StatusItemEvent {
    enum class Kind { leftMouseDown, leftMouseUp, rightMouseDown, rightMouseUp, other };
    Kind kind = Kind::other;
    bool control = false;
};

// One icon in the system's status area, as the toolkit gives it. Main thread.
class StatusItem {
public:
    using ClickHandler = std::function<void(std::optional<StatusItemEvent>)>;
    virtual ~StatusItem() = default;

    // One of the bundle's images: "tray/active" or "tray/inactive".
    virtual void setImage(const std::string& name) = 0;
    virtual void setAccessibilityLabel(const std::string& label) = 0;
    virtual void setVisible(bool visible) = 0;
    virtual bool isVisible() const = 0;
    // Whether a panel of the desktop shows the item; without one the user cannot see or
    // click it, whatever isVisible() says.
    virtual bool isHostedByPanel() const = 0;
    // The icon's frame in screen coordinates (origin bottom left); the zero rectangle
    // when the system tells nothing about it.
    virtual webui::Rect globalRect() const = 0;
    // The item's click action.
    virtual void setClickHandler(ClickHandler handler) = 0;
    // Shows `menu` under the item for this click only.
    virtual void popUpMenu(std::shared_ptr<menu::AppMenu> menu) = 0;
};

// The system's status area.
class StatusBar {
public:
    virtual ~StatusBar() = default;
    virtual std::unique_ptr<StatusItem> makeStatusItem() = 0;
    // The height of the bar that holds the icons.
    virtual double thickness() const = 0;
};

}  // namespace tessiva::app::statusitem
