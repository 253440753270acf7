/*
 * Answers the front-end interface without a display. Several roles share one object: the shell
 * also presents alerts, and the windows object serves both the delegate and the services. Requests
 * that need a person or a desktop are either empty here or answered from the script, and the
 * accessors hand out shared pointers to parts the constructor made, except for the tray.
 */
#pragma once

#include <filesystem>
#include <memory>

#include "app/delegate/headless/HeadlessShell.h"
#include "app/main/Frontend.h"
#include "platform/filepanel/FilePanel.h"

namespace tessiva::app {

// The application without a display: the loop is the program's own, every request is
// recorded, and the script answers what a person would.
class HeadlessFrontend final : public Frontend {
public:
    HeadlessFrontend(HeadlessScript script, std::filesystem::path bundle);

    runtime::MainExecutor& loop() override { return *loop_; }
    std::shared_ptr<DelegateShell> shell() override { return shell_; }
    std::shared_ptr<DelegateWindows> windows() override { return windows_; }
    std::shared_ptr<services::AppWindows> appWindows() override { return windows_; }
    std::shared_ptr<services::StatusBarItemController> statusBar() override { return statusItem_; }
    std::shared_ptr<AppAlertPresenter> alerts() override { return shell_; }
    std::shared_ptr<services::FilePanelPresenting> filePanel() override { return filePanel_; }
    bool systemIsDark() const override { return false; }
    void presentVisibleWindows() override {}
    bool hasDisplay() const override { return false; }
    void setQuitFromMenu(std::function<void()>) override {}
    // No window is closed by a person without a display.
    void setLastWindowClosed(std::function<void()>) override {}
    void prepare(ServiceLocator&) override {}
    void attach(services::WebUIServices& services, ServiceLocator& locator) override;
    std::shared_ptr<TrayWindow> makeTrayWindowController() override;
    // Null until makeTrayWindowController() has run, so that call has to come first.
    std::shared_ptr<TrayChangesDelegate> trayChanges() override { return tray_; }
    // Nothing sleeps or adds screens without a display.
    void observeWake(std::function<void()>, std::function<void()>) override {}
    void detach() override;

    // The same recorder is given to the shell, windows, status item and tray, so their requests
    // end up in one place.
    const std::shared_ptr<HeadlessRecorder>& recorder() const { return recorder_; }

private:
    // Declared first and therefore destroyed last: the shell's stop callback uses it, and the
    // windows were given its executor.
    std::unique_ptr<runtime::MainExecutor> loop_;
    std::shared_ptr<HeadlessRecorder> recorder_ = std::make_shared<HeadlessRecorder>();
    std::shared_ptr<HeadlessScript> script_;
    std::shared_ptr<HeadlessShell> shell_;
    std::shared_ptr<HeadlessWindows> windows_;
    std::shared_ptr<HeadlessStatusItem> statusItem_;
    std::shared_ptr<HeadlessTray> tray_;
    // Created before the constructor body runs, which queues the script's panel paths in it and
    // then wraps it as filePanel_.
    std::shared_ptr<platform::ScriptedFilePanel> panel_ = std::make_shared<platform::ScriptedFilePanel>();
    std::shared_ptr<services::FilePanelPresenting> filePanel_;
};

}  // namespace tessiva::app
