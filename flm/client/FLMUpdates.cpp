// Scheduled filter updates: a repeating timer on the update queue decides, tick by
// tick, between a full update (with a metadata pull when one is due), a differential
// update and nothing.
#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "flm/client/FLM.h"

namespace tessiva::flm {

namespace pb = filter_list_manager;

namespace {

// Runs filter updates on updateQueue_, either from the repeating timer or when a caller asks for
// one. tick() compares the time since the last updates with the periods and starts a pass;
// runUpdatePass and runUpdateByIdsPass do the work through performUpdate and report to the
// delegate. Schedule settings are read and changed under lock_, which is not held during a pass.
// The timestamps are used on the queue, except lastUpdateTimestampUQ_, which is atomic because
// scheduling the timer reads it too.
constexpr double kLongestTimerPeriod = 1e9;  // about 31 years; longer ones cannot be scheduled

std::string decimal(double seconds) { return fmt::format("{:.1f}", seconds); }

// Nanoseconds in 64 bits reach about 9.2e9 seconds, and converting a larger double is undefined.
// Callers therefore stay within kLongestTimerPeriod: 1e9 seconds are 1e18 nanoseconds, which fits.
std::chrono::nanoseconds toDuration(double seconds) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
}

}  // namespace

// Wall clock time, so the differences taken from it follow any change of the system clock.
double FLM::nowSeconds() const {
    return std::chrono::duration<double>(env_.clock->wallNow().time_since_epoch()).count();
}

void FLM::startPeriodicalUpdates(std::optional<double> diffUpdatePeriod, std::optional<double> fullUpdatePeriod) {
    std::lock_guard lock(lock_);
    startPeriodicalUpdatesWithLk(diffUpdatePeriod, fullUpdatePeriod);
}

void FLM::stopPeriodicalUpdates() {
    std::lock_guard lock(lock_);
    stopPeriodicalUpdatesLk();
}

void FLM::startPeriodicalUpdatesWithLk(std::optional<double> diffUpdatePeriod,
                                       std::optional<double> fullUpdatePeriod) {
    constexpr std::string_view function = "startPeriodicalUpdatesWithLk(diffUpdatePeriod:fullUpdatePeriod:)";
    // Stored before the check for a running schedule, so a second start still changes the periods,
    // and the next tick uses them. Nullopt keeps the earlier value, which is how a schedule paused
    // by a transaction resumes with its old periods.
    if (diffUpdatePeriod) diffUpdatePeriodLk_ = *diffUpdatePeriod;
    if (fullUpdatePeriod) fullUpdatePeriodLk_ = *fullUpdatePeriod;
    if (flagsLk_.periodicalUpdateStarted) {
        logPrefixed(LogLevel::error, function, [] { return "Periodical updates have already started"; });
        return;
    }
    // A missing delegate is logged but does not prevent the start. It is asked for again at each
    // use, so it may be set later.
    if (!delegate()) logPrefixed(LogLevel::error, function, [] { return "Update delegate is nil"; });
    flagsLk_.periodicalUpdateStarted = true;
    scheduleUpdateTimerLk();
}

// Does nothing when no schedule is running. Called with lock_ held, like the other methods here
// whose names end in Lk.
void FLM::stopPeriodicalUpdatesLk() {
    if (!flagsLk_.periodicalUpdateStarted) return;
    flagsLk_.periodicalUpdateStarted = false;
    updateTimerLk_.reset();
    logPrefixed(LogLevel::debug, "stopPeriodicalUpdatesLk()", [] { return "Periodical updates stopped"; });
}

// The delegate is asked while lock_ is held, so its answer should not depend on calling back into
// the service. An override of 90.7 gives 90; 0.9 is cut to 0 and gives the default.
double FLM::timerPeriodLk() {
    const auto d = delegate();
    const std::optional<double> requested = d ? d->timerPeriodOverride() : std::nullopt;
    if (!requested) return kDefaultTimerPeriod;
    // The timer repeats in whole seconds; anything that gives no whole positive second
    // or cannot be scheduled falls back to the default.
    const double whole = std::isfinite(*requested) ? std::trunc(*requested) : 0;
    if (whole < 1 || whole > kLongestTimerPeriod) {
        logPrefixed(LogLevel::error, "scheduleUpdateTimerLk()", [&] {
            return fmt::format("Ignoring timer period override {}, using {} secs", *requested,
                               decimal(kDefaultTimerPeriod));
        });
        return kDefaultTimerPeriod;
    }
    return whole;
}

