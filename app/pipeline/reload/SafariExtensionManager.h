#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/core/errors/ExceptionCapture.h"
#include "app/storage/blockers/SafariBlockerType.h"
#include "platform/contentblocker/ContentBlockerHost.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/Runtime.h"

namespace tessiva::app {

// How one blocker's reload ended. A superseded run closes its activity without an
// outcome: the newer run's outcome is the only one recorded.
struct ReloadOutcome {
    SafariBlockerType type;
    std::optional<DomainError> error;
    bool cancelled = false;
    bool superseded = false;
};

class ReloadExtensionDelegate {
public:
    virtual ~ReloadExtensionDelegate() = default;
    virtual runtime::Task<void> onStartReload(SafariBlockerType type) = 0;
    virtual runtime::Task<void> onEndReload(ReloadOutcome outcome) = 0;
};

// A blocker whose reload failed for good, with the browser's message.
struct ReloadFailure {
    SafariBlockerType type;
    std::string message;
    bool operator==(const ReloadFailure&) const = default;
};

class SafariExtensionManager {
public:
    virtual ~SafariExtensionManager() = default;
    // True when every distinct blocker reloaded (the advanced one always counts as done).
    virtual runtime::Task<bool> reloadContentBlockers(std::vector<SafariBlockerType> types) = 0;
    // The same reload; the blockers whose every attempt failed, in blocker order. A
    // blocker superseded by a newer reload or cancelled is no failure: the newer run
    // answers for it.
    virtual runtime::Task<std::vector<ReloadFailure>> reloadReportingFailures(std::vector<SafariBlockerType> types) = 0;
};

// Reloads the listed blockers concurrently, retrying a failed reload up to three
// attempts (waits of 1 s and 2 s); when reloads of a blocker overlap, only the newest
// reports its outcome.
class SafariExtensionManagerImpl final : public SafariExtensionManager {
public:
    struct Operations {
        std::function<runtime::Task<void>(double seconds)> sleep;
        std::function<runtime::Task<void>(SafariBlockerType)> reloadBlocker;  // throws ContentBlockerCallError
        std::function<void(const std::string&)> logError;
        // Optional: taken for each batch of reloads and let go when the batch ends, so
        // what copies the blockers elsewhere waits for the whole batch.
        std::function<std::shared_ptr<void>()> holdWhileReloading;
    };

    static constexpr int kMaxAttempts = 3;

    // The host's reload, the clock's sleep, the product log.
    static Operations defaultOperations(std::shared_ptr<platform::ContentBlockerHost> host,
                                        std::shared_ptr<runtime::Clock> clock = runtime::Clock::system());

    SafariExtensionManagerImpl(std::weak_ptr<ReloadExtensionDelegate> delegate, Operations operations);

    void setDelegate(std::weak_ptr<ReloadExtensionDelegate> delegate);
    runtime::Task<bool> reloadContentBlockers(std::vector<SafariBlockerType> types) override;
    runtime::Task<std::vector<ReloadFailure>> reloadReportingFailures(std::vector<SafariBlockerType> types) override;

private:
    using TimePoint = std::chrono::steady_clock::time_point;
    // How one blocker's reload ended for the caller: reloaded, or not (with the message
    // when every attempt failed).
    struct BlockerEnd {
        bool reloaded = false;
        std::optional<std::string> failure;
    };

    runtime::Task<std::vector<BlockerEnd>> reloadAll(std::vector<SafariBlockerType> types,
                                                     std::vector<SafariBlockerType>& order);
    runtime::Task<BlockerEnd> reloadContentBlocker(SafariBlockerType type);
    runtime::Task<BlockerEnd> runReloadLoop(SafariBlockerType type, uint64_t generation);
    runtime::Task<bool> reportSuccess(SafariBlockerType type, uint64_t generation, TimePoint reloadStart);
    runtime::Task<std::optional<std::string>> reportExhausted(SafariBlockerType type, uint64_t generation,
                                                              DomainError error, TimePoint reloadStart);
    runtime::Task<void> finishAbortForCancellation(SafariBlockerType type, uint64_t generation);
    runtime::Task<void> closeSuperseded(SafariBlockerType type);
    runtime::Task<void> notifyEnd(ReloadOutcome outcome);

    uint64_t nextGeneration(SafariBlockerType type);
    bool isSuperseded(SafariBlockerType type, uint64_t generation);
    std::shared_ptr<ReloadExtensionDelegate> delegate();

    std::mutex delegateMutex_;
    std::weak_ptr<ReloadExtensionDelegate> delegate_;
    Operations operations_;
    std::mutex generationLock_;
    std::map<SafariBlockerType, uint64_t> loadGenerations_;
};

// "[Safari] reloadContentBlocker(privacy"
std::string reloadPrefix(SafariBlockerType type);

}  // namespace tessiva::app
