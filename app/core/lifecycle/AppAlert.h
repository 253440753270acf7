#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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
    // The title of a "do not ask again" check box; none when empty.
    std::string suppressionKey;

    static AppAlertSpec resetSettings();
    static AppAlertSpec restartRequest();
    // A web page that cannot be used: report the issue (default) or restart. The
    // description is shown cleaned (see cleanedErrorText).
    static AppAlertSpec webViewFailure(const std::string& module, const std::string& description);
    // The web UI does not match its seal: the only answer ends the application.
    static AppAlertSpec webUIIntegrityFailure();
    // The quit confirmation: keep running in the background (default) or quit. The
    // check box is offered only while the stored quit option still says "ask" (0).
    static AppAlertSpec terminate(int64_t storedQuitOption);

    // An error text fit for one line of an alert: line breaks become spaces, the ends are
    // trimmed, and more than 200 characters are cut to 200 and "…".
    static std::string cleanedErrorText(std::string_view text);
};

// The pressed button and, for an alert with a check box, whether it was ticked.
struct AppAlertAnswer {
    int response = kAlertFirstButtonReturn;
    bool suppressionChecked = false;
};

// Shows modal alerts on the main thread: registers the alert's window, runs the modal
// loop and unregisters the window; returns the modal response.
class AppAlertPresenter {
public:
    virtual ~AppAlertPresenter() = default;
    virtual int runModal(const AppAlertSpec& alert) = 0;
    // The same with the check box's state. Presenters that never show the check box
    // report it unticked.
    virtual AppAlertAnswer runModalWithAnswer(const AppAlertSpec& alert) { return {runModal(alert), false}; }
};

}  // namespace tessiva::app
