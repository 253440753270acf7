/*
 * Checks the number, name and JSON forms of the protection levels and the exact text of the PIR
 * authentication token. The expected tokens are written out in full rather than computed, so a
 * change in member order, spacing or escaping shows up as a mismatch. The Base64 helper is also
 * tested alone, for padding and for long input.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/urlfilter/levels/PIRAuthenticationToken.h"
#include "app/urlfilter/levels/URLFilterProtectionLevel.h"

using namespace tessiva::app;
using Level = URLFilterProtectionLevel;

// Puts the strict and the lenient conversion side by side. They agree for 0, 1 and 2; for 3, -1
// and 7 the strict one gives nothing and the lenient one gives essential.
TEST(URLFilterProtectionLevel, RawValuesAndStoredNumbers) {
    struct Case {
        int64_t number;
        std::optional<Level> level;
        Level stored;
    };
    const Case cases[] = {
        {0, Level::essential, Level::essential}, {1, Level::safe, Level::safe},
        {2, Level::family, Level::family},       {3, std::nullopt, Level::essential},
        {-1, std::nullopt, Level::essential},    {7, std::nullopt, Level::essential},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(urlFilterProtectionLevel(c.number), c.level) << c.number;
        EXPECT_EQ(storedURLFilterProtectionLevel(c.number), c.stored) << c.number;
    }
    EXPECT_EQ(name(Level::family), "family");
    EXPECT_EQ(nlohmann::json(Level::safe).dump(), "1");
    EXPECT_EQ(nlohmann::json::parse("2").get<Level>(), Level::family);
    // The base exception class is expected, so the test does not depend on which JSON error is
    // thrown.
    EXPECT_THROW((void)nlohmann::json::parse("3").get<Level>(), nlohmann::json::exception);
}

// The PIR server decodes these bytes: Base64 of {"db":…,"credential":…}, compact, in that order.
TEST(PIRAuthenticationToken, ExactBytesPerLevel) {
    struct Case {
        Level level;
        std::string credential;
        std::string token;
    };
    // The second credential mixes a two-byte UTF-8 letter with a slash, a plus and an equals sign,
    // characters that an encoder might escape or alter.
    const Case cases[] = {
        {Level::essential, "", "eyJkYiI6ImVzc2VudGlhbCIsImNyZWRlbnRpYWwiOiIifQ=="},
        {Level::safe, "", "eyJkYiI6InNhZmUiLCJjcmVkZW50aWFsIjoiIn0="},
        {Level::family, "", "eyJkYiI6ImZhbWlseSIsImNyZWRlbnRpYWwiOiIifQ=="},
        {Level::essential, "s3cr\xc3\xa9t/+=", "eyJkYiI6ImVzc2VudGlhbCIsImNyZWRlbnRpYWwiOiJzM2Nyw6l0Lys9In0="},
        {Level::safe, "s3cr\xc3\xa9t/+=", "eyJkYiI6InNhZmUiLCJjcmVkZW50aWFsIjoiczNjcsOpdC8rPSJ9"},
        {Level::family, "s3cr\xc3\xa9t/+=", "eyJkYiI6ImZhbWlseSIsImNyZWRlbnRpYWwiOiJzM2Nyw6l0Lys9In0="},
        // A credential that cannot be coded as JSON text gives no token at all.
        {Level::safe, "\xff\xfe", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(makePIRAuthenticationToken(c.level, c.credential), c.token) << name(c.level) << " " << c.credential;
        // A second call has to give identical text, which rules out anything random or
        // time-dependent in the token.
        EXPECT_EQ(makePIRAuthenticationToken(c.level, c.credential), c.token) << "the same text every time";
    }
}

// Covers the three possible remainders: one byte left over gives two padding signs, two bytes give
// one and three give none.
TEST(PIRAuthenticationToken, Base64PaddingAndNoLineBreaks) {
    EXPECT_EQ(base64Encode(""), "");
    EXPECT_EQ(base64Encode("f"), "Zg==");
    EXPECT_EQ(base64Encode("fo"), "Zm8=");
    EXPECT_EQ(base64Encode("foo"), "Zm9v");
    // 200 bytes become 268 characters, well past the 76 at which MIME encoders break lines.
    const std::string longText(200, 'x');
    EXPECT_EQ(base64Encode(longText).find('\n'), std::string::npos);
}
