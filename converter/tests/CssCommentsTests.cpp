#include <gtest/gtest.h>

#include "converter/CssComments.h"

namespace tessiva::converter {
namespace {

struct CommentRow {
    std::string content;
    std::string text;                 // what a browser reads, when it reads it
    std::optional<std::string> fault = std::nullopt;
};

std::ostream& operator<<(std::ostream& os, const CommentRow& row) { return os << row.content; }

class SelectorComments : public ::testing::TestWithParam<CommentRow> {};

TEST_P(SelectorComments, GoAsABrowserDropsThem) {
    const auto reading = CssComments::withoutComments(GetParam().content);
    EXPECT_EQ(reading.fault, GetParam().fault);
    if (!GetParam().fault) EXPECT_EQ(reading.text.value_or(GetParam().content), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SelectorComments,
    ::testing::Values(
        // A comment is no token: the white space around it is one, and nothing else is.
        CommentRow{"div /* c */ .x", "div .x"}, CommentRow{"div/**/.x", "div.x"},
        CommentRow{"div/* a *//* b */>a", "div>a"}, CommentRow{"/* lead */ div", "div"},
        CommentRow{"div /* trail */", "div"}, CommentRow{"div /* c */:hover", "div :hover"},
        CommentRow{"div:not(/* x */.a)", "div:not(.a)"}, CommentRow{"li:nth-child(2n/**/+1)", "li:nth-child(2n+1)"},
        CommentRow{"[data-x=/* x */a]", "[data-x=a]"}, CommentRow{R"(.a\:b/**/.c)", R"(.a\:b.c)"},
        // A style block is a style sheet's, which takes its comments.
        CommentRow{"div /* c */ { color: /* c */ red }", "div { color: /* c */ red }"},
        // Strings, and the arguments of the page script's pseudo-classes that take text,
        // hold no comment.
        CommentRow{R"(a[title="/* x */"])", R"(a[title="/* x */"])"},
        CommentRow{"div:has-text(/a/*b*/) /* c */ span", "div:has-text(/a/*b*/) span"},
        CommentRow{":xpath(//*[@id]) /* c */", ":xpath(//*[@id])"},
        CommentRow{":xpath(//*[@id])", ":xpath(//*[@id])"},
        CommentRow{"div:h\\as-text(/*/) /**/", "div:h\\as-text(/*/)"},
        // Two names with only a comment between them are two tokens no selector holds;
        // without it they would run into one.
        CommentRow{"a/**/b", "", "A comment between two names in a selector: «/**/»"},
        CommentRow{".a/* x */-b", "", "A comment between two names in a selector: «/* x */»"},
        CommentRow{R"(.\31 /**/b)", "", "A comment between two names in a selector: «/**/»"},
        CommentRow{"div /* open", "", "An unclosed comment in a selector"}));

}  // namespace
}  // namespace tessiva::converter
