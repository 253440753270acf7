#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/core/backend/BackendResponse.h"

namespace tessiva::app {

// One file sent with a feedback request.
struct RequestFileEntity {
    std::string fileName;
    std::string mimeType;
    std::string fileContent;
};

// The user's message for the backend's feedback form.
struct FeedbackForm {
    std::string applicationId;
    std::string version;
    std::string email;
    std::string language;
    std::string subject;
    std::string description;
};

// A multipart POST to "<base>/api/2.0/feedback.html": the six form fields, then each
// file as an "app_logs" part. The boundary is a fresh UUID of its own, never the
// request key. Values and file names are written as given.
BackendRequest feedbackRequest(const std::string& backendBaseURL, const FeedbackForm& form,
                               const std::vector<RequestFileEntity>& files);
// The same at the configured backend; nothing when no backend location is configured.
std::optional<BackendRequest> feedbackRequest(const FeedbackForm& form, const std::vector<RequestFileEntity>& files);

}  // namespace tessiva::app
