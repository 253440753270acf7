#pragma once

#include <cstdint>
#include <optional>

namespace tessiva::app {

// The appearance the user chose; stored as its raw value.
enum class Theme : int32_t { system = 0, light = 1, dark = 2 };

// 0-2 give their case; anything else none.
inline std::optional<Theme> themeFromRaw(int64_t raw) {
    if (raw < 0 || raw > 2) return std::nullopt;
    return static_cast<Theme>(raw);
}

}  // namespace tessiva::app
