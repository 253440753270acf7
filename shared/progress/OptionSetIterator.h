#pragma once

#include <concepts>
#include <optional>
#include <type_traits>

namespace tessiva {

// Lists the members of a flag set one flag at a time, lowest bit first. `Set` is an
// integer or an enumeration over one; bits that name no declared flag are listed too.
template <class Set>
class OptionSetIterator {
    using Raw = std::conditional_t<std::is_enum_v<Set>, std::underlying_type<Set>, std::type_identity<Set>>::type;
    using Bits = std::make_unsigned_t<Raw>;

public:
    explicit OptionSetIterator(Set element) : value_(element) {}

    // The next member as a set of exactly one flag, or nothing once all are listed.
    std::optional<Set> next() {
        if (!remainingBits_) remainingBits_ = static_cast<Bits>(static_cast<Raw>(value_));
        while (*remainingBits_ != 0) {
            const Bits mask = bitMask_;
            bitMask_ = static_cast<Bits>(bitMask_ << 1);  // becomes 0 past the highest bit
            if (*remainingBits_ & mask) {
                *remainingBits_ = static_cast<Bits>(*remainingBits_ & ~mask);
                return static_cast<Set>(static_cast<Raw>(mask));
            }
        }
        return std::nullopt;
    }

private:
    Set value_;
    std::optional<Bits> remainingBits_;
    Bits bitMask_ = 1;
};

}  // namespace tessiva
