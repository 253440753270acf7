#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/urlfilter/dnscheck/ICloudDomainBlockageChecking.h"
#include "app/urlfilter/levels/URLFilterBloomMetadata.h"
#include "app/urlfilter/levels/URLFilterError.h"
#include "app/urlfilter/levels/URLFilterProtectionLevel.h"
#include "app/urlfilter/service/URLFilterService.h"

namespace tessiva::app {

enum class URLFilterUIStatus { error, dnsError, loading, running };

// The URL-filter state as people see it in the web UI.
struct URLFilterUIState {
    bool enabled = false;
    URLFilterUIStatus status = URLFilterUIStatus::error;
    URLFilterProtectionLevel protectionLevel = URLFilterProtectionLevel::essential;
    bool isInstalled = false;
    bool userIntentEnabled = false;
    URLFilterInfo info;

    // Off, error, essential, not installed, no intent, no info.
    static const URLFilterUIState& fallback();
    friend bool operator==(const URLFilterUIState&, const URLFilterUIState&) = default;
};

// The "System Wide Protection:" section of the support report, without a trailing line
// break. Dates are written in UTC whatever the user's zone and locale.
std::string diagnosticsSection(const URLFilterState& state, URLFilterProtectionLevel protectionLevel,
                               std::optional<int64_t> rulesCount, std::optional<URLFilterDate> lastUpdate);

// Builds the UI state from the service's state, the intent, the level, the Bloom-filter
// metadata and, for a filter stopped by a server-setup error, the DNS check.
class URLFilterStateAssembler final : private runtime::Actor {
public:
    struct Dependencies {
        std::shared_ptr<URLFilterService> urlFilterService;
        std::function<URLFilterProtectionLevel()> protectionLevelProvider;
        std::function<std::optional<URLFilterBloomMetadata>()> bloomMetadataProvider;
        std::shared_ptr<ICloudDomainBlockageChecking> iCloudDomainBlockageChecker;
        std::function<bool()> userIntentProvider;
    };
    explicit URLFilterStateAssembler(Dependencies dependencies) : deps_(std::move(dependencies)) {}

    // Never throws: a service that cannot answer gives the fallback state.
    runtime::Task<URLFilterUIState> uiState();

private:
    runtime::Task<URLFilterUIState> uiStateIsolated();

    Dependencies deps_;
};

}  // namespace tessiva::app