// An override from the delegate wins over the stored period. It is asked for at each tick, so a
// new value works without restarting the timer, unlike the timer period, which is fixed when the
// timer is made.
double FLM::fullUpdatePeriodLk() {
    const auto d = delegate();
    const std::optional<double> o = d ? d->fullUpdatePeriodOverride() : std::nullopt;
    return o ? *o : fullUpdatePeriodLk_;
}

double FLM::diffUpdatePeriodLk() {
    const auto d = delegate();
    const std::optional<double> o = d ? d->diffUpdatePeriodOverride() : std::nullopt;
    return o ? *o : diffUpdatePeriodLk_;
}

void FLM::scheduleUpdateTimerLk() {
    const double period = timerPeriodLk();
    // The first run takes account of the time already passed. With a period of 3600 and an update
    // 1000 seconds ago the delay is 2600; with one 5000 seconds ago it would be -1400, so
    // kMinimumFirstDelay is used.
    const double delay = std::max(kMinimumFirstDelay, period - (nowSeconds() - lastUpdateTimestampUQ_.load()));
    // The delay is capped separately from the period: a last update that lies in the future, after
    // the clock was set back, makes it longer than the period.
    updateTimerLk_ = std::make_unique<runtime::RepeatingTimer>(
        updateQueue_, toDuration(period), [this] { tick(); }, toDuration(std::min(delay, kLongestTimerPeriod)));
    const double full = fullUpdatePeriodLk();
    logPrefixed(LogLevel::debug, "scheduleUpdateTimerLk()", [&] {
        return "Scheduled update timer to start in " + decimal(delay) + " secs with period " + decimal(period) +
               " secs, full update period " + decimal(full);
    });
}

// Runs on the update queue.
void FLM::tick() {
    constexpr std::string_view function = "makeUpdateTimer()";
    double full = 0;
    double diff = 0;
    {
        std::lock_guard lock(lock_);
        // A tick may already be under way when the schedule is stopped. It then finds the flag
        // down and does nothing. The lock covers only these reads, so that stopping or opening a
        // transaction need not wait for a whole pass.
        if (!flagsLk_.periodicalUpdateStarted) return;
        full = fullUpdatePeriodLk();
        diff = diffUpdatePeriodLk();
    }
    const double now = nowSeconds();
    const double pull = kPullMetadataPeriod;
    // A metadata pull that is due brings a full update with it, even if the full period has not
    // passed. The comparisons are strict: at exactly the period nothing is due yet. A differential
    // update is considered only when no full one is.
    const bool fullDue = full < now - lastFullUpdateTimestampUQ_ || pull < now - lastPullMetadataTimestampUQ_;
    const bool diffDue = !fullDue && now - lastUpdateTimestampUQ_.load() > diff;
    logPrefixed(LogLevel::debug, function, [&] {
        return "pull metadata period: " + decimal(pull) + " secs, full update period: " + decimal(full) +
               " secs, diff period: " + decimal(diff);
    });
    if (fullDue) {
        runUpdatePass(true, now - lastPullMetadataTimestampUQ_ > pull);
        // Set whether or not the pass succeeded, so a failed update waits for its period instead
        // of running again at the next tick. The pull time is not set here: a failed pull stays
        // due and leads to another full update at the next tick.
        lastFullUpdateTimestampUQ_ = now;
        lastUpdateTimestampUQ_ = now;
    } else if (diffDue) {
        runUpdatePass(false, false);
        lastUpdateTimestampUQ_ = now;
    } else {
        logPrefixed(LogLevel::debug, function, [] { return "Skipping update - no conditions met"; });
    }
}

