/*
 * Gives the user interface its texts and images through named functions instead of loose strings.
 * One macro list pairs each text function with its key; it is expanded here into declarations and
 * in the implementation into definitions and the list behind allKeys(). Images take two steps: an
 * ImageResource names one within a bundle, and imageFile turns it into a path on disk. The
 * functions that return references hand out objects that live until the process exits, so callers
 * may hold on to them.
 */
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shared/strings/Localized.h"

namespace tessiva::app {

// The texts of the native user interface, from the bundle's table "Localizable" (English
// when the user's language has none); each is looked up on first use and then kept for
// the life of the process.
namespace localized {
// The single place to add or remove a text: X receives the function name and the table key. For
// example, X(closeButton, "close_button") yields the function localized::closeButton() and the
// entry "close_button" in allKeys(). A misspelt function name fails to compile, but a key is only
// a string and has to match the table letter for letter, so keep unusual spellings on both sides
// in step. Every line but the last needs its trailing backslash, and a // comment inside the list
// would swallow all entries after it.
#define TESSIVA_LOCALIZED_KEYS(X)                                                                            \
    X(appDisplayedName, "app_displayed_name")                                                                \
    X(appMenuAboutTitle, "app_menu_about_title")                                                             \
    X(appMenuPreferencesTitle, "app_menu_preferences_title")                                                 \
    X(appMenuHideTitle, "app_menu_hide_title")                                                               \
    X(appMenuHideOthersTitle, "app_menu_hide_others_title")                                                  \
    X(appMenuShowAllTitle, "app_menu_show_all_title")                                                        \
    X(appMenuCloseTitle, "app_menu_close_title")                                                             \
    X(appMenuQuitTitle, "app_menu_quit_title")                                                               \
    X(appMenuEditTitle, "app_menu_edit_title")                                                               \
    X(appMenuUndoTitle, "app_menu_undo_title")                                                               \
    X(appMenuRedoTitle, "app_menu_redo_title")                                                               \
    X(appMenuCutTitle, "app_menu_cut_title")                                                                 \
    X(appMenuCopyTitle, "app_menu_copy_title")                                                               \
    X(appMenuPasteTitle, "app_menu_paste_title")                                                             \
    X(appMenuDeleteTitle, "app_menu_delete_title")                                                           \
    X(appMenuSelectAllTitle, "app_menu_select_all_title")                                                    \
    X(terminateAppAlertMessageText, "terminate_app_alert_message_text")                                      \
    X(terminateAppAlertInformativeText, "terminate_app_alert_informative_text")                              \
    X(terminateAppAlertButtonTitleRunInBackground, "terminate_app_alert_button_title_run_in_background")     \
    X(terminateAppAlertButtonTitleQuit, "terminate_app_alert_button_title_quit")                             \
    X(terminateAppAlertSuppressionButtonTitle, "terminate_app_alert_suppression_button_title")               \
    X(crashReporterTitleComponent, "crash_reporter_title_brakvel_component")                                 \
    X(windowControllerCrashReporter, "window_controller_crash_reporter")                                     \
    X(restartButton, "restart_button")                                                                       \
    X(restartingRequestQuit, "restarting_request_quit")                                                      \
    X(restartingRequestMessageTitle, "restarting_request_message_title")                                     \
    X(restartingRequestMessageText, "restarting_request_message_text")                                       \
    X(reportIssueButton, "report_issue_button")                                                              \
    X(webviewLoadFailureMessageTitle, "webview_load_failure_message_title")                                  \
    X(webviewLoadFailureMessageText, "webview_load_failure_message_text")                                    \
    X(webuiIntegrityFailureMessageTitle, "webui_integrity_failure_message_title")                            \
    X(webuiIntegrityFailureMessageText, "webui_integrity_failure_message_text")                              \
    X(closeButton, "close_button")                                                                           \
    X(resetSettingButton, "reset_setting_button")                                                            \
    X(resetSettingsMessage, "reset_settings_message")                                                        \
    X(resetingSettingsRequest, "reseting_settings_request")                                                  \
    X(errorRunningApp, "error_running_app")                                                                  \
    X(errorRunningAppMessage, "error_running_app_message")                                                   \
    X(userRulesEditorTitle, "user_rules_editor_title")                                                       \
    X(windowAccessibilityTitleTray, "window_accessibility_title_tray")                                       \
    X(windowAccessibilityTitleSettings, "window_accessibility_title_settings")                               \
    X(windowAccessibilityTitleOnboarding, "window_accessibility_title_onboarding")

// Takes the key only because the list passes two arguments to X; a declaration doesn't need it.
// The semicolon belongs to the macro, since the list puts nothing between its entries.
#define TESSIVA_DECLARE_LOCALIZED(name, key) const std::string& name();
// Expanded inside the namespace, so short names such as closeButton don't spill into tessiva::app.
// The list macro stays defined afterwards because the implementation expands it again, while the
// helper is dropped at once.
TESSIVA_LOCALIZED_KEYS(TESSIVA_DECLARE_LOCALIZED)
#undef TESSIVA_DECLARE_LOCALIZED

// Every key of the list, in order.
const std::vector<std::string_view>& allKeys();
}  // namespace localized

// An image of a bundle's resources, by name.
struct ImageResource {
    // Path below the bundle's images folder, without an extension: "tray/active" stands for
    // images/tray/active.svg or, failing that, images/tray/active.png.
    std::string name;
    // Shared ownership keeps the bundle alive as long as the image refers to it. It must not be
    // null, because imageFile dereferences it without a check.
    std::shared_ptr<const Bundle> bundle;
};

// The bundle that holds the program's own resources, looked up once per process.
const std::shared_ptr<const Bundle>& resourceBundle();
// The menu-bar icon while protection is on, and while it is off.
const ImageResource& trayActiveImage();
// Both icon functions only describe an image and don't look at the disk; a missing file shows up
// when imageFile is called with the result.
const ImageResource& trayInactiveImage();
// The image's file (images/<name>.svg or .png); a missing image ends the process.
std::filesystem::path imageFile(const ImageResource& image);

}  // namespace tessiva::app
