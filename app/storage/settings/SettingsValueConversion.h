#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/preferences/PreferenceValue.h"

namespace tessiva::app {

using SettingsDate = platform::PreferenceDate;
using SettingsData = platform::PreferenceData;

// 0001-01-01 00:00:00 UTC: the date that reads as "never".
inline constexpr SettingsDate kDistantPast{-62135596800.0};

// How a stored value reads as a typed setting. Only these conversions exist: a Boolean
// from a stored Boolean or a number equal to 0 or 1; an integer from a number that is
// exactly an integer in range; texts, dates and data only from their own kind; a list
// only when every element converts. Anything else counts as missing.
template <class T>
struct SettingsValueConversion;

template <>
struct SettingsValueConversion<bool> {
    static std::optional<bool> read(const platform::PreferenceValue& v) {
        if (auto b = v.get<bool>()) return *b;
        if (auto i = v.get<int64_t>(); i && (*i == 0 || *i == 1)) return *i == 1;
        if (auto d = v.get<double>(); d && (*d == 0.0 || *d == 1.0)) return *d == 1.0;
        return std::nullopt;
    }
    static platform::PreferenceValue write(bool v) { return v; }
};

template <>
struct SettingsValueConversion<int64_t> {
    static std::optional<int64_t> read(const platform::PreferenceValue& v) {
        if (auto i = v.get<int64_t>()) return *i;
        if (auto d = v.get<double>()) {
            // 2^63 is the first double past the range.
            if (std::isfinite(*d) && std::trunc(*d) == *d && *d >= -9223372036854775808.0 &&
                *d < 9223372036854775808.0)
                return static_cast<int64_t>(*d);
        }
        return std::nullopt;
    }
    static platform::PreferenceValue write(int64_t v) { return v; }
};

template <>
struct SettingsValueConversion<std::string> {
    static std::optional<std::string> read(const platform::PreferenceValue& v) {
        if (auto s = v.get<std::string>()) return *s;
        return std::nullopt;
    }
    static platform::PreferenceValue write(const std::string& v) { return v; }
};

template <>
struct SettingsValueConversion<SettingsDate> {
    static std::optional<SettingsDate> read(const platform::PreferenceValue& v) {
        if (auto d = v.get<SettingsDate>()) return *d;
        return std::nullopt;
    }
    static platform::PreferenceValue write(SettingsDate v) { return v; }
};

template <>
struct SettingsValueConversion<SettingsData> {
    static std::optional<SettingsData> read(const platform::PreferenceValue& v) {
        if (auto d = v.get<SettingsData>()) return *d;
        return std::nullopt;
    }
    static platform::PreferenceValue write(const SettingsData& v) { return v; }
};

template <class E>
struct SettingsValueConversion<std::vector<E>> {
    static std::optional<std::vector<E>> read(const platform::PreferenceValue& v) {
        auto array = v.get<platform::PreferenceArray>();
        if (!array) return std::nullopt;
        std::vector<E> out;
        out.reserve(array->size());
        for (const auto& element : *array) {
            auto converted = SettingsValueConversion<E>::read(element);
            if (!converted) return std::nullopt;
            out.push_back(std::move(*converted));
        }
        return out;
    }
    static platform::PreferenceValue write(const std::vector<E>& v) {
        platform::PreferenceArray array;
        array.reserve(v.size());
        for (const auto& element : v) array.push_back(SettingsValueConversion<E>::write(element));
        return array;
    }
};

}  // namespace tessiva::app
