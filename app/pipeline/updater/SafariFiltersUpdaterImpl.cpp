#include "app/pipeline/updater/SafariFiltersUpdaterImpl.h"

#include <asio/error.hpp>
#include <asio/system_error.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <vector>

#include "app/core/timing/Elapsed.h"
#include "platform/runtime/AsyncStream.h"
#include "shared/logger/Logger.h"

namespace tessiva::app {

// Opens once, when a conversion has ended; any number of tasks may wait for it.
class ConversionEndSignal {
public:
    void open() {
        std::vector<runtime::AsyncStream<bool>> waiters;
        {
            std::lock_guard guard(mutex_);
            if (open_) return;
            open_ = true;
            waiters.swap(waiters_);
        }
        for (auto& waiter : waiters) waiter.finish();
        opened_.notify_all();
    }

    // Blocks the calling thread until the conversion has ended.
    void waitBlocking() {
        std::unique_lock lock(mutex_);
        opened_.wait(lock, [&] { return open_; });
    }

    // Throws operation_aborted when the waiting task is cancelled first.
    runtime::Task<void> wait() {
        runtime::AsyncStream<bool> waiter;
        {
            std::lock_guard guard(mutex_);
            if (open_) co_return;
            waiters_.push_back(waiter);
        }
        co_await waiter.next();
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
    std::vector<runtime::AsyncStream<bool>> waiters_;
};

namespace {

struct RunCancelled {};

// Every line of a run names the function that schedules runs.
void runLog(LogLevel level, std::string text) {
    Logger::shared().log(level, [&] { return std::move(text); }, __FILE__, "createUpdateTask()");
}

bool isAbort(const asio::system_error& e) { return e.code() == asio::error::operation_aborted; }

runtime::Task<void> checkpoint(const RunProgress& progress) {
    // GCC 12 miscompiles a co_await inside a short-circuit condition.
    const bool taskCancelled = co_await runtime::isCancelled();
    if (taskCancelled || progress.isCancelled()) throw RunCancelled{};
}

// Hands the converter's results on and tells when the conversion has ended, whether or
// not the run still reads them.
runtime::Task<void> forwardResults(runtime::AsyncStream<SafariConversionResult> source,
                                   runtime::AsyncStream<SafariConversionResult> destination) {
    for (;;) {
        auto element = co_await source.next();
        if (!element) break;
        destination.send(std::move(*element));
    }
}

}  // namespace

SafariFiltersUpdaterImpl::SafariFiltersUpdaterImpl(std::shared_ptr<flm::FLMProtocol> filterListManager,
                                                   std::shared_ptr<SafariConverter> safariConverter,
                                                   std::shared_ptr<SafariFiltersStorage> safariFiltersStorage,
                                                   std::shared_ptr<SafariExtensionManager> safariExtensionManager,
                                                   std::shared_ptr<SafariUpdateSettings> userSettingsService,
                                                   std::shared_ptr<runtime::Clock> clock,
                                                   std::shared_ptr<UpdateLedger> ledger)
    : filterListManager_(std::move(filterListManager)),
      safariConverter_(std::move(safariConverter)),
      safariFiltersStorage_(std::move(safariFiltersStorage)),
      safariExtensionManager_(std::move(safariExtensionManager)),
      userSettingsService_(std::move(userSettingsService)),
      clock_(clock ? clock : runtime::Clock::system()),
      ledger_(std::move(ledger)),
      debouncer_(clock_) {}

SafariFiltersUpdaterImpl::~SafariFiltersUpdaterImpl() {
    retry_.cancel();
    // A cancelled retry or debounce wait ends at once; wait for that, so no task of this
    // updater is still on the pool, or waiting on the clock, when its owner goes on (a
    // test process may end right after, or start the next updater on the same clock). On
    // a pool thread itself the task may need that very thread: it then ends on its own.
    if (runtime::threadPool().get_executor().running_in_this_thread()) return;
    retry_.wait();
    debouncer_.cancelAndWait();
}

void SafariFiltersUpdaterImpl::stop() {
    std::lock_guard guard(lk_);
    RestartableServiceBase::stop();
    retry_.cancel();
}

void SafariFiltersUpdaterImpl::stopAndWait() {
    stop();
    debouncer_.cancelAndWait();
    if (auto conversion = lastConversion()) conversion->waitBlocking();
    runtime::TaskHandle retry;
    {
        std::lock_guard guard(lk_);
        retry = retry_;
    }
    retry.wait();
}

void SafariFiltersUpdaterImpl::requestUpdate() {
    std::lock_guard guard(lk_);
    // On disk before anything else: a stop from here on leaves the update owed.
    if (ledger_) ledger_->noteChange();
    retries_ = 0;
    requestUpdateLocked();
}

void SafariFiltersUpdaterImpl::requestUpdateLocked() {
    if (!isStarted() || transactionHolds_ > 0) {
        hasPendingUpdates_ = true;
        return;
    }
    createUpdateTask();
}

void SafariFiltersUpdaterImpl::holdForTransaction() {
    std::lock_guard guard(lk_);
    // A retry that falls due meanwhile asks like any request, and waits too.
    if (transactionHolds_++ > 0) return;
    if (!scheduledRun_) {
        runLog(LogLevel::info, "[Safari] A transaction of the filter database opens; updates wait for its end");
        return;
    }
    scheduledRun_->cancel();
    scheduledRun_.reset();
    hasPendingUpdates_ = true;
    runLog(LogLevel::info,
           "[Safari] A transaction of the filter database opens; the update under way is cancelled and waits for its end");
}

void SafariFiltersUpdaterImpl::releaseAfterTransaction() {
    std::lock_guard guard(lk_);
    if (transactionHolds_ == 0 || --transactionHolds_ > 0) return;
    if (!hasPendingUpdates_.load()) {
        runLog(LogLevel::info, "[Safari] The transaction of the filter database ended; no update waited for it");
        return;
    }
    runLog(LogLevel::info, isStarted() ? "[Safari] The transaction of the filter database ended; the update that waited "
                                         "for it runs"
                                       : "[Safari] The transaction of the filter database ended; the update that waited "
                                         "for it runs when the updates start again");
    requestUpdateLocked();
}

void SafariFiltersUpdaterImpl::start() {
    std::lock_guard guard(lk_);
    RestartableServiceBase::start();
    retries_ = 0;
    if (ledger_) {
        if (auto reason = ledger_->owedReason()) {
            runLog(LogLevel::info, "[Safari] The blockers owe an update: " + *reason + "; updating them");
            hasPendingUpdates_ = true;
        } else {
            runLog(LogLevel::info, "[Safari] The blockers show every recorded change; no update is owed");
        }
    }
    // The flag itself is cleared when a run begins.
    if (hasPendingUpdates_.load()) requestUpdateLocked();
}

void SafariFiltersUpdaterImpl::createUpdateTask() {
    const uint64_t request = ++requestGeneration_;
    retry_.cancel();
    auto progress = std::make_shared<RunProgress>(kRunUnitCount);
    scheduledRun_ = progress;
    std::weak_ptr<SafariFiltersUpdaterImpl> weak = weak_from_this();
    // Taken before the run before is cancelled, so the holds of runs in a row overlap;
    // the run itself owns it once it starts.
    auto held = runHold_ ? runHold_() : nullptr;
    // The debouncer cancels the run it scheduled before, waiting or running.
    debouncer_.debounce(
        [weak, progress, request, held = std::move(held)]() mutable {
            return run(weak, progress, request, std::move(held));
        },
        [progress] { progress->cancel(); });
}

runtime::Task<void> SafariFiltersUpdaterImpl::run(std::weak_ptr<SafariFiltersUpdaterImpl> weak,
                                                  std::shared_ptr<RunProgress> progress, uint64_t request,
                                                  std::shared_ptr<void> held) {
    auto self = weak.lock();
    if (!self) co_return;
    co_await self->performRun(std::move(progress), request);
}

runtime::Task<void> SafariFiltersUpdaterImpl::performRun(std::shared_ptr<RunProgress> progress, uint64_t request) {
    {
        // A transaction began while this run waited: the hold kept its request pending.
        std::lock_guard guard(lk_);
        if (progress->isCancelled()) co_return;
        hasPendingUpdates_ = false;
    }
    const int64_t id = ++updateCounter_;
    const uint64_t recordedAtStart = ledger_ ? ledger_->requested() : 0;
    runLog(LogLevel::info, fmt::format("Safari filters update started (ID: {})", id));
    bool cancelled = false;
    std::string failure;
    try {
        co_await runStages(id, progress);
    } catch (const RunCancelled&) {
        cancelled = true;
    } catch (const asio::system_error& e) {
        if (isAbort(e)) {
            cancelled = true;
        } else {
            failure = e.what();
        }
    } catch (const std::exception& e) {
        failure = e.what();
    }
    {
        std::lock_guard guard(lk_);
        if (scheduledRun_ == progress) scheduledRun_.reset();
    }
    if (cancelled) {
        runLog(LogLevel::info, fmt::format("Safari filters update was cancelled (ID: {})", id));
    } else if (!failure.empty()) {
        runLog(LogLevel::error, fmt::format("Safari filters update failed (ID: {}): {}", id, failure));
        scheduleRetry(id, request);
    } else {
        if (ledger_) ledger_->noteApplied(recordedAtStart);
        retries_ = 0;
        runLog(LogLevel::info, fmt::format("Safari filters update ended (ID: {})", id));
    }
}

void SafariFiltersUpdaterImpl::scheduleRetry(int64_t id, uint64_t request) {
    std::lock_guard guard(lk_);
    // A request that came while this run ended has its own run, and its own retries.
    if (!isStarted() || requestGeneration_.load() != request) return;
    const int retry = ++retries_;
    if (retry > kMaxRetries) {
        runLog(LogLevel::error, fmt::format("Safari filters update (ID: {}) failed {} times in a row; the blockers stay "
                                            "stale until the next change of the filters or the next start",
                                            id, retry));
        return;
    }
    const auto delay = kFirstRetryDelay * (1 << (retry - 1));
    runLog(LogLevel::info, fmt::format("Safari filters update (ID: {}) will be tried again in {} s (retry {} of {})", id,
                                       delay.count(), retry, kMaxRetries));
    std::weak_ptr<SafariFiltersUpdaterImpl> weak = weak_from_this();
    retry_.cancel();
    retry_ = runtime::spawn(runtime::poolExecutor(),
                            retryLater(std::move(weak), clock_,
                                       std::chrono::duration_cast<runtime::Clock::Duration>(delay), request));
}

runtime::Task<void> SafariFiltersUpdaterImpl::retryLater(std::weak_ptr<SafariFiltersUpdaterImpl> weak,
                                                         std::shared_ptr<runtime::Clock> clock,
                                                         runtime::Clock::Duration delay, uint64_t request) {
    try {
        co_await runtime::sleep(*clock, delay);
    } catch (const asio::system_error& e) {
        if (isAbort(e)) co_return;  // stopped, or a newer request came first
        throw;
    }
    auto self = weak.lock();
    if (!self) co_return;
    std::lock_guard guard(self->lk_);
    // A newer request has its own run, and its own retries should it fail.
    if (self->requestGeneration_.load() != request) co_return;
    self->requestUpdateLocked();
}

runtime::Task<void> SafariFiltersUpdaterImpl::runStages(int64_t id, std::shared_ptr<RunProgress> progress) {
    co_await checkpoint(*progress);

    // Active rules.
    auto start = std::chrono::steady_clock::now();
    auto flm = filterListManager_;
    std::function<std::vector<flm::ActiveFilterInfo>()> read = [flm] { return flm->getActiveRulesInfo(); };
    auto filters = co_await runtime::offload<std::vector<flm::ActiveFilterInfo>>(std::move(read));
    co_await checkpoint(*progress);
    if (filters.empty()) {
        // No rules at all is what a user who switched everything off gets, but also what
        // an emptied or unreadable database gives: that must not wipe every blocker.
        std::function<bool()> holdsLists = [flm] {
            const auto userRulesId = flm->constants().userRulesId;
            const auto all = flm->getAllFilters();
            return std::any_of(all.begin(), all.end(),
                               [&](const flm::FilterInfo& f) { return !f.isCustom && f.filterId != userRulesId; });
        };
        const bool databaseHoldsLists = co_await runtime::offload<bool>(std::move(holdsLists));
        if (!databaseHoldsLists) {
            throw std::runtime_error("the filter database holds no filter list, so no rules came back; the blockers "
                                     "keep their rules");
        }
    }
    if (!userSettingsService_->languageSpecific()) {
        std::erase_if(filters, [](const flm::ActiveFilterInfo& f) { return f.groupId == kLanguageSpecificGroupId; });
    }
    runLog(LogLevel::info, fmt::format("[Safari] getActiveRulesInfo end (ID: {}), {}", id, elapsedDescription(start)));
    progress->completeUnit();
    co_await checkpoint(*progress);

    // Reset of the rule files, once no older conversion can write one any more.
    if (auto previous = lastConversion()) {
        co_await previous->wait();
        co_await checkpoint(*progress);
    }
    start = std::chrono::steady_clock::now();
    safariFiltersStorage_->resetStorage();
    runLog(LogLevel::info, fmt::format("[Safari] resetStorage end (ID: {}), {}", id, elapsedDescription(start)));
    progress->completeUnit();
    co_await checkpoint(*progress);

    // Conversion and saving: it goes on in tasks of its own while the stream is read.
    start = std::chrono::steady_clock::now();
    runLog(LogLevel::info, fmt::format("[Safari] convertRulesAndSave start (ID: {})", id));
    auto converted = safariConverter_->convertRulesAndSave(std::move(filters), userSettingsService_->advancedRules(),
                                                           progress);
    runtime::AsyncStream<SafariConversionResult> results;
    auto ended = trackConversion();
    runtime::spawn(runtime::poolExecutor(), forwardResults(converted, results), [results, ended](std::exception_ptr) {
        results.finish();
        ended->open();
    });
    progress->completeUnit();
    co_await checkpoint(*progress);
    runLog(LogLevel::info, fmt::format("[Safari] convertRulesAndSave end (ID: {}), {}", id, elapsedDescription(start)));

    // Reload of every blocker the conversion reported, failed ones included.
    start = std::chrono::steady_clock::now();
    runLog(LogLevel::info, fmt::format("[Safari] reloadContentBlockers start (ID: {})", id));
    std::vector<SafariBlockerType> blockers;
    std::vector<std::string> failures;
    for (;;) {
        auto element = co_await results.next();
        if (!element) break;
        blockers.push_back(element->blockerType);
        const auto* error = std::get_if<BlockerConversionError>(&element->conversionInfo);
        if (error && error->kind != BlockerConversionError::Kind::cancelled) {
            failures.push_back(fmt::format("{}: {}", rawValue(element->blockerType), error->description()));
        }
    }
    co_await checkpoint(*progress);
    const auto reloadFailures = co_await safariExtensionManager_->reloadReportingFailures(std::move(blockers));
    runLog(LogLevel::info,
           fmt::format("[Safari] reloadContentBlockers end (ID: {}), {}", id, elapsedDescription(start)));
    progress->completeUnit();
    for (const auto& failed : reloadFailures) {
        failures.push_back(fmt::format("{} blocker not reloaded, it keeps its previous rules: {}",
                                       rawValue(failed.type), failed.message));
    }
    // A blocker that kept its previous rules is no success of this run.
    if (!failures.empty()) throw std::runtime_error(fmt::format("{}", fmt::join(failures, "; ")));
}

std::shared_ptr<ConversionEndSignal> SafariFiltersUpdaterImpl::trackConversion() {
    auto signal = std::make_shared<ConversionEndSignal>();
    std::lock_guard guard(conversionMutex_);
    lastConversion_ = signal;
    return signal;
}

std::shared_ptr<ConversionEndSignal> SafariFiltersUpdaterImpl::lastConversion() {
    std::lock_guard guard(conversionMutex_);
    return lastConversion_;
}

}  // namespace tessiva::app
