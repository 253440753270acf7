#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/core/info/ApplicationId.h"
#include "app/core/network/NetworkManager.h"
#include "app/services/ports/SupportReports.h"
#include "app/support/report/Support.h"

namespace tessiva::app::services {

// Where feedback goes and what it is sent with.
struct FeedbackBackend {
    std::shared_ptr<NetworkManager> network;
    std::shared_ptr<ProductInfoStorage> productInfo;
    std::function<std::optional<std::string>()> backendBaseURL;
    std::function<std::optional<std::string>()> reportsBaseURL;
    // The secret the backend proves its answers with.
    std::function<std::string()> requestKeySecret;
    // The current locale's language code, or nothing.
    std::function<std::optional<std::string>()> languageCode;
};

// The services' support port over the support report: the state text, the logs archive
// written where the user picked, the feedback message posted to the backend and checked,
// and the issue-report link.
class SupportImplReports final : public SupportReports {
public:
    static constexpr const char* kFeedbackVersion = "3.0";

    SupportImplReports(std::shared_ptr<SupportImpl> support, FeedbackBackend backend)
        : support_(std::move(support)), backend_(std::move(backend)) {}

    runtime::Task<std::string> applicationState() override;
    runtime::Task<void> exportLogs(std::string state, std::string path) override;
    runtime::Task<void> sendFeedback(FeedbackMessage message, std::string state) override;
    runtime::Task<std::optional<std::string>> reportSiteURL(std::string source) override;

    const std::shared_ptr<SupportImpl>& support() const { return support_; }

private:
    std::shared_ptr<SupportImpl> support_;
    FeedbackBackend backend_;
};

}  // namespace tessiva::app::services
