/*
 * Keeps at most one search going per digest. The map entry is the claim: take makes it, the Turn's
 * destructor has it erased, and release then wakes the waiters of every digest, each of which
 * rechecks its own.
 */
#include "platform/contentblocker/SameRulesSearches.h"

namespace tessiva::platform {

SameRulesSearches::Turn SameRulesSearches::take(const std::string& digest, const std::string& identifier,
                                                const std::function<void()>& beforeWaiting,
                                                const std::function<void()>& afterWaiting) {
    std::unique_lock lock(mutex_);
    const auto found = searching_.find(digest);
    if (found == searching_.end()) {
        searching_.emplace(digest, identifier);
        return Turn(*this, digest, std::nullopt);
    }
    // Copied before unlocking, since the entry may be erased or claimed by another waiter
    // meanwhile; it names the blocker found at the call.
    std::optional<std::string> searchedBy = found->second;
    lock.unlock();
    beforeWaiting();
    lock.lock();
    ended_.wait(lock, [&] { return !searching_.count(digest); });
    // Taken at once: of several waiters, each has its turn after the one before.
    searching_.emplace(digest, identifier);
    lock.unlock();
    afterWaiting();
    return Turn(*this, digest, std::move(searchedBy));
}

void SameRulesSearches::release(const std::string& digest) {
    {
        std::lock_guard guard(mutex_);
        searching_.erase(digest);
    }
    ended_.notify_all();
}

}  // namespace tessiva::platform
