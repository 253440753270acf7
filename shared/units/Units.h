#pragma once

#include <concepts>
#include <cstdlib>

// Sizes and durations written the way a reader says them: units::mBytes(50) is 50
// megabytes in bytes, units::days(2) two days in seconds. Sizes use the base 1024.
// The result has the type of the count; an integer product that overflows stops the
// process (and fails to compile in a constant expression).
namespace tessiva::units {

template <class T>
concept UnitCount = std::signed_integral<T> || std::floating_point<T>;

namespace detail {
[[noreturn]] inline void overflow() { std::abort(); }

template <UnitCount T>
constexpr T times(T value, T factor) {
    if constexpr (std::floating_point<T>) {
        return value * factor;
    } else {
        T product{};
        if (__builtin_mul_overflow(value, factor, &product)) overflow();
        return product;
    }
}
}  // namespace detail

// Factors are applied one at a time, in the count's own type.
template <UnitCount T> constexpr T kBytes(T x) { return detail::times(x, T(1024)); }
template <UnitCount T> constexpr T mBytes(T x) { return detail::times(kBytes(x), T(1024)); }
template <UnitCount T> constexpr T gBytes(T x) { return detail::times(mBytes(x), T(1024)); }
template <UnitCount T> constexpr T kByte(T x) { return kBytes(x); }
template <UnitCount T> constexpr T mByte(T x) { return mBytes(x); }
template <UnitCount T> constexpr T gByte(T x) { return gBytes(x); }

template <UnitCount T> constexpr T seconds(T x) { return x; }
template <UnitCount T> constexpr T minutes(T x) { return detail::times(x, T(60)); }
template <UnitCount T> constexpr T hours(T x) { return detail::times(x, T(3600)); }
template <UnitCount T> constexpr T days(T x) { return detail::times(detail::times(x, T(24)), T(3600)); }
template <UnitCount T> constexpr T second(T x) { return seconds(x); }
template <UnitCount T> constexpr T minute(T x) { return minutes(x); }
template <UnitCount T> constexpr T hour(T x) { return hours(x); }
template <UnitCount T> constexpr T day(T x) { return days(x); }

}  // namespace tessiva::units