// Returns at once; the outcome goes to the delegate. Passing through the queue keeps a requested
// pass in line with the ticks, which use the same timestamps.
void FLM::updateFilters(bool fullUpdate, bool pullMetadata) {
    updateQueue_.async([this, fullUpdate, pullMetadata] { runUpdatePass(fullUpdate, pullMetadata); });
}

void FLM::updateFiltersByIds(const FilterIdList& ids, bool ignoreFiltersExpiration, bool ignoreFiltersStatus) {
    // The ids are copied into the task because it can run after the caller's list is gone.
    updateQueue_.async([this, ids, ignoreFiltersExpiration, ignoreFiltersStatus] {
        runUpdateByIdsPass(ids, ignoreFiltersExpiration, ignoreFiltersStatus);
    });
}

// One pass over all filters, on the update queue.
void FLM::runUpdatePass(bool fullUpdate, bool pullMetadata) {
    constexpr std::string_view function = "updateFilters(fullUpdate:pullMetadata:)";
    logPrefixed(LogLevel::info, function, [&] {
        return std::string("Begin ") + (fullUpdate ? "full" : "differential") + " update with" +
               (pullMetadata ? "" : "out") + " metadata";
    });
    std::optional<int> count;
    // The failure is kept and logged after the block, when the lease has been released.
    std::exception_ptr countFailure;
    {
        FacadeLease lease = acquireFacade();
        if (!lease.facade) {
            lease.lock.unlock();
            logNotInitialized(function);
            return;
        }
        try {
            count = lease.facade->getStoredFiltersMetadata().size();
        } catch (...) {
            countFailure = std::current_exception();
        }
    }
    if (!count) {
        logFailure(
            function,
            [this] {
                const std::string name = databaseName();
                return name + " - Failed to get the number of filters " + name;
            },
            countFailure);
        return;
    }
    const auto d = delegate();
    if (!d) logPrefixed(LogLevel::warning, function, [] { return "FLM delegate is nil"; });
    // From here on, each return of this method is preceded by didUpdateFilters. The early returns
    // above come before this call, so the delegate hears nothing of those passes.
    if (d) d->willUpdateFilters();

    if (pullMetadata) {
        std::exception_ptr pullFailure;
        {
            FacadeLease lease = acquireFacade();
            try {
                // Thrown only to reach the catch below, so a closed framework and a failed pull
                // are reported in the same way.
                if (!lease.facade) throw FLMFacadeException(FLMFacadeError::objectIsNotInited);
                lease.facade->pullMetadata();
            } catch (...) {
                pullFailure = std::current_exception();
            }
        }
        if (pullFailure) {
            logFailure(function, [this] { return databaseName() + " - Failed to pull metadata"; }, pullFailure);
        } else {
            // Only a successful pull moves this time. A failed one is passed to the delegate, and
            // the update goes on with the metadata already stored.
            lastPullMetadataTimestampUQ_ = nowSeconds();
        }
        if (d) d->didPullMetadata(pullFailure);
    }

    const int64_t looseTimeout = kLooseTimeoutPerFilter * *count;
    // Checked before the cast in the call below, where a larger number would turn into a different
    // timeout without notice.
    if (looseTimeout > std::numeric_limits<int32_t>::max()) {
        const std::string error = fmt::format("Loose timeout {} does not fit 32 bits", looseTimeout);
        logPrefixed(LogLevel::error, function, [&] { return error; });
        if (d) d->didUpdateFilters(FiltersUpdateOutcome{std::nullopt, std::make_exception_ptr(SomeError(error))});
        return;
    }
    const FiltersUpdateOutcome outcome =
        performUpdate("Failed to update " + databasePath(), [&](FLMFacade& f) {
            return f.updateFilters(fullUpdate, static_cast<int32_t>(looseTimeout), false);
        });
    // For a requested pass these times stand, so a success postpones the scheduled updates and a
    // failure leaves them as they were. After a scheduled pass, tick() puts its own starting time
    // in their place.
    if (outcome.succeeded()) {
        const double now = nowSeconds();
        lastUpdateTimestampUQ_ = now;
        if (fullUpdate) lastFullUpdateTimestampUQ_ = now;
    }
    if (d) d->didUpdateFilters(outcome);
}

