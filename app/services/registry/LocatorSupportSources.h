/*
 * Adapts the service locator to the interface through which the support report gathers its data.
 * The object keeps no state besides a reference to the locator, so its answers reflect the
 * services at the time of the call. Some answers are tasks to be awaited and others plain values.
 */
#pragma once

#include "app/locator/ServiceLocator.h"
#include "app/support/report/Support.h"

namespace tessiva::app::services {

// What the support report reads, taken from the services the locator builds.
class LocatorSupportSources final : public SupportSources {
public:
    // The locator is borrowed, not owned: it must outlive this object and any task still running
    // on it.
    explicit LocatorSupportSources(ServiceLocator& locator) : locator_(locator) {}

    runtime::Task<std::vector<flm::FilterInfo>> enabledFilters() override;
    runtime::Task<std::vector<flm::FilterInfo>> allFilters() override;
    runtime::Task<std::vector<flm::FilterRule>> userRules() override;
    std::vector<std::pair<std::string, std::string>> thirdPartyDependencies() override;
    DiagnosticSettings currentSettings() override;
    bool advancedRules() override;
    bool brakvelExtra() override;
    bool protectionEnabled() override;
    runtime::Task<SafariExtension::Status> blockerStatus(SafariBlockerType type) override;
    std::chrono::system_clock::time_point lastFiltersUpdate() override;
    runtime::Task<std::string> applicationId() override;
    runtime::Task<URLFilterState> urlFilterState() override;
    BloomMetadata bloomMetadata() override;
    std::optional<int64_t> protectionLevelOption() override;
    std::optional<std::string> lastError() override;
    runtime::Task<std::optional<std::filesystem::path>> blockerRulesFile(const std::string& relativeName) override;
    runtime::Task<std::optional<std::filesystem::path>> mailRulesFile(const std::string& relativeName) override;

private:
    // The lookup behind both rules-file methods; it gives a path only when a regular file is there
    // at that moment.
    std::optional<std::filesystem::path> convertedFile(const std::string& relativeName) const;

    ServiceLocator& locator_;
};

}  // namespace tessiva::app::services
