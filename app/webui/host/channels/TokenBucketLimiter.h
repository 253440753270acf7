#pragma once

#include <functional>
#include <mutex>

namespace tessiva::webui {

// Lets bursts through up to `capacity`, then `refillPerSecond`; the first refusal of a
// run is reported so the caller logs one line per flood instead of thousands.
class TokenBucketLimiter {
public:
    enum class Decision { allowed, refusedWithReport, refusedSilently };
    using Now = std::function<double()>;

    // `now` in seconds; by default the monotonic uptime clock.
    TokenBucketLimiter(double capacity, double refillPerSecond, Now now = uptimeSeconds);

    Decision acquire();

    static double uptimeSeconds();

private:
    const double capacity_;
    const double refillPerSecond_;
    const Now now_;
    std::mutex lock_;
    double tokens_;
    double lastRefill_;
    bool hasLoggedLimit_ = false;
};

}  // namespace tessiva::webui
