/*
 * Checks how CssSelector sorts selectors for a given Safari version: native to WebKit, extended
 * and so left to the page script, a style block that is no selector, or unsupported with a message
 * saying why. One test body compares kind and message for all table rows, so a change of wording
 * fails a row just as a change of verdict does. A separate test covers splitList, which cuts a
 * selector list at its top-level commas.
 */
#include <gtest/gtest.h>

#include "converter/CssSelector.h"

namespace tessiva::converter {
namespace {

using C = SafariVersion::Case;
using CssSelector::Kind;

struct SelectorCase {
    std::string selector;
    // Part of the input, since a pseudo-class may be missing from older versions: .a:focus-visible
    // is native on 16 and unsupported on 15.
    SafariVersion version;
    Kind kind;
    // Rows with another kind than unsupported leave this out, and the test then requires an empty
    // message.
    std::string message = {};
};

// Prints the version too, as a:where(.b) is listed twice and the selector alone would not identify
// the row.
std::ostream& operator<<(std::ostream& os, const SelectorCase& row) { return os << row.selector << " " << row.version; }

class SelectorKinds : public ::testing::TestWithParam<SelectorCase> {};

TEST_P(SelectorKinds, Classifies) {
    const auto verdict = CssSelector::classify(GetParam().selector, GetParam().version);
    // Adds the message to the output, so that a selector refused by mistake shows the reason it
    // was given.
    EXPECT_EQ(verdict.kind, GetParam().kind) << verdict.message;
    EXPECT_EQ(verdict.message, GetParam().message);
}

// Names are compared after decoding escapes and without regard to case. In :\68 over the hex 68 is
// h and the space only ends the escape, giving :hover; #\31 23 is the id 123, allowed because the
// digit is escaped, while .123 is refused. On 13, :where is unsupported and not extended, so there
// is no fallback to the page script. A known name in the wrong form, :hover(x), is unsupported as
// well. Forgiving lists excuse empty entries but not a dangling combinator, hence the refusal of
// :is(.a > ).
INSTANTIATE_TEST_SUITE_P(
    Cases, SelectorKinds,
    ::testing::Values(
        SelectorCase{".ad", C::safari13, Kind::native},
        SelectorCase{R"(div > a[href^="http://x"]:not(.b) + span ~ *)", C::safari13, Kind::native},
        SelectorCase{R"([data-x="a,b"], .c)", C::safari13, Kind::native},
        SelectorCase{"a::before, a:after, ::-webkit-scrollbar", C::safari13, Kind::native},
        SelectorCase{"div:HOVER, a:nth-child(2n+1 of .b)", C::safari13, Kind::native},
        SelectorCase{R"(.lg\:flex, #\31 23)", C::safari13, Kind::native},
        SelectorCase{R"(div:h\over, :\68 over, div::bef\ore)", C::safari13, Kind::native},
        SelectorCase{"div:has(> .a)", C::safari16_4, Kind::native},
        SelectorCase{"a:where(.b)", C::safari14, Kind::native},
        SelectorCase{"a:where(.b)", C::safari13, Kind::unsupported, ":where is not supported by Safari v13.0"},
        SelectorCase{".a:focus-visible", C::safari16, Kind::native},
        SelectorCase{".a:focus-visible", C::safari15, Kind::unsupported,
                     ":focus-visible is not supported by Safari v15.0"},
        // Not selectors at all: a style block, HTML filtering, response headers.
        SelectorCase{".b {remove:true;}", C::safari26, Kind::styleBlock},
        SelectorCase{"^script:has-text(x)", C::safari26, Kind::unsupported, "HTML filtering rules are not supported"},
        SelectorCase{"^responseheader(x-ad)", C::safari26, Kind::unsupported,
                     "Response header filtering is not supported"},
        // Pseudo-classes of other blockers that neither WebKit nor the extended-CSS
        // script knows.
        SelectorCase{".b:others()", C::safari26, Kind::unsupported, "Unsupported pseudo-class :others"},
        SelectorCase{"#x:remove-attr(href)", C::safari26, Kind::unsupported, "Unsupported pseudo-class :remove-attr"},
        SelectorCase{"div:matches-path(/x/) .a", C::safari26, Kind::unsupported,
                     "Unsupported pseudo-class :matches-path"},
        SelectorCase{"p:min-text-length(5)", C::safari26, Kind::unsupported,
                     "Unsupported pseudo-class :min-text-length"},
        SelectorCase{".a:hover(x)", C::safari26, Kind::unsupported, "Unsupported pseudo-class :hover"},
        SelectorCase{".a::foo", C::safari26, Kind::unsupported, "Unsupported pseudo-element ::foo"},
        // WebKit refuses :has() inside :has(); the extended-CSS script takes it.
        SelectorCase{"div:has(.a:has(.b))", C::safari16_4, Kind::extended},
        SelectorCase{"div:not(:has(.a:has(.b)))", C::safari26, Kind::extended},
        // Broken syntax.
        SelectorCase{".a,,.b", C::safari26, Kind::unsupported, "Empty selector in a selector list"},
        SelectorCase{".a,", C::safari26, Kind::unsupported, "Incomplete selector"},
        SelectorCase{"> .a", C::safari26, Kind::unsupported, "A selector cannot begin with a combinator"},
        SelectorCase{".a > > .b", C::safari26, Kind::unsupported, "Two combinators in a row in a selector"},
        SelectorCase{".123", C::safari26, Kind::unsupported, "Invalid class or id name in a selector"},
        SelectorCase{"a[href", C::safari26, Kind::unsupported, "Unclosed attribute selector"},
        SelectorCase{"div:not(.a", C::safari26, Kind::unsupported, "Unbalanced parenthesis in a selector"},
        SelectorCase{"div:not()", C::safari26, Kind::unsupported, "Empty selector in a pseudo-class argument"},
        SelectorCase{"div:not(.a,,.b)", C::safari26, Kind::unsupported, "Empty selector in a selector list"},
        // The forgiving lists of :is() and :where() drop empty selectors.
        SelectorCase{"div:is(.a,,.b)", C::safari26, Kind::native},
        SelectorCase{"div:where(,.a,)", C::safari26, Kind::native},
        SelectorCase{"div:is(.a > )", C::safari26, Kind::unsupported, "Empty selector in a pseudo-class argument"},
        // The column combinator, which WebKit does not parse.
        SelectorCase{".a||.b", C::safari26, Kind::unsupported, "The column combinator || is not supported in a selector"},
        SelectorCase{"a || b", C::safari26, Kind::unsupported, "The column combinator || is not supported in a selector"},
        SelectorCase{"a!", C::safari26, Kind::unsupported, "Unexpected character '!' in a selector"}));

TEST(CssSelector, SplitsAtTopLevelCommasOnly) {
    // Of the five commas two split the list. The others sit in a quoted attribute value, inside
    // the parentheses of :not() and behind a backslash. The space after the first separating comma
    // is trimmed, so the second part begins at b. The parts are string_views and own no
    // characters, so the text they refer to has to outlive them, as a literal does.
    EXPECT_EQ(CssSelector::splitList(R"(a[title="x,y"], b:not(.c, .d),.e\,f)"),
              (std::vector<std::string_view>{R"(a[title="x,y"])", "b:not(.c, .d)", R"(.e\,f)"}));
    // Without a comma the list holds the whole selector as its single part.
    EXPECT_EQ(CssSelector::splitList(".a"), (std::vector<std::string_view>{".a"}));
}

}  // namespace
}  // namespace tessiva::converter
