/*
 * Stands in for parts of the shell that are absent: a call logs the absence once per object, then
 * does nothing, returns nothing or throws. Alerts differ, as each one is logged and answered.
 */
#include "app/services/registry/UnavailablePorts.h"

#include <stdexcept>

#include "shared/logger/Logger.h"

namespace tessiva::app::services {

void LogOnce::operator()() {
    // The flag belongs to the object, and calls from several threads at once still give a single
    // line.
    std::call_once(once_, [this] { LogError(what_); });
}

void UnavailableWindows::show(webui::ModuleId) { log_(); }
void UnavailableWindows::hide(webui::ModuleId) { log_(); }
void UnavailableWindows::destroy(webui::ModuleId) { log_(); }

void UnavailableWindows::openChildWindow(webui::ModuleId, const std::string&, int, int, const std::string&) {
    log_();
    // Unlike show and hide, this throws, so the caller does not go on as if a child window
    // existed.
    throw std::runtime_error("No window controller");
}

void UnavailableWindows::closeChildWindow(const std::string&) {
    log_();
    throw std::runtime_error("No window controller");
}

runtime::Task<void> UnavailableWindows::showTrayWindow() {
    log_();
    co_return;
}

runtime::Task<void> UnavailableStatusBar::updateStatusBarIcon() {
    log_();
    co_return;
}

runtime::Task<void> UnavailableStatusBar::updateTrayIconVisibilityBySetting() {
    log_();
    co_return;
}

std::optional<std::string> UnavailableFilePanel::present(const ui::SelectFileParams&) {
    log_();
    return std::nullopt;
}

void UnavailableDiagnostics::show() { log_(); }

int LoggedAlerts::runModal(const AppAlertSpec& alert) {
    // Logged every time, since the caller cannot tell this answer from a real press.
    LogWarn("No display for the alert \"" + alert.messageKey + "\": taking its first button");
    return kAlertFirstButtonReturn;
}

}  // namespace tessiva::app::services
