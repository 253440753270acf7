#pragma once

#include <functional>
#include <string>

#include "app/webui/host/core/HostModules.h"
#include "app/webui/host/core/WKWebViewAppHost.h"

namespace tessiva::webui {

// A web application's host as the controllers drive it: its state and operations, and
// its window. Frames are in screen points with the origin at the bottom left of the
// first screen, y growing upwards; the GTK adapter converts once.
class ControlledHost {
public:
    virtual ~ControlledHost() = default;

    virtual ModuleId module() const = 0;
    virtual HostState state() const = 0;
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual bool loadEntryIfNeeded() = 0;
    virtual void teardown() = 0;
    // The host reports its shows (true) and hides (false) here.
    virtual void setOnIdleActivity(std::function<void(ModuleId, bool)> callback) = 0;

    virtual bool isWindowVisible() const = 0;
    virtual bool isWindowMiniaturized() const = 0;
    virtual Rect windowFrame() const = 0;
    virtual void setWindowFrame(const Rect& frame) = 0;
    virtual void setWindowTitle(const std::string& title) = 0;
    virtual void setWindowContentSize(const Size& size) = 0;
    // A panel shown as a window of its own (decorated, in the task list, staying open
    // when it loses the focus), or again as a panel.
    virtual void setWindowStandalone(bool standalone) = 0;
};

}  // namespace tessiva::webui
