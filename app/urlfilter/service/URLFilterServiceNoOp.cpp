/*
 * Ends each call at once: start, the refresh, the protection sync and the intent restore complete
 * without effect, while the calls that would change or read the filter throw unsupportedPlatform.
 */
#include "app/urlfilter/service/URLFilterServiceNoOp.h"

#include "app/urlfilter/service/URLFilterServiceError.h"

namespace tessiva::app {

runtime::Task<void> URLFilterServiceNoOp::refreshInstalledState() { co_return; }
runtime::Task<void> URLFilterServiceNoOp::start() { co_return; }
// The co_return after the throw is never reached, yet it makes the function a coroutine, so the
// exception is raised inside the coroutine body.
runtime::Task<void> URLFilterServiceNoOp::removeConfiguration() { throw URLFilterServiceError::unsupportedPlatform(); co_return; }
runtime::Task<void> URLFilterServiceNoOp::setEnabledByUser(bool) { throw URLFilterServiceError::unsupportedPlatform(); co_return; }
runtime::Task<void> URLFilterServiceNoOp::syncWithProtectionSwitch() { co_return; }
runtime::Task<void> URLFilterServiceNoOp::restoreIntentIfNeeded() { co_return; }
runtime::Task<void> URLFilterServiceNoOp::setProtectionLevel(URLFilterProtectionLevel) {
    throw URLFilterServiceError::unsupportedPlatform();
    co_return;
}
runtime::Task<URLFilterState> URLFilterServiceNoOp::getState() {
    throw URLFilterServiceError::unsupportedPlatform();
    co_return URLFilterState{};
}
runtime::Task<void> URLFilterServiceNoOp::resetCache() { throw URLFilterServiceError::unsupportedPlatform(); co_return; }

}  // namespace tessiva::app
