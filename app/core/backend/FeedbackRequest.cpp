/*
 * Packs a feedback form and its files into one multipart body and hands it to
 * BackendRequest::make(), which adds the request key and user agent. The shorter overload looks up
 * the backend location first and builds nothing without one.
 */
#include "app/core/backend/FeedbackRequest.h"

#include <map>

#include "app/core/backend/ServiceEndpoints.h"
#include "app/storage/statistics/StatisticsService.h"
#include "shared/data/Multipart.h"

namespace tessiva::app {

BackendRequest feedbackRequest(const std::string& backendBaseURL, const FeedbackForm& form,
                               const std::vector<RequestFileEntity>& files) {
    const std::string boundary = makeUuidString();
    const std::map<std::string, std::string> fields{
        {"applicationId", form.applicationId}, {"version", form.version},
        {"email", form.email},                 {"language", form.language},
        {"subject", form.subject},             {"description", form.description},
    };
    std::string body;
    // Counts the parts still to write, so that just the final one is flagged as last. Six fields
    // and two files start at 8, and the second file brings it to 0; without files the sixth field
    // does.
    size_t remaining = fields.size() + files.size();
    for (const auto& [name, value] : fields) addField(body, name, value, boundary, --remaining == 0);
    for (const auto& file : files) {
        addFileToField(body, "app_logs", file.fileName, file.mimeType, file.fileContent, boundary, --remaining == 0);
    }
    // Must name the same boundary that separates the parts in the body.
    std::vector<HTTPHeader> headers{HTTPHeader::contentType(MimeType::formData(boundary))};
    return BackendRequest::make(backendBaseURL + "/api/2.0/feedback.html", HTTPMethod::post, std::nullopt,
                                std::move(headers), std::move(body), true, 60.0);
}

std::optional<BackendRequest> feedbackRequest(const FeedbackForm& form, const std::vector<RequestFileEntity>& files) {
    const auto base = ServiceEndpoints::shared().backendBaseURL();
    if (!base) return std::nullopt;
    return feedbackRequest(*base, form, files);
}

}  // namespace tessiva::app
