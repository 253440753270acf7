#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/core/backend/FeedbackRequest.h"
#include "app/pipeline/state/BlockerState.h"
#include "app/urlfilter/service/URLFilterState.h"
#include "app/urlfilter/levels/URLFilterProtectionLevel.h"
#include "flm/client/FLMModel.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/Runtime.h"

namespace tessiva::app {

// What the support report reads of the other services; the composition root wires the
// real ones, tests give fakes.
class SupportSources {
public:
    struct DiagnosticSettings {
        bool autoFiltersUpdate = false;
        bool realTimeFiltersUpdate = false;
        bool debugLogging = false;
    };
    struct BloomMetadata {
        std::optional<int64_t> rulesCount;
        std::optional<URLFilterDate> timeUpdated;
    };

    virtual ~SupportSources() = default;
    virtual runtime::Task<std::vector<flm::FilterInfo>> enabledFilters() = 0;
    virtual runtime::Task<std::vector<flm::FilterInfo>> allFilters() = 0;
    virtual runtime::Task<std::vector<flm::FilterRule>> userRules() = 0;
    virtual std::vector<std::pair<std::string, std::string>> thirdPartyDependencies() = 0;
    virtual DiagnosticSettings currentSettings() = 0;
    virtual bool advancedRules() = 0;
    virtual bool brakvelExtra() = 0;
    virtual bool protectionEnabled() = 0;
    virtual runtime::Task<SafariExtension::Status> blockerStatus(SafariBlockerType type) = 0;
    // The platform's distant past when filters were never updated.
    virtual std::chrono::system_clock::time_point lastFiltersUpdate() = 0;
    virtual runtime::Task<std::string> applicationId() = 0;
    // Throws when the URL-filter service cannot tell.
    virtual runtime::Task<URLFilterState> urlFilterState() = 0;
    virtual BloomMetadata bloomMetadata() = 0;
    // The stored protection level option; any value, checked here.
    virtual std::optional<int64_t> protectionLevelOption() = 0;
    virtual std::optional<std::string> lastError() = 0;
    // The rule file's location when it exists.
    virtual runtime::Task<std::optional<std::filesystem::path>> blockerRulesFile(const std::string& relativeName) = 0;
    virtual runtime::Task<std::optional<std::filesystem::path>> mailRulesFile(const std::string& relativeName) = 0;
};

using AdditionalFile = std::variant<std::filesystem::path, std::string>;

// What the maker's support needs to understand a user's set-up.
class SupportImpl {
public:
    struct Environment {
        std::shared_ptr<runtime::Clock> clock;
        std::filesystem::path temporaryFolder;
        // Builds the support archive (the utility library's by default).
        std::function<void(const std::filesystem::path& destination, std::map<std::string, std::string> items,
                           std::function<void(std::exception_ptr)> done)>
            createArchive;
        std::string osVersionString;  // "Version … (Build …)"
        std::string architecture;     // "arm64", "x86_64" or "unknown"
        std::string locale;
    };
    SupportImpl(std::shared_ptr<SupportSources> sources, Environment environment);

    runtime::Task<std::string> applicationState();
    runtime::Task<std::map<std::string, AdditionalFile>> createAdditionalFilesDict(std::optional<std::string> state);
    runtime::Task<std::vector<RequestFileEntity>> generateAttachments(bool shouldSendLogs, std::string applicationState);
    // `from`: "safari_popup" or "support". Nothing when no link can be formed.
    runtime::Task<std::optional<std::string>> reportSiteURL(std::optional<std::string> url, std::string from,
                                                            std::optional<std::string> reportsBaseURL);

    // "3h 7m ago", "59m ago"; a future time counts as now.
    static std::string ageText(std::chrono::system_clock::time_point now, std::chrono::system_clock::time_point then);

private:
    runtime::Task<std::string> webProtectionSection();

    std::shared_ptr<SupportSources> sources_;
    Environment env_;
};

}  // namespace tessiva::app
