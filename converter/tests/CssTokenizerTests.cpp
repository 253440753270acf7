/*
 * Checks how CssTokenizer cuts CSS text into tokens, with escapes decoded and comments dropped.
 * The test turns the tokens into short strings through shown() and compares that list and the
 * unclosed message with the row. Broken text does not stop the tokenizer, so such rows still
 * expect a full token list.
 */
#include <gtest/gtest.h>

#include "converter/CssTokenizer.h"

namespace tessiva::converter {
namespace {

using CssTokenizer::Type;

struct TokenRow {
    std::string text;
    // Each token as its type's letter and value: «i:color» an ident, «f:url» a function…
    std::vector<std::string> tokens;
    // Set when the text ends inside a string, comment or escape. A bad-url token alone leaves it
    // empty.
    std::optional<std::string> unclosed = std::nullopt;
};

std::ostream& operator<<(std::ostream& os, const TokenRow& row) { return os << row.text; }

// The prefix keeps tokens of equal value apart: the hash #1 shows as #:1 and the number 1 as n:1.
std::string shown(const CssTokenizer::Token& token) {
    switch (token.type) {
        case Type::ident: return "i:" + token.value;
        case Type::function: return "f:" + token.value;
        case Type::atKeyword: return "@:" + token.value;
        case Type::hash: return "#:" + token.value;
        case Type::string: return "s:" + token.value;
        case Type::badString: return "bad-string";
        case Type::url: return "u:" + token.value;
        case Type::badUrl: return "bad-url";
        case Type::delim: return "d:" + token.value;
        case Type::number: return "n:" + token.value;
        case Type::percentage: return "%:" + token.value;
        case Type::dimension: return "dim:" + token.value;
        // A line break shows as a space too, so the rows do not tell kinds of white space apart.
        case Type::whitespace: return " ";
        case Type::cdo: return "<!--";
        case Type::cdc: return "-->";
        default: return token.value;  // the punctuation as written
    }
}

class CssTokens : public ::testing::TestWithParam<TokenRow> {};

TEST_P(CssTokens, FollowTheCssSyntax) {
    const CssTokenizer::Tokens tokens = CssTokenizer::tokenize(GetParam().text);
    std::vector<std::string> got;
    // Collects the whole list before comparing, so a failure prints both sequences in full.
    for (const auto& token : tokens.list) got.push_back(shown(token));
    EXPECT_EQ(got, GetParam().tokens);
    EXPECT_EQ(tokens.unclosed, GetParam().unclosed);
}

// In \75 rl(x) the hex 75 is u and the space ends the escape, giving an unquoted url token; with a
// quoted argument the same name is a function token, which takes in its opening parenthesis. Code
// points 0 and 110000 both become U+FFFD, and the x joins them in one ident because the spaces
// belong to the escapes. In 'a\nb' the line break ends the first string as bad, then the last
// quote opens a new, empty one that is reported as unclosed.
INSTANTIATE_TEST_SUITE_P(
    Table, CssTokens,
    ::testing::Values(
        TokenRow{"color:red;", {"i:color", ":", "i:red", ";"}},
        // Function names in any case and spelling, with their escapes decoded.
        TokenRow{"URL(http://a/x)", {"u:http://a/x"}},
        TokenRow{R"(\75 rl(x))", {"u:x"}},
        TokenRow{R"(u\72l( 'x' ))", {"f:url", " ", "s:x", " ", ")"}},
        TokenRow{R"(url(a"b))", {"bad-url"}},
        TokenRow{"url(a b)", {"bad-url"}},
        TokenRow{R"(image-set("a" 1x))", {"f:image-set", "s:a", " ", "dim:1x", ")"}},
        TokenRow{R"(\0 \110000 x)", {"i:\xEF\xBF\xBD\xEF\xBF\xBDx"}},
        // Strings: escapes, a quote of the other kind, a line continuation, a line break.
        TokenRow{R"("a\"b'c")", {"s:a\"b'c"}},
        TokenRow{"'a\\\nb'", {"s:ab"}},
        TokenRow{"'a\nb'", {"bad-string", " ", "i:b", "s:", }, std::string("An unclosed string")},
        TokenRow{"\"a } b", {"s:a } b"}, std::string("An unclosed string")},
        // Comments go; one the text does not close swallows the rest.
        TokenRow{"a/* } */b", {"i:a", "i:b"}},
        TokenRow{"a /* }", {"i:a", " "}, std::string("An unclosed comment")},
        TokenRow{"a\\", {"i:a\xEF\xBF\xBD"}, std::string("An escape at the end of the text")},
        TokenRow{"@import #x #1 -->", {"@:import", " ", "#:x", " ", "#:1", " ", "-->"}},
        TokenRow{"<!-- -1.5e3px +.5% 2 - -a", {"<!--", " ", "dim:-1.5e3px", " ", "%:+.5%", " ", "n:2", " ", "d:-", " ", "i:-a"}},
        TokenRow{"a[x=\"]\"]{}", {"i:a", "[", "i:x", "d:=", "s:]", "]", "{", "}"}}));

}  // namespace
}  // namespace tessiva::converter
