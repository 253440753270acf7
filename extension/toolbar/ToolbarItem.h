#pragma once

#include <memory>

#include "extension/host/SafariApp.h"
#include "extension/popup/store/StoreState.h"
#include "platform/runtime/Runtime.h"

namespace tessiva::extension {

// The two toolbar icons: protection active on the page, or off or paused there.
enum class ToolbarImage { on, off };

// The extension's button in one browser window. The browser facade implements it.
class ToolbarItem {
public:
    virtual ~ToolbarItem() = default;
    virtual void setImage(ToolbarImage image) = 0;
};

// The browser's answer about a window's toolbar item: the item, none when the window
// shows none, or no answer at all (the question went unanswered).
using ToolbarItemAnswer = std::optional<std::shared_ptr<ToolbarItem>>;

// What the toolbar validation asks of the browser's windows. The browser facade
// implements it.
class ToolbarWindows {
public:
    virtual ~ToolbarWindows() = default;
    // The window's toolbar item.
    virtual runtime::Task<ToolbarItemAnswer> toolbarItem(std::shared_ptr<SafariWindow> window) = 0;
    // The browser's active window, if any.
    virtual runtime::Task<std::shared_ptr<SafariWindow>> activeWindow() = 0;
    // The window's identity: equal for the same window, different for any other.
    virtual Store::SafariWindowToken windowToken(const SafariWindow& window) const = 0;
};

}  // namespace tessiva::extension
