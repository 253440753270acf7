/*
 * Turns a JSON document into the parameters struct, or into a text that says what is wrong with
 * it. The helpers each fetch one key, check its type and throw DecodeError; decodeBloomParams
 * catches it and returns its text, so the first bad key in reading order is the one reported.
 */
#include "urlfilter/BloomFilterParams.h"

#include <limits>

#include <nlohmann/json.hpp>

namespace tessiva::urlfilter {

namespace {

struct DecodeError {
    std::string text;
};

const nlohmann::json& member(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) throw DecodeError{std::string("key \"") + key + "\" is missing"};
    return *it;
}

// `expected` completes the sentence: "in range" gives "murmurSeed" is not in range.
DecodeError wrongType(const char* key, const char* expected) {
    return DecodeError{std::string("\"") + key + "\" is not " + expected};
}

int64_t integer(const nlohmann::json& object, const char* key, int64_t lowest = std::numeric_limits<int64_t>::min(),
                int64_t highest = std::numeric_limits<int64_t>::max()) {
    const auto& value = member(object, key);
    if (!value.is_number_integer()) throw wrongType(key, "an integer");
    // Checked before the conversion to signed, where 18446744073709551615 would turn into -1 and
    // pass as a valid number. `highest` must not be negative, as it is cast to unsigned here.
    if (value.is_number_unsigned() && value.get<uint64_t>() > static_cast<uint64_t>(highest)) {
        throw wrongType(key, "in range");
    }
    const auto number = value.get<int64_t>();
    if (number < lowest || number > highest) throw wrongType(key, "in range");
    return number;
}

std::string text(const nlohmann::json& object, const char* key) {
    const auto& value = member(object, key);
    if (!value.is_string()) throw wrongType(key, "a string");
    return value.get<std::string>();
}

}  // namespace

std::variant<URLFilterBloomParams, std::string> decodeBloomParams(std::string_view body) {
    // The last argument turns parse exceptions off; bad JSON comes back as a discarded value
    // instead.
    const auto json = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
    if (json.is_discarded()) return std::string("the data is not valid JSON");
    if (!json.is_object()) return std::string("the data is not a JSON object");
    try {
        URLFilterBloomParams params;
        const auto& tolerance = member(json, "falsePositiveTolerance");
        // Whole numbers are accepted too, so a tolerance written as 0 or 1 is valid.
        if (!tolerance.is_number()) throw wrongType("falsePositiveTolerance", "a number");
        params.falsePositiveTolerance = tolerance.get<double>();
        // The bounds make the cast lossless: 4294967296 is refused instead of wrapping to 0.
        params.murmurSeed = static_cast<uint32_t>(integer(json, "murmurSeed", 0, std::numeric_limits<uint32_t>::max()));
        params.numberOfBits = integer(json, "numberOfBits");
        params.numberOfHashes = integer(json, "numberOfHashes");
        params.tag = text(json, "tag");
        params.url = text(json, "url");
        params.rulesCount = integer(json, "rulesCount");
        params.timeUpdated = integer(json, "timeUpdated");
        return params;
    } catch (const DecodeError& error) {
        return error.text;
    }
}

}  // namespace tessiva::urlfilter
