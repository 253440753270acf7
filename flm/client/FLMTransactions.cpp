// Transactions over the database folder: a backup copy at begin, thrown away at
// commit, swapped back in at rollback. The schedule pauses while one is open.
#include "flm/client/FLM.h"

namespace tessiva::flm {

bool FLM::beginTransaction() {
    constexpr std::string_view function = "beginTransaction()";
    std::lock_guard lock(lock_);
    if (flagsLk_.hasActiveTransaction) {
        logPrefixed(LogLevel::error, function, [] { return "Already has active transaction"; });
        return false;
    }
    if (flagsLk_.periodicalUpdateStarted) {
        stopPeriodicalUpdatesLk();
        flagsLk_.shouldRestartUpdates = true;
    }
    bool ok = false;
    {
        // No framework call writes while the folder is copied.
        std::unique_lock exclusive(gate_);
        restoreInterruptedTransactionLocked();
        ok = savepoint_.begin();
    }
    if (ok) {
        flagsLk_.hasActiveTransaction = true;
        return true;
    }
    logPrefixed(LogLevel::error, function, [] { return "Failed to create backup"; });
    restartPausedScheduleLk();
    return false;
}

bool FLM::commitTransaction() {
    constexpr std::string_view function = "commitTransaction()";
    SwapOutcome undone{true, false};
    {
        std::lock_guard lock(lock_);
        if (!closeTransactionLk(function)) return false;
        if (!savepoint_.commit()) {
            // The backup would undo the commit at the next start: undone now instead, so
            // the failure reported is the state the database keeps.
            logPrefixed(LogLevel::error, function, [] { return "Failed to remove backup: the transaction is rolled back"; });
            undone = restoreBackupLk(function);
            undone.ok = false;
        }
        restartPausedScheduleLk();
    }
    if (undone.fatal) notifyFatalError();
    return undone.ok;
}

bool FLM::rollbackTransaction() {
    constexpr std::string_view function = "rollbackTransaction()";
    SwapOutcome outcome;
    {
        std::lock_guard lock(lock_);
        if (!closeTransactionLk(function)) return false;
        outcome = restoreBackupLk(function);
        restartPausedScheduleLk();
    }
    // Outside the lock: the delegate may call back into the service.
    if (outcome.fatal) notifyFatalError();
    return outcome.ok;
}

bool FLM::closeTransactionLk(std::string_view function) {
    if (!flagsLk_.hasActiveTransaction) {
        logPrefixed(LogLevel::error, function, [] { return "No active transaction"; });
        return false;
    }
    flagsLk_.hasActiveTransaction = false;
    transactionEnded_.notify_all();
    return true;
}

FLM::SwapOutcome FLM::restoreBackupLk(std::string_view function) {
    // The framework's handle is closed while the folder under it is replaced.
    const SwapOutcome outcome = withFrameworkClosed([this] { return savepoint_.rollback(); });
    if (!outcome.ok) logPrefixed(LogLevel::error, function, [] { return "Failed to restore from backup"; });
    return outcome;
}

void FLM::restartPausedScheduleLk() {
    if (!flagsLk_.shouldRestartUpdates) return;
    flagsLk_.shouldRestartUpdates = false;
    startPeriodicalUpdatesWithLk(std::nullopt, std::nullopt);
}

void FLM::restoreInterruptedTransaction() {
    std::lock_guard lock(lock_);
    std::unique_lock exclusive(gate_);
    restoreInterruptedTransactionLocked();
}

bool FLM::waitForTransactionEnd(std::chrono::milliseconds bound) {
    std::unique_lock lock(lock_);
    return transactionEnded_.wait_for(lock, bound, [this] { return !flagsLk_.hasActiveTransaction; });
}

}  // namespace tessiva::flm
