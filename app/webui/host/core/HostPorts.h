#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/webui/host/core/HostModules.h"
#include "app/webui/host/presenter/FailurePresenter.h"
#include "app/webui/rpc/ScriptPorts.h"
#include "shared/windows/ApplicationShell.h"

namespace tessiva::webui {

// What the host needs of its web view; the WebKitGTK adapter implements it.
class HostWebView {
public:
    virtual ~HostWebView() = default;
    using MessageHandler = std::function<void(const ScriptMessageHandling&)>;
    virtual void addScriptMessageHandler(const std::string& name, MessageHandler handler) = 0;
    virtual void removeScriptMessageHandler(const std::string& name) = 0;
    virtual void loadEntry(const std::string& entryURL) = 0;
    virtual void stopLoading() = 0;
    // Runs a constant script in the page without waiting for it.
    virtual void evaluateScript(const std::string& script) = 0;
    // Drops every delegate and signal connection; the view stays alive but inert.
    virtual void detach() = 0;
};

// What the host needs of its window; the GTK adapter implements it.
class HostWindow {
public:
    virtual ~HostWindow() = default;
    virtual const ShellWindow& shellWindow() const = 0;
    virtual void present() = 0;
    virtual void orderOut() = 0;
    virtual Rect frame() const = 0;
    virtual void setFrame(const Rect& frame) = 0;
    virtual void close() = 0;
};

// The registry of visible windows and the application's activation.
class HostApplication {
public:
    virtual ~HostApplication() = default;
    virtual void windowWillBeVisible(const ShellWindow& window) = 0;
    virtual void removeWindow(const ShellWindow& window) = 0;
    virtual void activate() = 0;
    // The menu-bar strip's height, for outside clicks near the tray icon.
    virtual double statusBarThickness() const { return 0; }
    virtual std::optional<Rect> screenContaining(double x, double y) const = 0;
};

// Window frames remembered across runs, by key.
class FrameStore {
public:
    virtual ~FrameStore() = default;
    virtual std::optional<Rect> load(const std::string& key) = 0;
    virtual bool save(const std::string& key, const Rect& frame) = 0;
};

}  // namespace tessiva::webui
