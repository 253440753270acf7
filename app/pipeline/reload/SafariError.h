#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include "app/core/errors/ExceptionCapture.h"

namespace tessiva::app {

inline constexpr const char* kSFErrorDomain = "SFErrorDomain";

// A failed content-blocker call, as the host reported it.
class ContentBlockerCallError : public std::runtime_error {
public:
    explicit ContentBlockerCallError(DomainError error)
        : std::runtime_error(error.localizedDescription()), error_(std::move(error)) {}
    const DomainError& error() const { return error_; }

private:
    DomainError error_;
};

// The application's reading of a content-blocker error.
struct SafariError {
    enum class Kind { noExtensionFound, noAttachmentFound, loadingInterrupted, unknown };
    Kind kind = Kind::unknown;
    DomainError error;  // kept for `unknown`

    static SafariError from(const DomainError& error);
    // "noExtensionFound", or "unknown(<the error's text>)".
    std::string description() const;
};

}  // namespace tessiva::app
