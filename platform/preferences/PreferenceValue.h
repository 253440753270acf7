#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace tessiva::platform {

// A point in time as the preference store keeps it: seconds since 1970-01-01 UTC,
// fractional and signed, so every stored date reads back exactly.
struct PreferenceDate {
    double unixSeconds = 0;
    friend bool operator==(const PreferenceDate&, const PreferenceDate&) = default;
};

using PreferenceData = std::vector<uint8_t>;

class PreferenceValue;
using PreferenceArray = std::vector<PreferenceValue>;
using PreferenceDictionary = std::map<std::string, PreferenceValue>;

// One stored value. The kinds stay apart: a Boolean is not an integer, an integer is
// not a double; readers decide which conversions they accept.
class PreferenceValue {
public:
    using Storage = std::variant<bool, int64_t, double, std::string, PreferenceData, PreferenceDate,
                                 PreferenceArray, PreferenceDictionary>;

    PreferenceValue() : storage_(false) {}
    PreferenceValue(bool v) : storage_(v) {}
    PreferenceValue(int v) : storage_(static_cast<int64_t>(v)) {}
    PreferenceValue(int64_t v) : storage_(v) {}
    PreferenceValue(double v) : storage_(v) {}
    PreferenceValue(const char* v) : storage_(std::string(v)) {}
    PreferenceValue(std::string v) : storage_(std::move(v)) {}
    PreferenceValue(PreferenceData v) : storage_(std::move(v)) {}
    PreferenceValue(PreferenceDate v) : storage_(v) {}
    PreferenceValue(PreferenceArray v) : storage_(std::move(v)) {}
    PreferenceValue(PreferenceDictionary v) : storage_(std::move(v)) {}

    template <class T>
    bool is() const { return std::holds_alternative<T>(storage_); }
    template <class T>
    const T* get() const { return std::get_if<T>(&storage_); }
    const Storage& storage() const { return storage_; }

    // Double equality is bitwise-faithful for NaN: a stored NaN equals itself.
    friend bool operator==(const PreferenceValue& a, const PreferenceValue& b);

private:
    Storage storage_;
};

// A dictionary as text and back, keeping every kind apart (the persistent form of a
// domain). Parsing throws std::invalid_argument on anything it does not recognise.
std::string encodePreferences(const PreferenceDictionary& values);
PreferenceDictionary decodePreferences(std::string_view text);

}  // namespace tessiva::platform
