/*
 * Tells whether a blocker is enabled, from a short-lived cache or by asking the host. On a cache
 * miss the check waits for safariAPILock_, runs the query, stores the result and releases the
 * lock. A failed query is logged, counts as not enabled and is cached like any other answer.
 */
#include "app/pipeline/reload/SafariExtensionStatusManager.h"

#include "app/pipeline/reload/SafariError.h"
#include "shared/logger/Logger.h"

namespace tessiva::app {

SafariExtensionStatusManagerImpl::Query SafariExtensionStatusManagerImpl::hostQuery(
    std::shared_ptr<platform::ContentBlockerHost> host) {
    return [host](SafariBlockerType type) -> runtime::Task<Answer> {
        return runtime::offload<Answer>([host, type] {
            auto result = host->getState(std::string(bundleIdentifier(type)));
            Answer answer;
            if (result.state) answer.isEnabled = result.state->isEnabled;
            if (result.error) {
                answer.error = DomainError{platform::ContentBlockerError::kDomain, result.error->code,
                                           {{"NSLocalizedDescription", result.error->message}}};
            }
            return answer;
        });
    };
}

SafariExtensionStatusManagerImpl::SafariExtensionStatusManagerImpl(Query query, std::shared_ptr<runtime::Clock> clock)
    : query_(std::move(query)), clock_(std::move(clock)) {}

runtime::Task<bool> SafariExtensionStatusManagerImpl::checkIfExtensionEnabled(SafariBlockerType type) {
    {
        std::lock_guard guard(lock_);
        auto it = cache_.find(type);
        if (it != cache_.end()) {
            // With a ttl of 0.375, an answer 0.2 s old is reused and one exactly 0.375 s old is
            // not.
            const double age = std::chrono::duration<double>(clock_->now() - it->second.timestamp).count();
            if (age < it->second.ttl) co_return it->second.isEnabled;
        }
    }
    co_await safariAPILock_.lock();
    Answer answer;
    try {
        answer = co_await query_(type);
    } catch (const std::exception& e) {
        // Turned into an ordinary answer so that control still reaches the unlock below.
        answer.error = CapturedException::from(std::current_exception()).asError();
    }
    bool enabled = false;
    if (answer.isEnabled && !answer.error) {
        enabled = *answer.isEnabled;
    } else {
        // The fallback covers an answer that carries neither a state nor an error.
        const DomainError error = answer.error.value_or(DomainError{"", 0, {{"NSLocalizedDescription", "no answer"}}});
        LogError("Error checking " + std::string(rawValue(type)) +
                 " extension state: " + SafariError::from(error).description());
    }
    {
        std::lock_guard guard(lock_);
        // Stamped after the query, so a slow host does not use up the entry's lifetime.
        cache_[type] = CachedResult{kTtlSeconds, enabled, clock_->now()};
    }
    safariAPILock_.unlock();
    co_return enabled;
}

runtime::Task<std::optional<std::string>> SafariExtensionStatusManagerImpl::extensionsEnabledState() {
    for (auto type : allSafariBlockerTypes()) {
        // Stops at the first disabled blocker; later ones are not queried.
        if (!co_await checkIfExtensionEnabled(type)) co_return std::string(bundleIdentifier(type));
    }
    co_return std::nullopt;
}

}  // namespace tessiva::app
