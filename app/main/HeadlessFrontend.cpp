/*
 * Builds the parts that stand in for a desktop and wires them to one recorder, one script and one
 * loop. The constructor makes everything but the tray, which is made on request; attach() then
 * links the end of onboarding to its service, and detach() cuts that link.
 */
#include "app/main/HeadlessFrontend.h"

#include "app/services/registry/WebUIServices.h"
#include "app/services/settings/PlatformFilePanelPresenter.h"
#include "shared/logger/Logger.h"

namespace tessiva::app {

HeadlessFrontend::HeadlessFrontend(HeadlessScript script, std::filesystem::path bundle)
    : loop_(runtime::makeIoMainExecutor()), script_(std::make_shared<HeadlessScript>(std::move(script))) {
    LogInfo("No display: Tessiva runs headless; windows, the menu-bar icon and alerts are not shown, "
            "they are logged and answered from the headless script");
    // The stop callback reaches the loop through this object, so it must not run after the front
    // end is gone.
    shell_ = std::make_shared<HeadlessShell>(recorder_, script_, std::move(bundle), [this] { loop_->stop(); });
    windows_ = std::make_shared<HeadlessWindows>(recorder_, script_, loop_->executor());
    statusItem_ = std::make_shared<HeadlessStatusItem>(recorder_);
    for (const auto& path : script_->panelPaths) panel_->enqueue(path);
    filePanel_ = std::make_shared<services::PlatformFilePanelPresenter>(panel_);
}

void HeadlessFrontend::attach(services::WebUIServices& services, ServiceLocator&) {
    // The callback holds its own copy of the onboarding pointer until detach() replaces it.
    windows_->setOnboardingCompletion([onboarding = services.onboarding] {
        onboarding->onboardingDidComplete(ui::EmptyValue(), [](const ui::EmptyValue&) {
            LogInfo("Headless: onboarding completed");
        });
    });
}

std::shared_ptr<TrayWindow> HeadlessFrontend::makeTrayWindowController() {
    tray_ = std::make_shared<HeadlessTray>(recorder_);
    return tray_;
}

void HeadlessFrontend::detach() { windows_->setOnboardingCompletion(nullptr); }

}  // namespace tessiva::app
