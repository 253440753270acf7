#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/core/async/AsyncSerialLock.h"
#include "app/core/errors/ExceptionCapture.h"
#include "app/storage/blockers/SafariBlockerType.h"
#include "platform/contentblocker/ContentBlockerHost.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/Runtime.h"

namespace tessiva::app {

class SafariExtensionStatusManager {
public:
    virtual ~SafariExtensionStatusManager() = default;
    virtual runtime::Task<bool> checkIfExtensionEnabled(SafariBlockerType type) = 0;
    // The bundle identifier of the first blocker that is not enabled, if any.
    virtual runtime::Task<std::optional<std::string>> extensionsEnabledState() = 0;
};

// Asks the host whether each blocker is enabled; answers stay valid for 0.375 s and
// only one query runs at a time.
class SafariExtensionStatusManagerImpl final : public SafariExtensionStatusManager {
public:
    struct Answer {
        std::optional<bool> isEnabled;
        std::optional<DomainError> error;
    };
    using Query = std::function<runtime::Task<Answer>(SafariBlockerType)>;

    static constexpr double kTtlSeconds = 0.375;

    static Query hostQuery(std::shared_ptr<platform::ContentBlockerHost> host);

    SafariExtensionStatusManagerImpl(Query query, std::shared_ptr<runtime::Clock> clock = runtime::Clock::system());

    runtime::Task<bool> checkIfExtensionEnabled(SafariBlockerType type) override;
    runtime::Task<std::optional<std::string>> extensionsEnabledState() override;

private:
    struct CachedResult {
        double ttl;
        bool isEnabled;
        runtime::Clock::TimePoint timestamp;
    };

    Query query_;
    std::shared_ptr<runtime::Clock> clock_;
    AsyncSerialLock safariAPILock_;
    std::mutex lock_;
    std::map<SafariBlockerType, CachedResult> cache_;
};

}  // namespace tessiva::app
