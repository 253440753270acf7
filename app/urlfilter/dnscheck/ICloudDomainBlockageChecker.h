#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/urlfilter/dnscheck/DomainResolver.h"
#include "app/urlfilter/dnscheck/ICloudDomainBlockageChecking.h"
#include "platform/runtime/AsyncStream.h"

namespace tessiva::app {

// The hosts the check resolves: a control host every working resolver answers and the
// Private Relay service hosts. Settings of the bundle resource "URLFilterDNSCheck.json".
struct ICloudDNSCheckHosts {
    std::string controlHost;
    std::vector<std::string> relayHosts;

    // Nothing (logged) when the file is missing or not {"controlHost": text, "relayHosts": [text, ...]}.
    static std::optional<ICloudDNSCheckHosts> load(const std::filesystem::path& file);
    static std::optional<ICloudDNSCheckHosts> fromBundle();
};

// Resolves the control host, then the relay hosts in parallel. A verdict stays 3 s;
// callers that arrive during a check share it.
class ICloudDomainBlockageChecker final : public ICloudDomainBlockageChecking, private runtime::Actor {
public:
    // Without hosts every check is inconclusive.
    ICloudDomainBlockageChecker(std::shared_ptr<DomainResolving> resolver, std::shared_ptr<runtime::Clock> clock,
                                std::optional<ICloudDNSCheckHosts> hosts);

    runtime::Task<bool> isICloudDomainBlocked() override;

private:
    struct CachedVerdict {
        bool isBlocked;
        runtime::Clock::TimePoint expiresAt;
    };
    struct InFlightCheck {
        std::vector<runtime::AsyncStream<bool>> waiters;
    };

    runtime::Task<bool> isICloudDomainBlockedIsolated();
    runtime::Task<bool> performCheck();

    std::shared_ptr<DomainResolving> resolver_;
    std::shared_ptr<runtime::Clock> clock_;
    std::optional<ICloudDNSCheckHosts> hosts_;
    std::optional<CachedVerdict> cachedVerdict_;
    std::shared_ptr<InFlightCheck> inFlightCheck_;
};

}  // namespace tessiva::app
