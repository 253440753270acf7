#pragma once

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/urlfilter/levels/URLFilterError.h"

namespace tessiva::app {

// The URL-filter service's own failures; the first five carry the underlying error.
class URLFilterServiceError : public std::exception {
public:
    enum class Kind {
        saveFailed,
        loadFailed,
        removeFailed,
        setEnabledFailed,
        resetCacheFailed,
        unsupportedPlatform,
        configurationMissing,
        superseded,
    };

    static URLFilterServiceError saveFailed(std::exception_ptr underlying) { return {Kind::saveFailed, underlying}; }
    static URLFilterServiceError loadFailed(std::exception_ptr underlying) { return {Kind::loadFailed, underlying}; }
    static URLFilterServiceError removeFailed(std::exception_ptr underlying) { return {Kind::removeFailed, underlying}; }
    static URLFilterServiceError setEnabledFailed(std::exception_ptr underlying) {
        return {Kind::setEnabledFailed, underlying};
    }
    static URLFilterServiceError resetCacheFailed(std::exception_ptr underlying) {
        return {Kind::resetCacheFailed, underlying};
    }
    static URLFilterServiceError unsupportedPlatform() { return {Kind::unsupportedPlatform, nullptr}; }
    static URLFilterServiceError configurationMissing() { return {Kind::configurationMissing, nullptr}; }
    static URLFilterServiceError superseded() { return {Kind::superseded, nullptr}; }

    Kind kind() const { return kind_; }
    const std::exception_ptr& underlying() const { return underlying_; }
    const char* what() const noexcept override { return text_.c_str(); }

private:
    URLFilterServiceError(Kind kind, std::exception_ptr underlying);

    Kind kind_;
    std::exception_ptr underlying_;
    std::string text_;
};

// The user's intent could not be stored in the shared keychain.
class URLFilterIntentWriteError : public std::runtime_error {
public:
    explicit URLFilterIntentWriteError(int status);
    int status() const { return status_; }

private:
    int status_;
};

// The chosen protection level could not be stored in the shared keychain.
class URLFilterLevelWriteError : public std::runtime_error {
public:
    explicit URLFilterLevelWriteError(int status);
    int status() const { return status_; }

private:
    int status_;
};

// The system manager's code carried by a failure: a manager error, or a save or
// runtime failure wrapping one; none for anything else.
std::optional<URLFilterError> urlFilterErrorOfFailure(const std::exception_ptr& failure);

bool isServiceError(const std::exception_ptr& failure, URLFilterServiceError::Kind kind);
// The runtime's cancellation of the calling task.
bool isCancellation(const std::exception_ptr& failure);
[[noreturn]] void throwCancellation();

}  // namespace tessiva::app
