#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/urlfiltermanager/URLFilterManager.h"

namespace tessiva::app {

// The manager's error codes as the service keeps, compares and logs them (the last
// disconnect error); a code this program does not know becomes unknown.
using URLFilterError = platform::URLFilterManagerErrorCode;

// The case name.
std::string_view name(URLFilterError error);
// "none" for no error.
std::string_view name(const std::optional<URLFilterError>& error);

// The manager's error as this program's code: same name, a code this program does
// not know as unknown; no error stays none.
URLFilterError urlFilterError(const platform::URLFilterManagerError& managerError);
std::optional<URLFilterError> urlFilterError(const std::optional<platform::URLFilterManagerError>& managerError);

// A point in time with fractional seconds.
using URLFilterDate = std::chrono::time_point<std::chrono::system_clock, std::chrono::duration<double>>;

// What the user interface shows of the selected level's filter.
struct URLFilterInfo {
    std::optional<int64_t> rulesCount;
    std::optional<URLFilterDate> lastUpdate;

    static const URLFilterInfo& empty();
    friend bool operator==(const URLFilterInfo&, const URLFilterInfo&) = default;
};

}  // namespace tessiva::app
