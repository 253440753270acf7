#pragma once

#include <cstddef>
#include <string>

namespace tessiva::testing {

// `piece` written `times` times in a row: long inputs without a long literal.
inline std::string repeated(const std::string& piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

}  // namespace tessiva::testing
