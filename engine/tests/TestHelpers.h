/*
 * Small builders for the engine tests: bytes from readable hex text, and a cosmetic FilterRule
 * made without the parser.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/ByteIO.h"
#include "engine/FilterRule.h"

namespace tessiva::engine::testing {

// "10 00 00 00 | 00 01 2A" into bytes; bars and spaces are ignored.
inline bytes::Buffer hex(const std::string& text) {
    bytes::Buffer out;
    std::string digits;
    for (char c : text)
        if (std::isxdigit(static_cast<unsigned char>(c))) digits.push_back(c);
    // Digits are paired after the filtering, so spacing inside a pair does not matter. A single
    // digit left at the end is dropped, and the zero of a "0x" prefix would count as a digit and
    // shift the pairs.
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return out;
}

inline FilterRule cosmeticRule(std::int64_t action, std::string content, std::vector<std::string> permitted = {},
                               std::vector<std::string> restricted = {}) {
    FilterRule r;
    r.action = Action(action);
    // The same pattern that the conversion gives to cosmetic rules.
    r.urlPattern = "*";
    r.permittedDomains = std::move(permitted);
    r.restrictedDomains = std::move(restricted);
    r.cosmeticContent = std::move(content);
    return r;
}

}  // namespace tessiva::engine::testing
