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

// The system resolver with a lookup thread for each relay host, so a check never finds
// its own lookups refused for want of a thread.
std::shared_ptr<SystemDomainResolver> makeDNSCheckResolver(
    std::shared_ptr<runtime::Clock> clock, const std::optional<ICloudDNSCheckHosts>& hosts,
    SystemDomainResolver::Lookup lookup = SystemDomainResolver::lookUpHost);

// Resolves the control host, then the relay hosts in parallel. A verdict stays 3 s;
// callers that arrive during a check share it. A started check runs to its end on its
// own, so a caller that is cancelled leaves the verdict to the others.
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
    // What a running check needs; shared with it, so it may outlive the checker.
    struct State {
        std::shared_ptr<DomainResolving> resolver;
        std::shared_ptr<runtime::Clock> clock;
        std::optional<ICloudDNSCheckHosts> hosts;
        std::optional<CachedVerdict> cachedVerdict;   // strand only
        std::shared_ptr<InFlightCheck> inFlightCheck;  // strand only
    };

    runtime::Task<bool> isICloudDomainBlockedIsolated();
    static runtime::Task<void> runCheck(std::shared_ptr<State> state);
    static runtime::Task<bool> performCheck(std::shared_ptr<State> state);

    std::shared_ptr<State> state_;
};

}  // namespace tessiva::app
