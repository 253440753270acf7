/*
 * Builds the service's error values and sorts caught failures for the code that decides on
 * retries. A service error wraps the failure beneath it and fixes its message when it is
 * constructed. The sorting functions take an exception pointer, rethrow it and catch by type, so a
 * null pointer must be answered before the rethrow. Their answers tell the enabling and
 * level-change code whether to retry, to stop quietly or to pass the failure on.
 */
#include "app/urlfilter/service/URLFilterServiceError.h"

#include <asio/error.hpp>
#include <asio/system_error.hpp>
#include <fmt/format.h>

#include "shared/errors/Error.h"

namespace tessiva::app {

namespace {

std::string textOf(URLFilterServiceError::Kind kind, const std::exception_ptr& underlying) {
    using Kind = URLFilterServiceError::Kind;
    // There is no default case, so compilers can warn when a new kind has no text; the return
    // after the switch serves values outside the enumeration.
    switch (kind) {
        case Kind::saveFailed: return "URLFilter configuration save failed: " + describeError(underlying);
        case Kind::loadFailed: return "URLFilter configuration load failed: " + describeError(underlying);
        case Kind::removeFailed: return "URLFilter configuration removal failed: " + describeError(underlying);
        case Kind::setEnabledFailed: return "URLFilter runtime apply/refresh failed: " + describeError(underlying);
        case Kind::resetCacheFailed: return "URLFilter prefilter cache reset failed: " + describeError(underlying);
        case Kind::unsupportedPlatform: return "URLFilter is unsupported on this macOS version";
        case Kind::configurationMissing: return "URLFilter configuration is missing in System Settings";
        case Kind::superseded: return "URLFilter transition was superseded by a newer one";
    }
    return "URLFilter error";
}

// Looks one level deep: only a manager error held directly gives a code, and a nested service
// error gives none.
std::optional<URLFilterError> managerCode(const std::exception_ptr& error) {
    if (!error) return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const platform::URLFilterManagerError& managerError) {
        return urlFilterError(managerError);
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

// The text is made from the members, since the parameter has been moved from by then. This needs
// kind_ and underlying_ to be declared before text_, as members are initialised in declaration
// order.
URLFilterServiceError::URLFilterServiceError(Kind kind, std::exception_ptr underlying)
    : kind_(kind), underlying_(std::move(underlying)), text_(textOf(kind_, underlying_)) {}

URLFilterIntentWriteError::URLFilterIntentWriteError(int status)
    : std::runtime_error(fmt::format("URLFilter intent could not be stored: keychain status {}", status)),
      status_(status) {}

URLFilterLevelWriteError::URLFilterLevelWriteError(int status)
    : std::runtime_error(fmt::format("URLFilter protection level could not be stored: keychain status {}", status)),
      status_(status) {}

// Finds the filter error in a bare manager error or beneath a failed save or apply. Other kinds,
// such as loadFailed, give none even if they wrap a manager error, and setEnabled therefore
// retries them.
std::optional<URLFilterError> urlFilterErrorOfFailure(const std::exception_ptr& failure) {
    if (!failure) return std::nullopt;
    try {
        std::rethrow_exception(failure);
    } catch (const platform::URLFilterManagerError& managerError) {
        return urlFilterError(managerError);
    } catch (const URLFilterServiceError& serviceError) {
        if (serviceError.kind() == URLFilterServiceError::Kind::saveFailed ||
            serviceError.kind() == URLFilterServiceError::Kind::setEnabledFailed)
            return managerCode(serviceError.underlying());
        return std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
}

bool isServiceError(const std::exception_ptr& failure, URLFilterServiceError::Kind kind) {
    if (!failure) return false;
    try {
        std::rethrow_exception(failure);
    } catch (const URLFilterServiceError& serviceError) {
        return serviceError.kind() == kind;
    } catch (...) {
        return false;
    }
}

// Goes by the error code and not by the origin, so an aborted asio operation counts as well as
// throwCancellation.
bool isCancellation(const std::exception_ptr& failure) {
    if (!failure) return false;
    try {
        std::rethrow_exception(failure);
    } catch (const std::system_error& error) {
        return error.code() == asio::error::operation_aborted;
    } catch (...) {
        return false;
    }
}

// The code thrown here must stay the one isCancellation compares with; otherwise a cancelled level
// change would be scheduled for a retry.
void throwCancellation() { throw asio::system_error(asio::error::operation_aborted); }

}  // namespace tessiva::app
