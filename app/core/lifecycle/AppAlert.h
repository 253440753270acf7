#pragma once

#include <string>

namespace tessiva::app {

// Modal answers: the first button answers Return.
inline constexpr int kAlertFirstButtonReturn = 1000;
inline constexpr int kAlertSecondButtonReturn = 1001;

// A modal alert; the texts are keys of the "Localizable" string table.
struct AppAlertSpec {
    enum class Style { warning, informational, critical };
    Style style = Style::warning;
    std::string messageKey;
    std::string informativeKey;
    std::string firstButtonKey;   // the default button
    std::string secondButtonKey;
    // Plain text after the informative text (details such as a module and an error).
    std::string informativeSuffix;

    static AppAlertSpec resetSettings();
    static AppAlertSpec restartRequest();
    // A web page that cannot be used: report the issue (default) or restart.
    static AppAlertSpec webViewFailure(const std::string& module, const std::string& description);
    // The web UI does not match its seal: the only answer ends the application.
    static AppAlertSpec webUIIntegrityFailure();
};

// Shows modal alerts on the main thread: registers the alert's window, runs the modal
// loop and unregisters the window; returns the modal response.
class AppAlertPresenter {
public:
    virtual ~AppAlertPresenter() = default;
    virtual int runModal(const AppAlertSpec& alert) = 0;
};

}  // namespace tessiva::app
