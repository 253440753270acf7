#pragma once

#include <cstdint>

#include "shared/errors/SecStatus.h"

namespace tessiva {

using OSStatus = std::int32_t;

// Statuses of the item stores beyond the shared keychain ones.
inline constexpr OSStatus errSecIO = -36;
inline constexpr OSStatus errSecInvalidData = -67673;

}  // namespace tessiva
