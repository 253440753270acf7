/*
 * Pairs a std::mutex with the id of its owning thread, so that misuse aborts with a message on
 * stderr. Relaxed ordering is enough for the owner, since a thread only has to recognise its own
 * id.
 */
#include "shared/locks/UnfairLock.h"

#include <cstdio>
#include <cstdlib>

namespace tessiva {
namespace {
[[noreturn]] void misuse(const char* what) {
    std::fprintf(stderr, "UnfairLock: %s\n", what);
    std::abort();
}
}  // namespace

void UnfairLock::lock() {
    // A plain mutex would deadlock silently on relocking; stop loudly instead.
    if (isHeldByCurrentThread()) misuse("locked again by the thread that holds it");
    mutex_.lock();
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

bool UnfairLock::try_lock() {
    if (isHeldByCurrentThread()) misuse("locked again by the thread that holds it");
    if (!mutex_.try_lock()) return false;
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    return true;
}

void UnfairLock::unlock() {
    if (!isHeldByCurrentThread()) misuse("unlocked by a thread that does not hold it");
    // Cleared before the release; afterwards it could wipe the id of the next holder.
    owner_.store(std::thread::id{}, std::memory_order_relaxed);
    mutex_.unlock();
}

}  // namespace tessiva
