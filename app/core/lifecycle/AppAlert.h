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

    static AppAlertSpec resetSettings();
    static AppAlertSpec restartRequest();
};

// Shows modal alerts on the main thread: registers the alert's window, runs the modal
// loop and unregisters the window; returns the modal response.
class AppAlertPresenter {
public:
    virtual ~AppAlertPresenter() = default;
    virtual int runModal(const AppAlertSpec& alert) = 0;
};

}  // namespace tessiva::app
