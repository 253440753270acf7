#pragma once

#include <cstdint>

namespace tessiva::flm::library {

// The ids this library gives a fixed meaning; handed out by flm_get_constants.
inline constexpr int32_t kUserRulesFilterId = -1;
inline constexpr int32_t kCustomGroupId = 0;
inline constexpr int32_t kSpecialGroupId = -1;
inline constexpr int32_t kSmallestFilterId = -1;

// Custom filters are numbered from here up, above every catalogue id.
inline constexpr int32_t kFirstCustomFilterId = 1'000'000;

}  // namespace tessiva::flm::library
