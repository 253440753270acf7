#pragma once

#include <string>

#include "app/webui/host/core/HostModules.h"
#include "platform/runtime/Runtime.h"

namespace tessiva::app::services {

// The web applications' windows as the services drive them; called on the main actor.
class AppWindows {
public:
    virtual ~AppWindows() = default;
    virtual void show(webui::ModuleId module) = 0;
    virtual void hide(webui::ModuleId module) = 0;
    virtual void destroy(webui::ModuleId module) = 0;
    // A child window of `parent`, centred on it, or the open one brought to the front;
    // throws when the parent is not open.
    virtual void openChildWindow(webui::ModuleId parent, const std::string& childId, int width, int height,
                                 const std::string& title) = 0;
    // Throws when no such child is open.
    virtual void closeChildWindow(const std::string& childId) = 0;
    virtual runtime::Task<void> showTrayWindow() = 0;
};

}  // namespace tessiva::app::services
