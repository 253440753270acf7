#pragma once

#include <mutex>
#include <string>

#include "app/core/lifecycle/AppAlert.h"
#include "app/services/internal/InternalServiceImpl.h"
#include "app/services/ports/AppWindows.h"
#include "app/services/protection/StatusBarItemController.h"
#include "app/services/settings/FilePanelPresenting.h"

namespace tessiva::app::services {

// Says once, in the log, that a part of the shell is missing.
class LogOnce {
public:
    explicit LogOnce(std::string what) : what_(std::move(what)) {}
    void operator()();

private:
    std::string what_;
    std::once_flag once_;
};

// Without the shell's window controller: nothing opens; child windows report it.
class UnavailableWindows final : public AppWindows {
public:
    void show(webui::ModuleId module) override;
    void hide(webui::ModuleId module) override;
    void destroy(webui::ModuleId module) override;
    void openChildWindow(webui::ModuleId parent, const std::string& childId, int width, int height,
                         const std::string& title) override;
    void closeChildWindow(const std::string& childId) override;
    runtime::Task<void> showTrayWindow() override;

private:
    LogOnce log_{"No window controller: the web applications' windows cannot be shown"};
};

class UnavailableStatusBar final : public StatusBarItemController {
public:
    runtime::Task<void> updateStatusBarIcon() override;
    runtime::Task<void> updateTrayIconVisibilityBySetting() override;

private:
    LogOnce log_{"No status item: the menu-bar icon cannot be updated"};
};

// Without a display no panel can ask the user: every request ends as cancelled.
class UnavailableFilePanel final : public FilePanelPresenting {
public:
    std::optional<std::string> present(const ui::SelectFileParams& params) override;

private:
    LogOnce log_{"No display: the file panel cannot be shown"};
};

class UnavailableDiagnostics final : public DiagnosticsWindowPresenting {
public:
    void show() override;

private:
    LogOnce log_{"No display: the diagnostics window cannot be shown"};
};

// Without a display nobody can answer: the alert is logged and its first button taken.
class LoggedAlerts final : public AppAlertPresenter {
public:
    int runModal(const AppAlertSpec& alert) override;
};

}  // namespace tessiva::app::services
