#pragma once

#include <exception>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tessiva::app {

enum class NSExceptionDomain { safariServices };

std::string rawValue(NSExceptionDomain domain);  // "ExceptionDomainSafariServices"
std::optional<NSExceptionDomain> exceptionDomainFromRawValue(const std::string& raw);

// An error value as the user interface and the logs see it.
struct DomainError {
    std::string domain;
    long code = 0;
    std::map<std::string, std::string> userInfo;
    std::string localizedDescription() const;
};

// An exception caught from a platform call that reports failure by raising one.
struct CapturedException {
    std::string name;
    std::optional<std::string> reason;
    std::map<std::string, std::string> userInfo;
    std::vector<std::string> callStackSymbols;

    // From a C++ exception: its dynamic type as the name and what() as the reason.
    static CapturedException from(std::exception_ptr error);

    std::string detailedDescription() const;
    DomainError asError() const;
};

// Runs `call`, returning the exception it raised, if any.
template <class Call>
std::optional<CapturedException> captureException(Call&& call) {
    try {
        call();
        return std::nullopt;
    } catch (...) {
        return CapturedException::from(std::current_exception());
    }
}

// Readable names of the login-item service status.
std::string loginItemStatusDescription(int status);

}  // namespace tessiva::app
