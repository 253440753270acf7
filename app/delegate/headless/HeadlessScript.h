#pragma once

#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/lifecycle/AppAlert.h"

namespace tessiva::app {

// What a run without a display answers in place of a person, one line each:
//   alert <message key> <response> [suppress]   answers the next alert with that message
//   complete onboarding                          completes onboarding once it is shown
//   panel <path>                                 the next file panel picks <path>
//   call <Service>.<Method> [hex]                calls a page service as a page would, with
//                                                the request's bytes in hex, once start-up
//                                                has finished; the calls run in order
//   pause                                        the calls after it wait for a later start
//                                                of the program (which then re-opens nothing)
// Blank lines and lines starting with '#' are skipped.
struct HeadlessScript {
    struct Alert {
        std::string messageKey;
        AppAlertAnswer answer;
    };
    std::deque<Alert> alerts;
    bool completeOnboarding = false;
    std::deque<std::string> panelPaths;
    struct Call {
        std::string service;  // empty: a pause
        std::string method;
        std::string request;  // the encoded request message
    };
    std::deque<Call> calls;

    // Throws std::invalid_argument naming the line when a line is not understood.
    static HeadlessScript parse(std::string_view text);
    // What `make run` answers: onboarding is completed, as a person would on the page.
    static HeadlessScript defaultScript();

    // The next scripted answer for an alert with this message, taken out of the script.
    std::optional<AppAlertAnswer> takeAnswer(const std::string& messageKey);
};

}  // namespace tessiva::app
