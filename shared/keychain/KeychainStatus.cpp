/*
 * Turns an item-store status into one English sentence for messages, or into its number when it
 * has no sentence.
 */
#include "shared/keychain/KeychainStatus.h"

namespace tessiva {

std::string keychainStatusText(OSStatus status) {
    namespace s = keychain_status;
    switch (status) {
        case s::success: return "No error.";
        case s::unimplemented: return "Function or operation not implemented.";
        case s::io: return "I/O error.";
        case s::param: return "One or more parameters passed to a function were not valid.";
        case s::notAvailable: return "No keychain is available.";
        case s::duplicateItem: return "The specified item already exists in the keychain.";
        case s::itemNotFound: return "The specified item could not be found in the keychain.";
        case s::interactionNotAllowed: return "User interaction is not allowed.";
        // KeyChainTests.cpp matches this sentence word for word in a log line, so changing it
        // breaks a test.
        case s::decode: return "Unable to decode the provided data.";
        case s::invalidData: return "The data is not valid.";
        // Gives the signed decimal digits, so the text is never empty.
        default: return std::to_string(status);
    }
}

}  // namespace tessiva
