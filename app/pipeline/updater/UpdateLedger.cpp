/*
 * Keeps two counters in a small text file, so that a change recorded before a stop still counts as
 * owed at the next start. The constructor loads them, or keeps a reason why they could not be
 * used; after that the values in memory lead, and a write replaces both lines from them. An update
 * is owed while the counters differ or that reason stands. One mutex covers the counters, the
 * reason and the write.
 */
#include "app/pipeline/updater/UpdateLedger.h"

#include <fmt/format.h>

#include <fstream>
#include <sstream>

#include "platform/paths/AtomicFile.h"
#include "shared/files/LeftoverTemporaries.h"
#include "shared/logger/Logger.h"

namespace tessiva::app {
namespace {

std::optional<uint64_t> field(std::istream& in, const std::string& name) {
    std::string line;
    if (!std::getline(in, line) || line.rfind(name + " ", 0) != 0) return std::nullopt;
    const std::string digits = line.substr(name.size() + 1);
    // Nineteen digits stay below 10^19, which fits uint64_t, so stoull cannot throw for range; a
    // sign or a second space fails the digit check.
    if (digits.empty() || digits.size() > 19 || digits.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    return std::stoull(digits);
}

}  // namespace

UpdateLedger::UpdateLedger(std::filesystem::path file) : file_(std::move(file)) {
    // A program killed while it replaced the record left its half-written copy.
    for (const auto& leftover : files::removeLeftoverTemporaries(file_)) {
        LogInfo("[Safari] Removed " + leftover.string() + ", left by a stop while the record of updates was written");
    }
    std::error_code ec;
    if (!std::filesystem::exists(file_, ec)) {
        // Both counters stay 0 here and so look equal; only this reason makes owedReason() report
        // an update.
        unreadable_ = "there is no record of a whole update (" + file_.string() + ")";
        return;
    }
    std::ifstream in(file_, std::ios::binary);
    auto requested = field(in, "requested");
    auto applied = field(in, "applied");
    std::string rest;
    if (!in || !requested || !applied || *applied > *requested || (std::getline(in, rest) && !rest.empty())) {
        unreadable_ = "the record of updates " + file_.string() + " is damaged";
        LogError("[Safari] The record of updates " + file_.string() + " is damaged; an update is owed");
        return;
    }
    requested_ = *requested;
    applied_ = *applied;
}

bool UpdateLedger::noteChange() {
    std::lock_guard guard(mutex_);
    ++requested_;
    return writeLocked();
}

uint64_t UpdateLedger::requested() const {
    std::lock_guard guard(mutex_);
    return requested_;
}

// With 5 recorded when the run began and one change during it, the counters end at 6 and 5, so
// that change stays owed.
void UpdateLedger::noteApplied(uint64_t requestedAtStart) {
    std::lock_guard guard(mutex_);
    // While a reason stands, even 0 against 0 goes on: the file must be written before the reason
    // may go.
    if (requestedAtStart <= applied_ && !unreadable_) return;
    applied_ = requestedAtStart;
    if (writeLocked()) unreadable_.reset();
}

std::optional<std::string> UpdateLedger::owedReason() const {
    std::lock_guard guard(mutex_);
    if (unreadable_) return unreadable_;
    if (requested_ == applied_) return std::nullopt;
    return fmt::format("{} change(s) to the filters reached the filter database but no whole update has applied "
                       "them yet (recorded {}, applied {})",
                       requested_ - applied_, requested_, applied_);
}

// The caller holds mutex_, which is not recursive.
bool UpdateLedger::writeLocked() {
    std::error_code ec;
    std::filesystem::create_directories(file_.parent_path(), ec);
    const auto failed =
        platform::writeFileAtomically(file_, fmt::format("requested {}\napplied {}\n", requested_, applied_));
    if (failed || ec) {
        LogError("[Safari] Cannot write the record of updates " + file_.string() + ": " + (failed ? failed : ec).message());
        return false;
    }
    return true;
}

}  // namespace tessiva::app
