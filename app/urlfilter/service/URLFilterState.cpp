/*
 * Translates the platform manager's status into the app's own enum, and renders that enum and the
 * whole state as text. The description goes through the status names, so a platform status that
 * was not recognised is printed there as unknown.
 */
#include "app/urlfilter/service/URLFilterState.h"

#include <fmt/format.h>

namespace tessiva::app {

URLFilterRawStatus urlFilterRawStatus(platform::URLFilterManagerStatus status) {
    switch (status) {
        case platform::URLFilterManagerStatus::invalid: return URLFilterRawStatus::invalid;
        case platform::URLFilterManagerStatus::stopped: return URLFilterRawStatus::stopped;
        case platform::URLFilterManagerStatus::starting: return URLFilterRawStatus::starting;
        case platform::URLFilterManagerStatus::running: return URLFilterRawStatus::running;
        case platform::URLFilterManagerStatus::stopping: return URLFilterRawStatus::stopping;
    }
    // Reached by a value outside the listed enumerators. The switch has no default case, so a
    // compiler that warns about unhandled enumerators can point here when the platform gains one.
    return URLFilterRawStatus::unknown;
}

std::string_view name(URLFilterRawStatus status) {
    switch (status) {
        case URLFilterRawStatus::invalid: return "invalid";
        case URLFilterRawStatus::stopped: return "stopped";
        case URLFilterRawStatus::starting: return "starting";
        case URLFilterRawStatus::running: return "running";
        case URLFilterRawStatus::stopping: return "stopping";
        case URLFilterRawStatus::unknown: return "unknown";
    }
    return "unknown";
}

std::string URLFilterState::description() const {
    // An absent URL is printed as nil, which keeps it distinct from one that is present but empty.
    return fmt::format("URLFilterState(enabled: {}, status: {}, serverURL: {}, issuerURL: {}, lastDisconnectError: {})",
                       enabled, name(status), serverURL.value_or("nil"), issuerURL.value_or("nil"),
                       name(lastDisconnectError));
}

}  // namespace tessiva::app
