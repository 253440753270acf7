/*
 * Checks the converter's small helpers: splitting and trimming text, JSON escaping, UTF-8 checks,
 * prefix and domain matching, public suffixes and the logger's hook. Most tests are independent
 * lists of inputs and exact results, with edge cases such as empty text and malformed bytes. The
 * public suffix tests also depend on the list data found on the machine, and the logger test
 * relies on a hook that is active only within its scope.
 */
#include <gtest/gtest.h>

#include "converter/ConverterLogger.h"
#include "converter/DomainUtils.h"
#include "converter/LibpslPublicSuffixLookup.h"
#include "converter/PrefixMatcher.h"
#include "converter/StringUtils.h"

namespace tessiva::converter {
namespace {

using Parts = std::vector<std::string>;

TEST(Split, EscapesAndEmptyParts) {
    EXPECT_EQ(split("a\\,b,c", ',', '\\'), (Parts{"a,b", "c"}));
    // Empty parts are dropped wherever they stand: at the start, between two delimiters and at the
    // end.
    EXPECT_EQ(split(",a,,b,", ',', '\\'), (Parts{"a", "b"}));
    // Text without a delimiter keeps its backslash, whereas the next case, which does split, loses
    // the backslash before a plain character.
    EXPECT_EQ(split("a\\b", ',', '\\'), (Parts{"a\\b"}));
    EXPECT_EQ(split("a\\b,c", ',', '\\'), (Parts{"ab", "c"}));
    // The doubled backslash yields one backslash and leaves the comma free to split; the lone
    // backslash at the end is dropped.
    EXPECT_EQ(split("a\\\\,b\\", ',', '\\'), (Parts{"a\\", "b"}));
    EXPECT_EQ(split("", ',', '\\'), Parts{});
    // The byte 0xFF occurs in no valid UTF-8 text, and a part made of it alone is dropped like an
    // empty one.
    EXPECT_EQ(split("\xff,a", ',', '\\'), (Parts{"a"}));
}

TEST(EscapeForJSON, Table) {
    EXPECT_EQ(escapeForJSON("q\"b\\t\tx\x01"), "q\\\"b\\\\t\\tx\\u0001");
    EXPECT_EQ(escapeForJSON("\x1f"), "\\u001F");
    EXPECT_EQ(escapeForJSON("\b\n\f\r\x0b\x10"), "\\b\\n\\f\\r\\u000B\\u0010");
    EXPECT_EQ(escapeForJSON("é/\x7f"), "\\u00E9/\x7f");
    // Bytes of no valid sequence stay as they were, for the caller's UTF-8 check.
    EXPECT_EQ(escapeForJSON("x\xffy\xC3"), "x\xffy\xC3");
    // The first three bytes encode a surrogate, which UTF-8 forbids, so they stay raw; the valid é
    // right after them must still be recognised and escaped.
    EXPECT_EQ(escapeForJSON("\xED\xA0\x80\xC3\xA9"), "\xED\xA0\x80\\u00E9");
    EXPECT_EQ(escapeForJSON(""), "");
    EXPECT_EQ(encodeToJSON({"a\"", "b"}, true), "[\"a\\\"\",\"b\"]");
    // With false the values are inserted as they are, so the array is valid JSON only if the
    // caller has escaped them already.
    EXPECT_EQ(encodeToJSON({"a\"", "b"}, false), "[\"a\"\",\"b\"]");
    EXPECT_EQ(encodeToJSON({}, true), "[]");
}

// Long plain runs are skipped several bytes at a time: a byte to escape is found at every
// offset of a long value, also the bytes that sit next to one (0x1F, 0x20, '!', '#', '[',
// ']', 0x7F, 0x80), and a sequence that straddles two words.
TEST(EscapeForJSON, EveryOffsetOfALongValue) {
    struct Case {
        std::string_view raw;
        std::string_view escaped;
    };
    // A character above U+FFFF needs a surrogate pair: for U+1F600, 0x1F600 - 0x10000 = 0xF600,
    // whose upper ten bits 0x3D give D83D and whose lower ten bits 0x200 give DE00.
    const Case cases[] = {{"\"", "\\\""},        {"\\", "\\\\"},        {"\x01", "\\u0001"},
                          {"\x1f", "\\u001F"},   {"\x7f", "\x7f"},      {" !#[]", " !#[]"},
                          {"é", "\\u00E9"},      {"€", "\\u20AC"},      {"\xF0\x9F\x98\x80", "\\uD83D\\uDE00"},
                          {"\x80", "\x80"},      {"\xC3", "\xC3"}};
    for (const auto& c : cases) {
        // Head and tail always add up to 19 plain bytes, so the tested bytes move from the very
        // start (at = 0) to the very end (at = 19) of a value of constant length.
        for (std::size_t at = 0; at <= 19; ++at) {
            const std::string head(at, 'a');
            const std::string tail(19 - at, 'z');
            SCOPED_TRACE(::testing::Message() << c.escaped << " at " << at);
            EXPECT_EQ(escapeForJSON(head + std::string(c.raw) + tail), head + std::string(c.escaped) + tail);
            std::string appended = "[";
            // The text already in the buffer must survive. The second copy of the raw bytes ends
            // the value, so a lone 0xC3 is also met with nothing after it to read.
            appendEscapedForJSON(appended, head + std::string(c.raw) + tail + std::string(c.raw));
            EXPECT_EQ(appended, "[" + head + std::string(c.escaped) + tail + std::string(c.escaped));
        }
    }
}

TEST(StringUtils, Misc) {
    EXPECT_TRUE(includes("abc", ""));
    EXPECT_TRUE(includes("abc", "bc"));
    EXPECT_FALSE(includes("ab", "abc"));
    EXPECT_TRUE(isASCII(""));
    EXPECT_FALSE(isASCII("é"));
    EXPECT_TRUE(isValidUTF8("aé€😀"));
    EXPECT_FALSE(isValidUTF8("\xc3"));
    EXPECT_FALSE(isValidUTF8("\xed\xa0\x80"));  // surrogate
    EXPECT_FALSE(isValidUTF8("\xc0\xaf"));      // overlong
    EXPECT_EQ(replace("a.b.c", ".", "::"), "a::b::c");
    // An empty search text would match at every position, so the input has to come back unchanged.
    EXPECT_EQ(replace("abc", "", "x"), "abc");
    EXPECT_EQ(chunked(std::vector<int>{1, 2, 3}, 2), (std::vector<std::vector<int>>{{1, 2}, {3}}));
    // A chunk size of 0 could never advance through the input; the expected answer is no chunks at
    // all.
    EXPECT_TRUE(chunked(std::vector<int>{1, 2, 3}, 0).empty());
    EXPECT_EQ(safeIndex("ab", 1), 'b');
    EXPECT_EQ(safeIndex("ab", 2), std::nullopt);
    EXPECT_EQ(safeIndex("ab", -1), std::nullopt);
    // Unicode spaces such as U+3000 and U+00A0 are trimmed along with the ASCII ones, while the
    // blank inside the text stays.
    EXPECT_EQ(trimWhitespace("\u3000\t a b\u00a0\r\n"), "a b");
    // With false, line breaks count as text and are kept.
    EXPECT_EQ(trimWhitespace("\na\n", false), "\na\n");
    // Blanks and the given character are trimmed as one set, so the quotes go although blanks
    // stand outside them.
    EXPECT_EQ(trimWhitespaceAnd(" 'a' ", '\''), "a");
}

// Matching stops at the first complete prefix, so the order of the list does not help a longer
// one: with "|" present, "||" is never reached. The returned idx is the position of the prefix's
// last character, 0 for "|" and 1 for "||".
TEST(PrefixMatcher, FirstEndNodeWins) {
    PrefixMatcher shortFirst({"|", "||"});
    auto m = shortFirst.matchPrefix("||ads.example");
    EXPECT_EQ(m.idx, 0u);
    EXPECT_EQ(m.prefix, "|");
    PrefixMatcher matcher({"||", "|wss://"});
    m = matcher.matchPrefix("||ads.example");
    EXPECT_EQ(m.idx, 1u);
    EXPECT_EQ(m.prefix, "||");
    EXPECT_EQ(matcher.matchPrefix("ads.example").idx, std::nullopt);
    EXPECT_EQ(matcher.matchPrefix("|ws").prefix, std::nullopt);
    EXPECT_EQ(matcher.matchPrefix("").prefix, std::nullopt);
}

struct DomainRow {
    std::string candidate;
    std::string domain;
    bool expected;
};

std::ostream& operator<<(std::ostream& os, const DomainRow& row) { return os << row.candidate << " / " << row.domain; }

class DomainOrSubdomain : public ::testing::TestWithParam<DomainRow> {};

TEST_P(DomainOrSubdomain, Matches) {
    EXPECT_EQ(DomainUtils::isDomainOrSubdomain(GetParam().candidate, GetParam().domain), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, DomainOrSubdomain,
                         ::testing::Values(DomainRow{"sub.example.com", "example.com", true},
                                           DomainRow{"example.com", "example.com", true},
                                           DomainRow{"badexample.com", "example.com", false},
                                           DomainRow{"example.com", "sub.example.com", false},
                                           DomainRow{"shop.example.co.uk", "example.*", true},
                                           DomainRow{"example.co.uk", "example.*", true},
                                           DomainRow{"example.com", ".*", false},
                                           DomainRow{"example.com.", "example.*", false},
                                           DomainRow{"example.unknowntld", "example.*", true}));

TEST(LibpslPublicSuffixLookup, AnswersFromTheSystemList) {
    LibpslPublicSuffixLookup lookup;
    // The expectations below need real list data, as co.uk cannot be told from uk without it, so
    // the test stops here if none was loaded.
    ASSERT_TRUE(lookup.isLoaded());
    EXPECT_EQ(lookup.parsePublicSuffix("shop.example.co.uk"), (PublicSuffix{"co.uk", true}));
    // The suffix comes back in the letter case of the input.
    EXPECT_EQ(lookup.parsePublicSuffix("Shop.Example.CO.UK"), (PublicSuffix{"CO.UK", true}));
    // The flag is false where the suffix is merely the last label and not an entry of the list.
    EXPECT_EQ(lookup.parsePublicSuffix("a.example.unknowntld"), (PublicSuffix{"unknowntld", false}));
    EXPECT_EQ(lookup.parsePublicSuffix("localhost"), (PublicSuffix{"localhost", false}));
    EXPECT_EQ(lookup.parsePublicSuffix(""), std::nullopt);
    EXPECT_EQ(lookup.parsePublicSuffix("example.com."), std::nullopt);
}

TEST(LibpslPublicSuffixLookup, MissingDataReportsAndFallsBackToLastLabel) {
    LibpslPublicSuffixLookup lookup("/nonexistent/public_suffix_list.dafsa");
    // libpsl may still find the distribution's list; either way the answer is defined.
    const auto suffix = lookup.parsePublicSuffix("a.example.com");
    // An assertion rather than an expectation, because the next line dereferences the optional.
    ASSERT_TRUE(suffix.has_value());
    EXPECT_EQ(suffix->suffix, "com");
}

TEST(ConverterLogger, WritesNothingButFeedsTheTestHook) {
    Logger::log("nobody listens");
    std::vector<std::string> seen;
    {
        // The hook holds a reference to seen, which is therefore declared outside this scope and
        // outlives it.
        Logger::ScopedHook hook([&](std::string_view m) { seen.emplace_back(m); });
        Logger::log("one");
        Logger::logLazy([] { return std::string("two"); });
    }
    bool composed = false;
    // The hook is gone by now, so the callable must not run at all: logLazy spares the cost of
    // composing a message nobody receives.
    Logger::logLazy([&] {
        composed = true;
        return std::string("three");
    });
    EXPECT_EQ(seen, (Parts{"one", "two"}));
    EXPECT_FALSE(composed);
}

}  // namespace
}  // namespace tessiva::converter
