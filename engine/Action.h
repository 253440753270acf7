#pragma once

#include <cstdint>

namespace tessiva::engine {

// What an advanced rule does: disabling flags for exception rules, cosmetic flags for
// rules that contribute content to a page.
struct Action {
    std::int64_t rawValue = 0;

    static constexpr std::int64_t disableCSS = 0x001;
    static constexpr std::int64_t disableGenericCSS = 0x002;
    static constexpr std::int64_t disableSpecificCSS = 0x004;
    static constexpr std::int64_t disableScript = 0x008;
    static constexpr std::int64_t cssDisplayNone = 0x010;
    static constexpr std::int64_t cssInject = 0x020;
    static constexpr std::int64_t scriptlet = 0x040;
    static constexpr std::int64_t scriptInject = 0x080;
    static constexpr std::int64_t extendedCSS = 0x100;
    static constexpr std::int64_t network = 0x00F;
    static constexpr std::int64_t cosmetic = 0x1F0;

    constexpr Action() = default;
    constexpr explicit Action(std::int64_t raw) : rawValue(raw) {}

    constexpr bool contains(std::int64_t flags) const { return (rawValue & flags) == flags; }
    constexpr bool intersects(std::int64_t flags) const { return (rawValue & flags) != 0; }
    constexpr bool operator==(const Action&) const = default;
};

}  // namespace tessiva::engine
