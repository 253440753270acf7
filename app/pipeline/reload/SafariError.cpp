/*
 * Maps a domain-and-code error to one of a few kinds and turns it into log text; another domain or
 * an unlisted code becomes `unknown`, whose text keeps the domain, code and message.
 */
#include "app/pipeline/reload/SafariError.h"

namespace tessiva::app {

SafariError SafariError::from(const DomainError& error) {
    if (error.domain == kSFErrorDomain) {
        switch (error.code) {
            case 1: return {Kind::noExtensionFound, error};
            case 2: return {Kind::noAttachmentFound, error};
            case 3: return {Kind::loadingInterrupted, error};
            default: break;
        }
    }
    return {Kind::unknown, error};
}

std::string SafariError::description() const {
    switch (kind) {
        case Kind::noExtensionFound: return "noExtensionFound";
        case Kind::noAttachmentFound: return "noAttachmentFound";
        case Kind::loadingInterrupted: return "loadingInterrupted";
        case Kind::unknown: break;
    }
    // Domain "Other", code 1 and message "boom" give "unknown(Other 1: boom)".
    return "unknown(" + error.domain + " " + std::to_string(error.code) + ": " + error.localizedDescription() + ")";
}

}  // namespace tessiva::app
