#pragma once

#include <cstdint>
#include <string>

namespace tessiva {

// Status numbers of the keychain layer, with the values the product's callers know.
inline constexpr int32_t errSecSuccess = 0;
inline constexpr int32_t errSecUnimplemented = -4;
inline constexpr int32_t errSecParam = -50;
inline constexpr int32_t errSecAllocate = -108;
inline constexpr int32_t errSecNotAvailable = -25291;
inline constexpr int32_t errSecAuthFailed = -25293;
inline constexpr int32_t errSecDuplicateItem = -25299;
inline constexpr int32_t errSecItemNotFound = -25300;
inline constexpr int32_t errSecInteractionNotAllowed = -25308;
inline constexpr int32_t errSecDecode = -26275;

// True exactly for 0.
constexpr bool isSuccess(int32_t status) { return status == 0; }

// The message for a keychain status; the number in decimal when there is none.
std::string secErrorString(int32_t status);

}  // namespace tessiva
