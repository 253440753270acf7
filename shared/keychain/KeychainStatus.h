#pragma once

#include <cstdint>
#include <string>

namespace tessiva {

// Status codes of the item stores, with the values callers of the keychain layer
// compare against.
using OSStatus = std::int32_t;

namespace keychain_status {
inline constexpr OSStatus success = 0;
inline constexpr OSStatus unimplemented = -4;
inline constexpr OSStatus io = -36;
inline constexpr OSStatus param = -50;
inline constexpr OSStatus notAvailable = -25291;
inline constexpr OSStatus duplicateItem = -25299;
inline constexpr OSStatus itemNotFound = -25300;
inline constexpr OSStatus interactionNotAllowed = -25308;
inline constexpr OSStatus decode = -26275;
inline constexpr OSStatus invalidData = -67673;
}  // namespace keychain_status

// The message for a status, or its decimal number when it has none.
std::string keychainStatusText(OSStatus status);

}  // namespace tessiva
