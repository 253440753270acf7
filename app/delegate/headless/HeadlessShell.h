#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/core/lifecycle/AppAlert.h"
#include "app/delegate/DelegatePorts.h"
#include "app/delegate/headless/HeadlessScript.h"
#include "app/services/ports/AppWindows.h"
#include "app/services/protection/StatusBarItemController.h"
#include "app/storage/settings/TrayChangesDelegate.h"
#include "platform/runtime/Runtime.h"

namespace tessiva::app {

// Every user-interface request of a run without a display, in order; each is logged.
class HeadlessRecorder {
public:
    void record(const std::string& request);
    std::vector<std::string> requests() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
};

// The application without a display: menus, appearance and policy are recorded, alerts
// are answered from the script (the first button when it has no answer).
class HeadlessShell final : public DelegateShell, public AppAlertPresenter {
public:
    HeadlessShell(std::shared_ptr<HeadlessRecorder> recorder, std::shared_ptr<HeadlessScript> script,
                  std::filesystem::path bundle, std::function<void()> stopLoop);

    std::filesystem::path bundlePath() const override { return bundle_; }
    // Nothing can be shown, so nothing is waited for.
    bool areDisplaysReady() const override { return true; }
    int runModal(const AppAlertSpec& alert) override { return runModalWithAnswer(alert).response; }
    // The check box counts only where the alert offers one.
    AppAlertAnswer runModalWithAnswer(const AppAlertSpec& alert) override;
    void stopLoop() override;
    void installApplicationMenu() override { recorder_->record("application menu"); }
    void observeEffectiveAppearance(std::function<void()>) override {}
    void applyAppearance(int themeOption) override;
    bool hasVisibleWindows() const override { return false; }
    void setAccessoryActivationPolicy() override { recorder_->record("activation policy accessory"); }
    bool isRegularWithoutWindows() const override { return false; }

private:
    std::shared_ptr<HeadlessRecorder> recorder_;
    std::shared_ptr<HeadlessScript> script_;
    std::mutex scriptMutex_;
    std::filesystem::path bundle_;
    std::function<void()> stopLoop_;
};

// The web applications' windows without a display: shows and hides are recorded; showing
// onboarding completes it when the script says so, as the page would.
class HeadlessWindows final : public DelegateWindows, public services::AppWindows {
public:
    HeadlessWindows(std::shared_ptr<HeadlessRecorder> recorder, std::shared_ptr<const HeadlessScript> script,
                    runtime::Executor mainExecutor);

    // What completing onboarding runs (the onboarding service's call).
    void setOnboardingCompletion(std::function<void()> complete) { complete_ = std::move(complete); }

    void show(webui::ModuleId module) override;
    void hide(webui::ModuleId module) override;
    void preload(webui::ModuleId module) override;
    bool hasHost(webui::ModuleId module) const override;
    bool isVisible(webui::ModuleId module) const override;

    void destroy(webui::ModuleId module) override;
    void openChildWindow(webui::ModuleId parent, const std::string& childId, int width, int height,
                         const std::string& title) override;
    void closeChildWindow(const std::string& childId) override;
    runtime::Task<void> showTrayWindow() override;

private:
    std::shared_ptr<HeadlessRecorder> recorder_;
    std::shared_ptr<const HeadlessScript> script_;
    runtime::Executor mainExecutor_;
    std::function<void()> complete_;
    mutable std::mutex mutex_;
    std::set<webui::ModuleId> hosts_, visible_;
    std::set<std::string> children_;
};

// The tray panel without a display, and the menu-bar icon it shows or hides.
class HeadlessTray final : public TrayWindow, public TrayChangesDelegate {
public:
    explicit HeadlessTray(std::shared_ptr<HeadlessRecorder> recorder) : recorder_(std::move(recorder)) {}
    void showTrayWindow() override { recorder_->record("show tray panel"); }
    void setTrayIconHidden(bool hidden) override {
        recorder_->record(hidden ? "menu-bar icon hidden" : "menu-bar icon shown");
    }

private:
    std::shared_ptr<HeadlessRecorder> recorder_;
};

// The menu-bar icon without a display: its updates are recorded.
class HeadlessStatusItem final : public services::StatusBarItemController {
public:
    explicit HeadlessStatusItem(std::shared_ptr<HeadlessRecorder> recorder) : recorder_(std::move(recorder)) {}
    runtime::Task<void> updateStatusBarIcon() override;
    runtime::Task<void> updateTrayIconVisibilityBySetting() override;

private:
    std::shared_ptr<HeadlessRecorder> recorder_;
};

}  // namespace tessiva::app
