/*
 * Holds a set of blockers in one byte and offers the usual set operations on it, all usable at
 * compile time. The operations work on the bits alone: the reading of the empty set as every
 * blocker is left to callers, who have to test isEmpty() before asking contains().
 */
#pragma once

#include <cstdint>
#include <initializer_list>

#include "converter/ContentBlockerType.h"

namespace tessiva::converter {

// A set of content blockers, one bit per blocker (bit k is the blocker of raw value
// k). The empty set, `all`, is read as every blocker.
class Affinity {
public:
    constexpr Affinity() = default;
    constexpr explicit Affinity(std::uint8_t rawValue) : raw_(rawValue) {}
    constexpr Affinity(std::initializer_list<Affinity> members) {
        for (Affinity m : members) raw_ |= m.raw_;
    }

    // Same value as a default-constructed set. It has no bits, so a union with it gives the other
    // operand unchanged.
    static constexpr Affinity all() { return Affinity(0); }
    static constexpr Affinity general() { return Affinity(1); }
    static constexpr Affinity privacy() { return Affinity(2); }
    static constexpr Affinity socialWidgetsAndAnnoyances() { return Affinity(4); }
    static constexpr Affinity other() { return Affinity(8); }
    static constexpr Affinity custom() { return Affinity(16); }
    static constexpr Affinity security() { return Affinity(32); }
    // Raw value 2 gives 1 << 2 = 4. A raw value has to stay below 8, or its bit is lost in the
    // cast to one byte.
    static constexpr Affinity of(ContentBlockerType type) {
        return Affinity(static_cast<std::uint8_t>(1u << ContentBlockerTypes::rawValue(type)));
    }

    constexpr std::uint8_t rawValue() const { return raw_; }
    constexpr bool isEmpty() const { return raw_ == 0; }
    // Asks for all bits of `member`, so an empty `member` is contained in every set, while all()
    // contains no single blocker: 0 & 2 is not 2.
    constexpr bool contains(Affinity member) const { return (raw_ & member.raw_) == member.raw_; }
    constexpr bool contains(ContentBlockerType type) const { return contains(of(type)); }

    constexpr Affinity unionWith(Affinity o) const { return Affinity(static_cast<std::uint8_t>(raw_ | o.raw_)); }
    constexpr Affinity intersection(Affinity o) const { return Affinity(static_cast<std::uint8_t>(raw_ & o.raw_)); }
    constexpr Affinity symmetricDifference(Affinity o) const {
        return Affinity(static_cast<std::uint8_t>(raw_ ^ o.raw_));
    }
    // `~` works on a widened int and sets its high bits; the mask and the cast bring the result
    // back to one byte. 7 without 2 is 5.
    constexpr Affinity subtracting(Affinity o) const { return Affinity(static_cast<std::uint8_t>(raw_ & ~o.raw_)); }
    constexpr void insert(Affinity o) { raw_ = static_cast<std::uint8_t>(raw_ | o.raw_); }
    // Taking out the last member leaves 0, which is the value of all().
    constexpr void remove(Affinity o) { raw_ = static_cast<std::uint8_t>(raw_ & ~o.raw_); }
    constexpr bool isSubset(Affinity o) const { return (raw_ & o.raw_) == raw_; }
    constexpr bool isSuperset(Affinity o) const { return o.isSubset(*this); }
    constexpr bool isDisjoint(Affinity o) const { return (raw_ & o.raw_) == 0; }

    constexpr bool operator==(const Affinity&) const = default;

private:
    std::uint8_t raw_ = 0;
};

}  // namespace tessiva::converter
