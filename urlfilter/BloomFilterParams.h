#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace tessiva::urlfilter {

// The parameters document of one protection level's Bloom filter. Every key is
// required; keys beyond these are ignored.
struct URLFilterBloomParams {
    double falsePositiveTolerance = 0;
    uint32_t murmurSeed = 0;
    int64_t numberOfBits = 0;
    int64_t numberOfHashes = 0;
    std::string tag;
    std::string url;
    int64_t rulesCount = 0;
    // Whole seconds since 1970-01-01 00:00:00 UTC.
    int64_t timeUpdated = 0;
};

// The document, or the text of why it is not one (not JSON, a missing key, a value of
// the wrong type or out of its range).
std::variant<URLFilterBloomParams, std::string> decodeBloomParams(std::string_view body);

}  // namespace tessiva::urlfilter
