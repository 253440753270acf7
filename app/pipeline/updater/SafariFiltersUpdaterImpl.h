#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "app/core/async/Debouncer.h"
#include "app/pipeline/conversion/RunProgress.h"
#include "app/pipeline/conversion/SafariConverter.h"
#include "app/pipeline/reload/SafariExtensionManager.h"
#include "app/pipeline/storage/SafariFiltersStorage.h"
#include "app/pipeline/updater/SafariFiltersUpdater.h"
#include "app/pipeline/updater/SafariUpdateSettings.h"
#include "app/pipeline/updater/UpdateLedger.h"
#include "flm/client/FLMProtocol.h"

namespace tessiva::app {

class ConversionEndSignal;

// Runs the Safari update 1.0 s after the last request, cancelling the run before it.
// A run reads the active rules, removes the blocker rule files, converts and saves
// the rules per blocker and reloads the blockers the conversion reported, checking
// for cancellation between the stages. A run removes files only once the conversion
// of the run before it has ended, so a cancelled conversion never writes a file after
// the reset of the run that replaced it.
//
// A run in which a blocker kept its previous rules (its conversion or every attempt to
// reload it failed) ends "failed", naming each such blocker, and is tried again after
// 1, 2, 4, 8 and 16 minutes; a newer request takes the retry's place. With a ledger,
// every request is recorded on disk first and only a whole run clears it, so a start
// after a stop or a failure runs the update that is still owed.
//
// While a transaction of the filter database is held open, no run reads the database:
// the run scheduled or under way is cancelled, and requests wait for the release. A
// program stopped inside the transaction so never records an update of what the next
// start undoes.
class SafariFiltersUpdaterImpl final : public RestartableServiceBase,
                                       public SafariFiltersUpdater,
                                       public std::enable_shared_from_this<SafariFiltersUpdaterImpl> {
public:
    static constexpr int64_t kRunUnitCount = 4;
    static constexpr int64_t kLanguageSpecificGroupId = 7;
    static constexpr int kMaxRetries = 5;
    static constexpr std::chrono::seconds kFirstRetryDelay{60};

    SafariFiltersUpdaterImpl(std::shared_ptr<flm::FLMProtocol> filterListManager,
                             std::shared_ptr<SafariConverter> safariConverter,
                             std::shared_ptr<SafariFiltersStorage> safariFiltersStorage,
                             std::shared_ptr<SafariExtensionManager> safariExtensionManager,
                             std::shared_ptr<SafariUpdateSettings> userSettingsService,
                             std::shared_ptr<runtime::Clock> clock = runtime::Clock::system(),
                             std::shared_ptr<UpdateLedger> ledger = nullptr);
    ~SafariFiltersUpdaterImpl() override;

    void requestUpdate() override;
    void holdForTransaction() override;
    void releaseAfterTransaction() override;
    void start() override;
    void stop() override;
    // Stops, cancels the run scheduled or under way and returns once it, its conversion
    // and its reloads have ended: for the end of the program, so that no work of an
    // update is left on the pools while the process ends. The update stays owed. Never
    // call it on a pool thread.
    void stopAndWait();

    // `hold` is called as each run is scheduled, and what it returns is let go when that
    // run ends, however it ends (a run superseded while it waits ends then). Runs that
    // follow one another overlap in their holds. Set once, before the first request.
    void holdWhileRunning(std::function<std::shared_ptr<void>()> hold) { runHold_ = std::move(hold); }

    // The identifier of the last run that began.
    int64_t updateCounter() const { return updateCounter_.load(); }

private:
    void requestUpdateLocked();
    void createUpdateTask();
    void scheduleRetry(int64_t id, uint64_t request);
    static runtime::Task<void> retryLater(std::weak_ptr<SafariFiltersUpdaterImpl> weak,
                                          std::shared_ptr<runtime::Clock> clock, runtime::Clock::Duration delay,
                                          uint64_t request);
    static runtime::Task<void> run(std::weak_ptr<SafariFiltersUpdaterImpl> weak, std::shared_ptr<RunProgress> progress,
                                   uint64_t request, std::shared_ptr<void> held);
    runtime::Task<void> performRun(std::shared_ptr<RunProgress> progress, uint64_t request);
    runtime::Task<void> runStages(int64_t id, std::shared_ptr<RunProgress> progress);
    std::shared_ptr<ConversionEndSignal> trackConversion();
    std::shared_ptr<ConversionEndSignal> lastConversion();

    std::shared_ptr<flm::FLMProtocol> filterListManager_;
    std::shared_ptr<SafariConverter> safariConverter_;
    std::shared_ptr<SafariFiltersStorage> safariFiltersStorage_;
    std::shared_ptr<SafariExtensionManager> safariExtensionManager_;
    std::shared_ptr<SafariUpdateSettings> userSettingsService_;
    std::shared_ptr<runtime::Clock> clock_;
    std::shared_ptr<UpdateLedger> ledger_;
    std::function<std::shared_ptr<void>()> runHold_;
    Debouncer debouncer_;
    // Moves with every run scheduled; a retry fires only while it is still the latest.
    std::atomic<uint64_t> requestGeneration_{0};
    std::atomic<int> retries_{0};
    runtime::TaskHandle retry_;  // under lk_
    int transactionHolds_ = 0;   // under lk_
    // The progress of the run scheduled last, until it ends; under lk_.
    std::shared_ptr<RunProgress> scheduledRun_;
    std::atomic<bool> hasPendingUpdates_{false};
    std::atomic<int64_t> updateCounter_{0};
    std::mutex lk_;
    std::mutex conversionMutex_;
    std::shared_ptr<ConversionEndSignal> lastConversion_;
};

}  // namespace tessiva::app
