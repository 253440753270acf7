/*
 * Refills a token count lazily from the time passed since the last refill, with the whole step
 * under one lock, so no timer or thread is needed.
 */
#include "app/webui/host/channels/TokenBucketLimiter.h"

#include <time.h>

#include <algorithm>

namespace tessiva::webui {

TokenBucketLimiter::TokenBucketLimiter(double capacity, double refillPerSecond, Now now)
    : capacity_(capacity), refillPerSecond_(refillPerSecond), now_(std::move(now)), tokens_(capacity),
      lastRefill_(now_()) {}

double TokenBucketLimiter::uptimeSeconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_BOOTTIME, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

TokenBucketLimiter::Decision TokenBucketLimiter::acquire() {
    std::lock_guard guard(lock_);
    const double t = now_();
    const double elapsed = t - lastRefill_;
    // A clock that stands still or goes back adds nothing.
    if (elapsed > 0) {
        // At capacity 60 and rate 6, an empty bucket is full after ten seconds; the cap keeps a
        // longer idle time from allowing a bigger burst.
        tokens_ = std::min(capacity_, tokens_ + elapsed * refillPerSecond_);
        lastRefill_ = t;
    }
    if (tokens_ >= 1) {
        tokens_ -= 1;
        // A granted token ends the run of refusals, so the next refusal is reported again.
        hasLoggedLimit_ = false;
        return Decision::allowed;
    }
    const bool report = !hasLoggedLimit_;
    hasLoggedLimit_ = true;
    return report ? Decision::refusedWithReport : Decision::refusedSilently;
}

}  // namespace tessiva::webui
