#pragma once

#include <optional>
#include <string>

#include "platform/runtime/Runtime.h"

namespace tessiva::app::services {

struct FeedbackMessage {
    std::string email;
    std::string message;
    std::string subject;
    bool addLogs = false;
};

// Support reports: the state text, the logs archive and the feedback message. Failures
// are thrown with their text.
class SupportReports {
public:
    virtual ~SupportReports() = default;
    virtual runtime::Task<std::string> applicationState() = 0;
    // Writes the logs archive with the state text to an allowed, resolved path.
    virtual runtime::Task<void> exportLogs(std::string state, std::string path) = 0;
    // Sends the message with the state, and the logs when asked, to the backend.
    virtual runtime::Task<void> sendFeedback(FeedbackMessage message, std::string state) = 0;
    // The issue-report page for the given source, or nothing when it cannot be formed.
    virtual runtime::Task<std::optional<std::string>> reportSiteURL(std::string source) = 0;
};

}  // namespace tessiva::app::services
