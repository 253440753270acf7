/*
 * Builds the client's error values and recognises the time-out among them. Both factories go
 * through one private constructor, which takes the what() text from the kind, and isLinkTimeout
 * tests a captured exception by rethrowing it.
 */
#include "extension/host/ExtensionSafariApiClientErrorCode.h"

namespace tessiva::extension {

namespace {
std::string describe(ExtensionSafariApiClientErrorCode::Kind kind, const std::optional<std::string>& underlying) {
    if (kind == ExtensionSafariApiClientErrorCode::Kind::linkTimeout) return "Can't connect to main app, timeout reached.";
    return underlying ? *underlying : "Unknown error occurred.";
}
}  // namespace

// The base is initialized before the members, so describe reads `underlying` before it is moved
// into underlying_.
ExtensionSafariApiClientErrorCode::ExtensionSafariApiClientErrorCode(Kind kind, std::optional<std::string> underlying)
    : std::runtime_error(describe(kind, underlying)), kind_(kind), underlying_(std::move(underlying)) {}

ExtensionSafariApiClientErrorCode ExtensionSafariApiClientErrorCode::linkTimeout() {
    return ExtensionSafariApiClientErrorCode(Kind::linkTimeout, std::nullopt);
}

ExtensionSafariApiClientErrorCode ExtensionSafariApiClientErrorCode::other(std::optional<std::string> underlying) {
    return ExtensionSafariApiClientErrorCode(Kind::other, std::move(underlying));
}

// `error` must hold an exception, as std::rethrow_exception requires; one of any other type gives
// false.
bool isLinkTimeout(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const ExtensionSafariApiClientErrorCode& e) {
        return e == ExtensionSafariApiClientErrorCode::linkTimeout();
    } catch (...) {
        return false;
    }
}

}  // namespace tessiva::extension
