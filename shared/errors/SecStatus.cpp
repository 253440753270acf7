/*
 * Turns a keychain status number into a sentence for messages, with one switch over the constants
 * of the header and no state of its own.
 */
#include "shared/errors/SecStatus.h"

namespace tessiva {

std::string secErrorString(int32_t status) {
    switch (status) {
        case errSecSuccess: return "No error.";
        case errSecUnimplemented: return "Function or operation not implemented.";
        case errSecParam: return "One or more parameters passed to a function were not valid.";
        case errSecAllocate: return "Failed to allocate memory.";
        case errSecNotAvailable: return "No keychain is available.";
        case errSecAuthFailed: return "The user name or passphrase you entered is not correct.";
        case errSecDuplicateItem: return "The specified item already exists in the keychain.";
        case errSecItemNotFound: return "The specified item could not be found in the keychain.";
        case errSecInteractionNotAllowed: return "User interaction is not allowed.";
        case errSecDecode: return "Unable to decode the provided data.";
        // An unlisted status stays recognisable by its number: -12345 gives "-12345", without the
        // full stop that ends the sentences above.
        default: return std::to_string(status);
    }
}

}  // namespace tessiva
