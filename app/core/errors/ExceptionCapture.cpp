/*
 * Turns caught exceptions into plain values that can be logged or passed on as errors. from()
 * rethrows the exception to learn its type and message; detailedDescription() then renders the
 * captured value as text, and asError() reduces it to a domain, a code and two userInfo entries.
 * The remaining functions map domain names and login item statuses to text.
 */
#include "app/core/errors/ExceptionCapture.h"

#include <typeinfo>

#include "app/core/async/RestartableService.h"

namespace tessiva::app {

std::string rawValue(NSExceptionDomain) { return "ExceptionDomainSafariServices"; }

std::optional<NSExceptionDomain> exceptionDomainFromRawValue(const std::string& raw) {
    if (raw == "ExceptionDomainSafariServices") return NSExceptionDomain::safariServices;
    return std::nullopt;
}

std::string DomainError::localizedDescription() const {
    auto it = userInfo.find("NSLocalizedDescription");
    return it == userInfo.end() ? std::string() : it->second;
}

// The pointer must not be null, as rethrowing a null one is undefined. userInfo and the call stack
// stay empty, and anything not derived from std::exception has no reason either.
CapturedException CapturedException::from(std::exception_ptr error) {
    CapturedException captured;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        captured.name = dynamicTypeName(typeid(e));
        captured.reason = e.what();
    } catch (...) {
        captured.name = "unknown exception";
    }
    return captured;
}

std::string CapturedException::detailedDescription() const {
    std::string text = "NSException:\n- name: " + name;
    text += "\n- reason: " + reason.value_or("nil");
    text += "\n- userInfo: [";
    bool first = true;
    for (const auto& [key, value] : userInfo) {
        text += (first ? "" : ", ") + key + ": " + value;
        first = false;
    }
    text += "]\n- callStack:\n";
    for (size_t i = 0; i < callStackSymbols.size(); ++i) {
        if (i) text += "\n";
        text += callStackSymbols[i];
    }
    return text;
}

// "Unknown reason" replaces only an absent reason; an empty one is kept. The exception's own
// userInfo and call stack are not carried over.
DomainError CapturedException::asError() const {
    return DomainError{rawValue(NSExceptionDomain::safariServices),
                       1,
                       {{"NSLocalizedDescription", reason.value_or("Unknown reason")}, {"NSExceptionName", name}}};
}

std::string loginItemStatusDescription(int status) {
    switch (status) {
        case 0: return "notRegistered";
        case 1: return "enabled";
        case 2: return "requiresApproval";
        case 3: return "notFound";
        default: return "unknown(" + std::to_string(status) + ")";
    }
}

}  // namespace tessiva::app
