/*
 * Checks the small string helpers, one group of tests per header: hashing, URL escaping, UTF-8
 * repair, text shaping, slicing by visible character and debug output. The tests share no state.
 * The last one calls a function compiled as C, so the C entry point is linked and run from this
 * test program.
 */
#include <gtest/gtest.h>

#include <string>

#include "shared/strings/CharacterSlicing.h"
#include "shared/strings/DebugForm.h"
#include "shared/strings/Sha1.h"
#include "shared/strings/TextShaping.h"
#include "shared/strings/UrlEscaping.h"
#include "shared/strings/Utf8.h"

namespace tessiva {
namespace {

TEST(Sha1Test, FortyLowerCaseHexDigits) {
    EXPECT_EQ(sha1(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(sha1("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(sha1("é").size(), 40u);
}

TEST(UrlEscapingTest, EscapesAllButTheUnreservedSet) {
    EXPECT_EQ(escapedUrlQueryParam("a b&c=d/é"), "a%20b%26c%3Dd%2F%C3%A9");
    EXPECT_EQ(escapedUrlQueryParam("-._~"), "-._~");
    EXPECT_EQ(escapedUrlQueryParam("!#$&'()*+,/:;=?@[]"), "%21%23%24%26%27%28%29%2A%2B%2C%2F%3A%3B%3D%3F%40%5B%5D");
    // The lone byte is not valid UTF-8, so there is no result instead of a "%FF".
    EXPECT_EQ(escapedUrlQueryParam("\xff"), std::nullopt);
}

TEST(Utf8Test, RepairReplacesEachBadSequence) {
    EXPECT_TRUE(isValidUtf8("grüße 😀"));
    EXPECT_FALSE(isValidUtf8("\xC0\x80"));     // overlong
    EXPECT_FALSE(isValidUtf8("\xED\xA0\x80"));  // surrogate
    // The bad byte becomes U+FFFD, three bytes in UTF-8, and its neighbours stay.
    EXPECT_EQ(repairingUtf8("a\xffz"), "a\xEF\xBF\xBDz");
    EXPECT_EQ(repairingUtf8("ok"), "ok");
}

TEST(ParamsTest, SplitsAtCommasAndNewlinesAndTrims) {
    // The pieces are " a", " b", "", "c " and ""; trimming and dropping the empty ones leaves
    // three.
    EXPECT_EQ(params(" a, b\n\nc ,"), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(params(",,\n").empty());
}

TEST(FirstLetterTest, MapsOnlyTheFirstCharacter) {
    EXPECT_EQ(capitalizedFirstLetter("hello World"), "Hello World");
    // The upper case of ß is two letters, so the text can gain characters; the second ß is
    // untouched.
    EXPECT_EQ(capitalizedFirstLetter("ßtraße"), "SStraße");  // full case mapping
    EXPECT_EQ(lowercasedFirstLetter("ÉCOLE"), "éCOLE");
    EXPECT_EQ(capitalizedFirstLetter(""), "");
}

TEST(SuffixTest, AddsOrRemovesOnlyWhenNeeded) {
    EXPECT_EQ(stringWithSuffix("file", ".log"), "file.log");
    EXPECT_EQ(stringWithSuffix("file.log", ".log"), "file.log");
    EXPECT_EQ(stringWithoutSuffix("file.log", ".log"), "file");
    EXPECT_EQ(stringWithoutSuffix("file", ".log"), "file");
    EXPECT_EQ(stringWithSuffix("x", ""), "x");
    EXPECT_EQ(stringWithoutSuffix("x", ""), "x");
}

TEST(ValidUrlTest, OnlyAWholeLinkIsValid) {
    EXPECT_TRUE(isValidURL("https://example.org/path?q=1"));
    EXPECT_TRUE(isValidURL("www.example.org"));
    EXPECT_TRUE(isValidURL("example.com"));
    EXPECT_FALSE(isValidURL("see https://example.org for more"));
    EXPECT_FALSE(isValidURL("not a link"));
    EXPECT_FALSE(isValidURL(""));
}

TEST(AttributedAsterisksTest, RemovesAsterisksAndMarksTheirRun) {
    const TextAttributes base{{"font", "regular"}}, bold{{"font", "bold"}};
    const auto result = attributedAsterisks("Press *Save* now, *then* quit", base, bold);
    EXPECT_EQ(result.text, "Press Save now, then quit");
    // Run 0 covers the whole text with the base attributes and the bold runs lie over it.
    // Locations count in the text without asterisks: "Save" starts at 6 and "then" at 16. The
    // assertion guards the indexing below.
    ASSERT_EQ(result.runs.size(), 3u);
    EXPECT_EQ(result.runs[0].attributes, base);
    EXPECT_EQ(result.runs[0].length, result.text.size());
    EXPECT_EQ(result.text.substr(result.runs[1].location, result.runs[1].length), "Save");
    EXPECT_EQ(result.text.substr(result.runs[2].location, result.runs[2].length), "then");
    EXPECT_EQ(result.runs[2].attributes, bold);
    // Nothing stands between these asterisks, so they stay as text.
    EXPECT_EQ(attributedAsterisks("**", base, bold).text, "**");
}

TEST(CharacterSlicingTest, CountsGraphemesNotBytes) {
    EXPECT_EQ(sliceFrom("hello", 2), "llo");
    // A start below zero is clamped to the beginning, and an end past the text to its end.
    EXPECT_EQ(sliceFrom("hello", -3), "hello");
    EXPECT_EQ(slice("hello", 1, 3), "el");
    EXPECT_EQ(slice("hello", 1, 99), "ello");
    EXPECT_EQ(characterAt("hello", 5), std::nullopt);
    // The thumb and its skin tone are two code points but one character, so index 1 yields both.
    EXPECT_EQ(characterAt("a👍🏽b", 1), "👍🏽");
    EXPECT_EQ(characterCount("e\u0301x"), 2u);
}

TEST(DebugFormTest, NamesTheTypeAndAddress) {
    struct Widget {};
    const std::string value = "x";
    const std::string form = debugForm(value);
    // A search that may match only at position 0 is a starts-with test.
    EXPECT_EQ(form.rfind("< ", 0), 0u);
    EXPECT_NE(form.find(": 0x"), std::string::npos) << form;
    EXPECT_EQ(form.back(), '>');
    EXPECT_NE(debugForm(Widget{}).find("Widget"), std::string::npos);
    EXPECT_EQ(cString(nullptr), "");
    EXPECT_EQ(cString("abc"), "abc");
}

}  // namespace
}  // namespace tessiva

// C linkage keeps the name unmangled, so it matches the definition in the C source.
extern "C" int tessivaStringsCEscapes(void);

TEST(StringsCTest, EscapingIsReachableFromC) { EXPECT_TRUE(tessivaStringsCEscapes()); }