// Does not touch the update times, because only some of the filters are refreshed and the schedule
// still has to cover the rest. The delegate gets didUpdateFilters but no willUpdateFilters.
void FLM::runUpdateByIdsPass(const FilterIdList& ids, bool ignoreFiltersExpiration, bool ignoreFiltersStatus) {
    constexpr std::string_view function = "updateFiltersByIds(ids:ignoreFiltersExpiration:ignoreFiltersStatus:)";
    // This lease lasts only for the test. performUpdate takes its own and checks again, as the
    // framework may be closed in between.
    if (!acquireFacade().facade) {
        logNotInitialized(function);
        return;
    }
    const auto d = delegate();
    const auto narrowed = narrowIds(function, ids);
    const int64_t looseTimeout = kLooseTimeoutPerFilter * static_cast<int64_t>(ids.size());
    // A single id outside 32 bits refuses the whole request; no part of the list is updated. The
    // timeout grows with the number of ids asked for, not with the number of stored filters.
    if (!narrowed || looseTimeout > std::numeric_limits<int32_t>::max()) {
        const std::string error = narrowed ? fmt::format("Loose timeout {} does not fit 32 bits", looseTimeout)
                                           : std::string("A filter id is outside the 32-bit range");
        if (narrowed) logPrefixed(LogLevel::error, function, [&] { return error; });
        if (d) d->didUpdateFilters(FiltersUpdateOutcome{std::nullopt, std::make_exception_ptr(SomeError(error))});
        return;
    }
    // Ids 2 and 14 give "Failed to update filters by IDs: [2, 14]", the text that heads any error
    // from this pass.
    const std::string context = fmt::format("Failed to update filters by IDs: [{}]", fmt::join(ids, ", "));
    const FiltersUpdateOutcome outcome = performUpdate(context, [&](FLMFacade& f) {
        return f.updateFiltersByIds(*narrowed, ignoreFiltersExpiration, static_cast<int32_t>(looseTimeout),
                                    ignoreFiltersStatus);
    });
    if (d) d->didUpdateFilters(outcome);
}

// Turns every ending of the action into an outcome with either a result or an error, never both,
// so callers need no catch of their own. An action that returns nothing counts as an error.
FiltersUpdateOutcome FLM::performUpdate(
    const std::string& errorContext,
    const std::function<std::optional<pb::UpdateResult>(FLMFacade&)>& updateAction) {
    constexpr std::string_view function = "performUpdate(errorContext:updateAction:)";
    FiltersUpdateOutcome outcome;
    {
        FacadeLease lease = acquireFacade();
        try {
            if (!lease.facade) throw FLMFacadeException(FLMFacadeError::objectIsNotInited);
            auto result = updateAction(*lease.facade);
            if (result) {
                outcome.result = filtersUpdateResultFrom(*result, constants().userRulesId);
            } else {
                outcome.error = std::make_exception_ptr(SomeError(errorContext + ": returned nil"));
            }
        } catch (...) {
            // Keeps the original exception inside and adds the context, so the delegate can see
            // both what was attempted and why it failed.
            outcome.error = std::make_exception_ptr(WrappedError(std::current_exception(), errorContext));
        }
    }
    log(LogLevel::debug, function, [&] { return "Update result: " + describe(outcome); });
    // Errors of single filters do not make the update fail: they stay in the result and are logged
    // as warnings. Only an action that throws or returns nothing sets outcome.error.
    if (outcome.result && !outcome.result->filtersErrors.empty()) {
        log(LogLevel::warning, function,
            [&] { return "Filter update errors: " + describe(outcome.result->filtersErrors); });
    }
    if (outcome.result && !outcome.result->includeErrors.empty()) {
        log(LogLevel::warning, function,
            [&] { return "Filter include errors: " + describe(outcome.result->includeErrors); });
    }
    return outcome;
}

}  // namespace tessiva::flm
