/*
 * Turns preference dictionaries into JSON text and back without mixing up the kinds. A value
 * becomes an object with a single member whose key names the kind, so 1 is stored as {"int": 1} or
 * {"double": 1.0}. encodeValue and encodeDictionary call each other for nested content, and
 * decodeValue and decodeDictionary mirror them. The outer object carries a format and a version,
 * which decodePreferences checks before it looks at the values. Decoding repairs nothing: the
 * first bad piece throws, and no partial dictionary comes out.
 */
#include "platform/preferences/PreferenceValue.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace tessiva::platform {

using nlohmann::json;

bool operator==(const PreferenceValue& a, const PreferenceValue& b) {
    // Different kinds are unequal, so integer 1 differs from double 1.0. Past this line both sides
    // hold the same kind, which is why b's pointer is used unchecked below.
    if (a.storage_.index() != b.storage_.index()) return false;
    if (auto x = a.get<double>()) {
        const double y = *b.get<double>();
        // The bit comparison makes a NaN equal to one with the same bits; the value comparison
        // makes 0.0 equal to -0.0, whose bits differ.
        return std::memcmp(x, &y, sizeof y) == 0 || *x == y;
    }
    return a.storage_ == b.storage_;
}

namespace {

constexpr const char* kFormat = "tessiva-preferences";
constexpr int kVersion = 1;

// Writes two digits per byte, high half first: 0xAF splits into 10 and 15 and gives "af".
std::string hex(const PreferenceData& data) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(data.size() * 2);
    for (uint8_t b : data) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

// Accepts just the digits hex writes, so an upper-case letter throws.
int nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    throw std::invalid_argument("bad hex digit in stored data");
}

PreferenceData unhex(const std::string& text) {
    if (text.size() % 2) throw std::invalid_argument("odd hex length in stored data");
    PreferenceData out(text.size() / 2);
    // For "af" and i = 0 this is 10 << 4 | 15 = 175.
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(nibble(text[2 * i]) << 4 | nibble(text[2 * i + 1]));
    return out;
}

// JSON has no NaN or infinities; those travel as text.
json encodeDouble(double d) {
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
    return d;
}

double decodeDouble(const json& j) {
    // Whole numbers pass too, so a stored 3 reads as 3.0.
    if (j.is_number()) return j.get<double>();
    if (j.is_string()) {
        const auto& s = j.get_ref<const std::string&>();
        if (s == "nan") return std::nan("");
        if (s == "inf") return HUGE_VAL;
        if (s == "-inf") return -HUGE_VAL;
    }
    throw std::invalid_argument("bad stored double");
}

json encodeValue(const PreferenceValue& value);

json encodeDictionary(const PreferenceDictionary& dict) {
    json out = json::object();
    for (const auto& [key, value] : dict) out[key] = encodeValue(value);
    return out;
}

json encodeValue(const PreferenceValue& value) {
    return std::visit(
        [](const auto& v) -> json {
            using T = std::decay_t<decltype(v)>;
            // nlohmann json reads a braced list of pairs that start with a string as an object, so
            // the double braces give one tagged member and not an array.
            if constexpr (std::is_same_v<T, bool>) return {{"bool", v}};
            else if constexpr (std::is_same_v<T, int64_t>) return {{"int", v}};
            else if constexpr (std::is_same_v<T, double>) return {{"double", encodeDouble(v)}};
            else if constexpr (std::is_same_v<T, std::string>) return {{"string", v}};
            else if constexpr (std::is_same_v<T, PreferenceData>) return {{"data", hex(v)}};
            else if constexpr (std::is_same_v<T, PreferenceDate>) return {{"date", encodeDouble(v.unixSeconds)}};
            else if constexpr (std::is_same_v<T, PreferenceArray>) {
                json arr = json::array();
                for (const auto& e : v) arr.push_back(encodeValue(e));
                return {{"array", std::move(arr)}};
            } else {
                return {{"dict", encodeDictionary(v)}};
            }
        },
        value.storage());
}

// Declared ahead because dictionaries and values decode each other.
PreferenceValue decodeValue(const json& j);

PreferenceDictionary decodeDictionary(const json& j) {
    if (!j.is_object()) throw std::invalid_argument("stored dictionary is not an object");
    PreferenceDictionary out;
    for (const auto& [key, value] : j.items()) out.emplace(key, decodeValue(value));
    return out;
}

PreferenceValue decodeValue(const json& j) {
    // Requiring exactly one member leaves no doubt which tag counts, and makes begin() valid on
    // the next lines.
    if (!j.is_object() || j.size() != 1) throw std::invalid_argument("stored value is not tagged");
    const std::string tag = j.begin().key();
    const json& v = j.begin().value();
    if (tag == "bool" && v.is_boolean()) return v.get<bool>();
    if (tag == "int" && v.is_number_integer()) {
        // The parser keeps non-negative integers as unsigned. 9223372036854775808, one above
        // INT64_MAX, therefore gets this far, and without the check it would turn negative in the
        // conversion.
        if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))
            throw std::invalid_argument("stored integer out of range");
        return v.get<int64_t>();
    }
    if (tag == "double") return decodeDouble(v);
    if (tag == "string" && v.is_string()) return v.get<std::string>();
    if (tag == "data" && v.is_string()) return unhex(v.get<std::string>());
    if (tag == "date") return PreferenceDate{decodeDouble(v)};
    if (tag == "array" && v.is_array()) {
        PreferenceArray arr;
        arr.reserve(v.size());
        for (const auto& e : v) arr.push_back(decodeValue(e));
        return arr;
    }
    if (tag == "dict") return decodeDictionary(v);
    // Also reached when a known tag comes with the wrong JSON type, such as {"int": "5"}.
    throw std::invalid_argument("unknown stored value kind: " + tag);
}

}  // namespace

std::string encodePreferences(const PreferenceDictionary& values) {
    json doc = {{"format", kFormat}, {"version", kVersion}, {"values", encodeDictionary(values)}};
    return doc.dump(1) + "\n";
}

PreferenceDictionary decodePreferences(std::string_view text) {
    // With exceptions switched off, bad text comes back as a discarded value, and the next line
    // reports it as invalid_argument instead of the library's parse error.
    json doc = json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) throw std::invalid_argument("preferences file is not JSON");
    if (doc.value("format", "") != kFormat) throw std::invalid_argument("not a preferences file");
    if (!doc.contains("version") || !doc["version"].is_number_integer() || doc["version"].get<int>() != kVersion)
        throw std::invalid_argument("unsupported preferences version");
    // Tested before the access because operator[] on a non-const json adds a null member for a
    // missing key.
    if (!doc.contains("values")) throw std::invalid_argument("preferences file without values");
    return decodeDictionary(doc["values"]);
}

}  // namespace tessiva::platform
