#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tessiva::crashreporter {

// How a modal run ended. The three actions have their own; closing the window or
// pressing Escape ends it as `other`, which reads like ignoring the report.
enum class ModalResponse : int {
    send = -1002,
    ignore = -1001,
    reset = -1000,
    other = 0,
};

enum class ActivationPolicy { regular, accessory, prohibited };

// The application around the window: activation, run-loop spins and the end.
class AppShell {
public:
    virtual ~AppShell() = default;
    virtual ActivationPolicy activationPolicy() const = 0;
    virtual void setActivationPolicy(ActivationPolicy policy) = 0;
    virtual void activate() = 0;
    // Handles events for `seconds`; returns early once the end is requested.
    virtual void spin(double seconds) = 0;
    // Class names of the application's visible windows, front to back.
    virtual std::vector<std::string> visibleWindowClassNames() const = 0;
    // Asks the application to end: any modal run or spin returns, then the main loop.
    virtual void terminate() = 0;
    // Queues `terminate` to run after the current handler returns.
    virtual void terminateLater() = 0;
    virtual bool isTerminating() const = 0;
    // Runs `task` on the main loop; callable from any thread.
    virtual void post(std::function<void()> task) = 0;
};

// The crash report window made from the reporter's window resource.
class CrashReportWindow {
public:
    virtual ~CrashReportWindow() = default;
    virtual void setMainText(const std::string& text) = 0;
    virtual void setEmailAddress(const std::string& email) = 0;
    virtual std::string emailAddress() const = 0;
    virtual std::string notes() const = 0;
    // Shows the icon of the main application at `mainAppPath` in the window and as the
    // application's icon.
    virtual void setIcon(const std::string& mainAppPath) = 0;
    virtual void setTitle(const std::string& title) = 0;
    // Shows the window and returns when an action, closing or the end stops the run;
    // the window is closed then.
    virtual ModalResponse runModal() = 0;
};

class WindowLoader {
public:
    virtual ~WindowLoader() = default;
    // The window, or nothing (and a logged reason) when the resource gives none.
    virtual std::unique_ptr<CrashReportWindow> load() = 0;
};

}  // namespace tessiva::crashreporter
