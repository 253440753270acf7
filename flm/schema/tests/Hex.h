/*
 * Turns hex text into raw bytes and back, so that expected bytes can be written and compared as
 * text. normalizedHex goes through both directions, which makes "0a01" and "0A 01" the same.
 */
#pragma once

#include <cctype>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tessiva::flm {

// "0A 01 78" <-> bytes, for wire tables in tests.
inline std::string fromHex(std::string_view hex) {
    std::string out;
    // The first digit of a pair waits here; -1 means none does. "1A" gives 1 * 16 + 10 = 26.
    int high = -1;
    for (char c : hex) {
        if (std::isspace(static_cast<unsigned char>(c))) continue;
        const int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::toupper(c) - 'A' + 10;
        if (v < 0 || v > 15) throw std::invalid_argument("bad hex");
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<char>(high * 16 + v));
            high = -1;
        }
    }
    if (high >= 0) throw std::invalid_argument("odd hex");
    return out;
}

inline std::string toHex(std::string_view bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    // Unsigned, so b >> 4 stays within 0 to 15 for bytes from 80 up.
    for (unsigned char b : bytes) {
        if (!out.empty()) out.push_back(' ');
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

inline std::string normalizedHex(std::string_view hex) { return toHex(fromHex(hex)); }

}  // namespace tessiva::flm
