/*
 * Builds the descriptions of the application's modal alerts and tidies error texts for them. Each
 * factory fills the fields of AppAlertSpec by position, so the order of the initialisers decides
 * which key becomes the default button. Only webViewFailure takes free text, which passes through
 * cleanedErrorText before it is shown.
 */
#include "app/core/lifecycle/AppAlert.h"

#include "shared/strings/CharacterSlicing.h"

namespace tessiva::app {
namespace {

constexpr long kMaxErrorCharacters = 200;

// A fixed ASCII set: it doesn't depend on the locale and, unlike std::isspace, accepts the
// negative char values of UTF-8 bytes.
bool isTrimmed(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

AppAlertSpec AppAlertSpec::resetSettings() {
    // The default button only closes; the second one confirms. resetAppIsolated relies on this
    // order.
    return {Style::critical, "reset_settings_message", "reseting_settings_request", "close_button",
            "reset_setting_button", {}, {}};
}

AppAlertSpec AppAlertSpec::restartRequest() {
    return {Style::critical, "restarting_request_message_title", "restarting_request_message_text", "restart_button",
            "restarting_request_quit", {}, {}};
}

AppAlertSpec AppAlertSpec::webViewFailure(const std::string& module, const std::string& description) {
    return {Style::critical,
            "webview_load_failure_message_title",
            "webview_load_failure_message_text",
            "report_issue_button",
            "restart_button",
            " [module=" + module + ", error=" + cleanedErrorText(description) + "]",
            {}};
}

AppAlertSpec AppAlertSpec::webUIIntegrityFailure() {
    // The empty second key means there is no second button.
    return {Style::critical, "webui_integrity_failure_message_title", "webui_integrity_failure_message_text",
            "terminate_app_alert_button_title_quit", "", {}, {}};
}

// Any value other than 1 and 2 counts as undecided, so an unknown one such as 7 still offers the
// check box.
AppAlertSpec AppAlertSpec::terminate(int64_t storedQuitOption) {
    // Once the user chose "always quit" or "always keep running" there is nothing to remember.
    const bool offerSuppression = storedQuitOption != 1 && storedQuitOption != 2;
    return {Style::critical,
            "terminate_app_alert_message_text",
            "terminate_app_alert_informative_text",
            "terminate_app_alert_button_title_run_in_background",
            "terminate_app_alert_button_title_quit",
            {},
            offerSuppression ? "terminate_app_alert_suppression_button_title" : ""};
}

std::string AppAlertSpec::cleanedErrorText(std::string_view input) {
    std::string text(input);
    // Replaces one for one, so "\r\n" leaves two spaces. Breaks at the ends become spaces that the
    // trim below removes.
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    std::size_t begin = 0, end = text.size();
    while (begin < end && isTrimmed(text[begin])) ++begin;
    while (end > begin && isTrimmed(text[end - 1])) --end;
    text = text.substr(begin, end - begin);
    // A character is at least one byte, so a short text needs no counting.
    if (text.size() <= static_cast<std::size_t>(kMaxErrorCharacters)) return text;
    std::string cut = slice(text, 0, kMaxErrorCharacters);
    // More than 200 bytes needn't be more than 200 characters: 150 two-byte letters take 300 bytes
    // and come back whole, without the ellipsis.
    if (cut.size() < text.size()) cut += "…";
    return cut;
}

}  // namespace tessiva::app
