#include "app/core/lifecycle/AppAlert.h"

namespace tessiva::app {

AppAlertSpec AppAlertSpec::resetSettings() {
    return {Style::critical, "reset_settings_message", "reseting_settings_request", "close_button",
            "reset_setting_button"};
}

AppAlertSpec AppAlertSpec::restartRequest() {
    return {Style::critical, "restarting_request_message_title", "restarting_request_message_text", "restart_button",
            "restarting_request_quit"};
}

}  // namespace tessiva::app
