/*
 * Pins down the exact output of the Base64 and log text helpers with tables of literal inputs and
 * results. Encoding and decoding are checked against the same pairs, while text outside the one
 * accepted spelling has to be refused.
 */
#include <gtest/gtest.h>

#include "app/webui/rpc/Base64.h"
#include "app/webui/rpc/LogText.h"

namespace tessiva::webui {
namespace {

TEST(Base64, StandardPaddedRoundTrip) {
    // The last pair encodes to slashes, which fixes the standard alphabet rather than the URL-safe
    // one.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"\xff\xfe\xfd\xfc", "//79/A=="}};
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(base64Encode(bytes), text);
        EXPECT_EQ(base64Decode(text), bytes) << text;
    }
}

TEST(Base64, RefusesAnythingButCanonicalText) {
    // "Zh==" has valid letters and padding, but "h" leaves nonzero bits after the one byte; only
    // "Zg==" may stand for "f".
    for (const char* bad : {"Zg", "Zg=", "Zm9v\n", "Zm9v\r\n", " Zm9v", "Zm-v", "Zm_v", "Z===", "=Zm9", "Zm=v", "Zh==", "Zm9=x===",
                            "Zm9w=A=="}) {
        EXPECT_FALSE(base64Decode(bad)) << bad;
    }
}

TEST(LogText, ControlCharactersAreEscaped) {
    // Backslashes are doubled so that text already holding "\n" as two characters stays distinct
    // from an escaped line break. Valid UTF-8 is escaped by code point (C2 85 is U+0085), an
    // invalid byte by its own value.
    const std::pair<std::string, std::string> cases[] = {
        {"plain — text", "plain — text"},
        {"a\r\nb", "a\\r\\nb"},
        {"tab\there", "tab\\there"},
        {"back\\slash", "back\\\\slash"},
        {"bell\x07", "bell\\u{7}"},
        {"del\x7f", "del\\u{7F}"},
        {"c1\xc2\x85", "c1\\u{85}"},
        {"line\xe2\x80\xa8sep", "line\\u{2028}sep"},
        {"bad\xff", "bad\\xFF"},
    };
    for (const auto& [text, escaped] : cases) EXPECT_EQ(escapedForLog(text), escaped);
}

TEST(LogText, PrefixCountsCharactersNotBytes) {
    EXPECT_EQ(prefixCharacters("abc", 2), "ab");
    // Each "é" takes two bytes in UTF-8, so two characters are four bytes here.
    EXPECT_EQ(prefixCharacters("ééé", 2), "éé");
    EXPECT_EQ(prefixCharacters("ab", 5), "ab");
}

}  // namespace
}  // namespace tessiva::webui
