#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>

#include "app/webui/host/channels/SideChannels.h"
#include "app/webui/host/core/HostPorts.h"
#include "app/webui/host/policy/NavigationPolicy.h"
#include "platform/gtk/ApplicationClickMonitor.h"
#include "platform/gtk/GLibMainExecutor.h"
#include "platform/gtk/GtkApplicationShell.h"

namespace tessiva::webui {

// A module's window on GTK, set up from its configuration.
class GtkHostWindow final : public HostWindow {
public:
    struct Events {
        std::function<bool()> shouldClose;       // the close button; true lets it close
        std::function<void()> becameActive;      // the window came to the front
        std::function<void()> lostFocus;         // the panel lost the focus (a click elsewhere)
        // A press anywhere in this application, at its screen position (panels only).
        std::function<void(double, double)> pressedInApplication;
    };
    GtkHostWindow(const ModuleWindowConfiguration& configuration, GtkWidget* content);
    ~GtkHostWindow() override;

    GtkWindow* window() const { return window_; }
    void setEvents(Events events) { events_ = std::move(events); }

    const ShellWindow& shellWindow() const override { return shell_; }
    void present() override;
    void orderOut() override;
    Rect frame() const override;
    void setFrame(const Rect& frame) override;
    void close() override;
    // A panel as a window of its own, or back as a panel; windows that are no panel
    // stay as they are.
    void setStandalone(bool standalone);
    bool isStandalone() const { return standalone_; }

private:
    GtkWindow* window_;
    const bool panel_;
    const bool keepAbove_;
    const bool closable_;
    bool standalone_ = false;
    gtk::GtkShellWindow shell_;
    Events events_;
    std::unique_ptr<gtk::ApplicationClickMonitor> clicks_;
    bool closed_ = false;
};

// The window registry and activation over the GTK application shell.
class GtkHostApplication final : public HostApplication {
public:
    explicit GtkHostApplication(std::shared_ptr<ApplicationShell> shell) : shell_(std::move(shell)) {}
    void windowWillBeVisible(const ShellWindow& window) override;
    void removeWindow(const ShellWindow& window) override;
    void activate() override;
    std::optional<Rect> screenContaining(double x, double y) const override;

private:
    std::shared_ptr<ApplicationShell> shell_;
};

class GLibMainQueue final : public MainQueue {
public:
    bool isCurrent() const override { return gtk::GLibMainExecutor::shared().isCurrent(); }
    void async(std::function<void()> work) override { gtk::GLibMainExecutor::shared().post(std::move(work)); }
};

// The desktop clipboard (GtkClipboard, the CLIPBOARD selection).
class GtkClipboardText final : public PasteboardWriting, public PasteboardReading {
public:
    void writeText(const std::string& text) override;
    std::optional<std::string> readText() override;
};

// Opens links in the user's default application.
class DefaultAppLinkOpener final : public LinkOpening {
public:
    void open(const std::string& url) override;
};

}  // namespace tessiva::webui
