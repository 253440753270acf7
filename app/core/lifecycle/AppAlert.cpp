#include "app/core/lifecycle/AppAlert.h"

namespace tessiva::app {

AppAlertSpec AppAlertSpec::resetSettings() {
    return {Style::critical, "reset_settings_message", "reseting_settings_request", "close_button",
            "reset_setting_button", {}};
}

AppAlertSpec AppAlertSpec::restartRequest() {
    return {Style::critical, "restarting_request_message_title", "restarting_request_message_text", "restart_button",
            "restarting_request_quit", {}};
}

AppAlertSpec AppAlertSpec::webViewFailure(const std::string& module, const std::string& description) {
    return {Style::critical,          "webview_load_failure_message_title", "webview_load_failure_message_text",
            "report_issue_button",    "restart_button",
            " [module=" + module + ", error=" + description + "]"};
}

AppAlertSpec AppAlertSpec::webUIIntegrityFailure() {
    return {Style::critical, "webui_integrity_failure_message_title", "webui_integrity_failure_message_text",
            "terminate_app_alert_button_title_quit", "", {}};
}

}  // namespace tessiva::app
