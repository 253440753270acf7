/*
 * Checks the text form of preferences from both sides: encoding then decoding must give back equal
 * values of the same kind, and malformed text must throw.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/preferences/PreferenceValue.h"

using namespace tessiva::platform;

TEST(PreferenceValue, EveryKindRoundTripsAndStaysApart) {
    PreferenceDictionary values{
        {"bool", true},
        {"int", int64_t(-9'007'199'254'740'993)},
        {"double", 0.1},
        {"nan", std::nan("")},
        {"inf", -HUGE_VAL},
        {"string", "täxt \"quoted\""},
        {"data", PreferenceData{0, 1, 0xfe, 0xff}},
        {"date", PreferenceDate{-12.25}},
        {"array", PreferenceArray{1, "two", false}},
        {"dict", PreferenceDictionary{{"nested", PreferenceArray{}}}},
        {"one", 1},
        {"oneDouble", 1.0},
    };
    auto decoded = decodePreferences(encodePreferences(values));
    // The map holds a NaN, so this relies on value equality treating two NaNs as equal.
    EXPECT_EQ(decoded, values);
    EXPECT_TRUE(decoded.at("one").is<int64_t>());
    // 1 and 1.0 must not merge into one kind when written as text.
    EXPECT_TRUE(decoded.at("oneDouble").is<double>());
    EXPECT_TRUE(decoded.at("bool").is<bool>());
}

TEST(PreferenceValue, MalformedTextIsRefused) {
    // The cases go from text that is no document at all, through an untagged value, an unknown tag
    // and bad data text, to an unsupported version.
    for (const char* text : {"", "{}", "not json", R"({"format":"tessiva-preferences","version":1,"values":{"k":5}})",
                             R"({"format":"tessiva-preferences","version":1,"values":{"k":{"blob":1}}})",
                             R"({"format":"tessiva-preferences","version":1,"values":{"k":{"data":"abc"}}})",
                             R"({"format":"tessiva-preferences","version":2,"values":{}})"}) {
        EXPECT_THROW(decodePreferences(text), std::invalid_argument) << text;
    }
}
