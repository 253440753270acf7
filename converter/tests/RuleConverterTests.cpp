#include <gtest/gtest.h>

#include "converter/RuleConverter.h"
#include "converter/ScriptletParser.h"
#include "converter/SyntaxError.h"

namespace tessiva::converter {
namespace {

using Texts = std::vector<std::optional<std::string>>;

struct ConversionRow {
    std::string input;
    Texts output;
};

std::ostream& operator<<(std::ostream& os, const ConversionRow& row) { return os << row.input; }

class ForeignSyntax : public ::testing::TestWithParam<ConversionRow> {};

TEST_P(ForeignSyntax, ConvertsByteForByte) { EXPECT_EQ(RuleConverter::convertRule(GetParam().input), GetParam().output); }

INSTANTIATE_TEST_SUITE_P(
    Examples, ForeignSyntax,
    ::testing::Values(
        ConversionRow{"example.org##+js(set-constant, foo, true)",
                      {R"(example.org#%#//scriptlet("ubo-set-constant", "foo", "true"))"}},
        ConversionRow{"example.org#@#+js(set-constant,foo)", {R"(example.org#@%#//scriptlet("ubo-set-constant", "foo"))"}},
        ConversionRow{"##+js(nobab)", {R"(#%#//scriptlet("ubo-nobab"))"}},
        ConversionRow{"example.org##+js()", {std::nullopt}},
        ConversionRow{"example.org##+js", {std::nullopt}},
        ConversionRow{"example.org##+js(remove-attr, 'a\"b')", {R"(example.org#%#//scriptlet("ubo-remove-attr", "a\"b"))"}},
        ConversionRow{"example.org##+js(x, \"quoted\", , y)",
                      {R"(example.org#%#//scriptlet("ubo-x", "quoted", "", "y"))"}},
        ConversionRow{"example.com##+js(no-fetch-if, doubleclick, length:10, {\"type\":\"cors\"})",
                      {R"(example.com#%#//scriptlet("ubo-no-fetch-if", "doubleclick", "length:10", "{\"type\":\"cors\"}"))"}},
        // The parentheses of a regular-expression domain are not the arguments'.
        ConversionRow{R"(/(\d{0,1})?tamilprint(\d{1,2})?\.[a-z]{3,7}/##+js(nano-stb, countdown))",
                      {R"(/(\d{0,1})?tamilprint(\d{1,2})?\.[a-z]{3,7}/#%#//scriptlet("ubo-nano-stb", "countdown"))"}},
        ConversionRow{"example.org#$#log 'Hello world'; abort-on-property-read foo",
                      {R"(example.org#%#//scriptlet("abp-log", "Hello world"))",
                       R"(example.org#%#//scriptlet("abp-abort-on-property-read", "foo"))"}},
        ConversionRow{"example.org#@$#log x", {R"(example.org#@%#//scriptlet("abp-log", "x"))"}},
        // A snippet's calls and arguments are read with their quotes and escapes: a ";"
        // or a blank inside quotes, or escaped, is the argument's; an empty call is none.
        ConversionRow{"example.org#$#log; ", {R"(example.org#%#//scriptlet("abp-log"))"}},
        ConversionRow{"example.org#$#log 'a; b'", {R"(example.org#%#//scriptlet("abp-log", "a; b"))"}},
        ConversionRow{R"(example.org#$#log "a; b";log x;)",
                      {R"(example.org#%#//scriptlet("abp-log", "a; b"))",
                       R"(example.org#%#//scriptlet("abp-log", "x"))"}},
        ConversionRow{R"(example.org#$#log 'it\'s' "a \"b\"" c\ d e\;f)",
                      {R"(example.org#%#//scriptlet("abp-log", "it's", "a \"b\"", "c d", "e;f"))"}},
        ConversionRow{"example.org#$#log a;;  ;log b",
                      {R"(example.org#%#//scriptlet("abp-log", "a"))", R"(example.org#%#//scriptlet("abp-log", "b"))"}},
        ConversionRow{"example.org#$#log 'a'b'c d' '' \"\"",
                      {R"(example.org#%#//scriptlet("abp-log", "abc d", "", ""))"}},
        ConversionRow{R"(example.org#$#log /\d+/ 'x\y' a\\b)",
                      {R"(example.org#%#//scriptlet("abp-log", "/\d+/", "x\y", "a\b"))"}},
        // A «+js()» argument wholly in quotes keeps its separators, and «\,» is a comma.
        ConversionRow{R"(example.org##+js(href-sanitizer, a[href^="/a"]\, a[href^="/b"], ?u))",
                      {R"(example.org#%#//scriptlet("ubo-href-sanitizer", "a[href^=\"/a\"], a[href^=\"/b\"]", "?u"))"}},
        ConversionRow{R"(example.org##+js(set-attr, ':is(.a, li.b) img', src))",
                      {R"(example.org#%#//scriptlet("ubo-set-attr", ":is(.a, li.b) img", "src"))"}},
        ConversionRow{"example.org##+js(x,'a, b',c)", {R"(example.org#%#//scriptlet("ubo-x", "a, b", "c"))"}},
        ConversionRow{R"(example.org##+js(rpnt, script, var t;, `q('#p')?.click();var t;`, sedCount, 1))",
                      {R"(example.org#%#//scriptlet("ubo-rpnt", "script", "var t;", "q('#p')?.click();var t;", )"
                       R"("sedCount", "1"))"}},
        ConversionRow{R"(example.org##+js(rpnt, script, /a{2\,4}/))",
                      {R"(example.org#%#//scriptlet("ubo-rpnt", "script", "/a{2,4}/"))"}},
        // A quote that does not close its argument is the argument's own.
        ConversionRow{R"(example.org##+js(rpnt, script, "}};, "}}; x))",
                      {R"(example.org#%#//scriptlet("ubo-rpnt", "script", "\"}};", "\"}}; x"))"}},
        ConversionRow{"example.org#$#body { display: none }", {"example.org#$#body { display: none }"}},
        // CSS is left to the CSS reader however it ends, and an at-rule is CSS; a snippet
        // is a call by name, whose arguments may hold braces.
        ConversionRow{"example.org#$#div.x { color: red } /* x */", {"example.org#$#div.x { color: red } /* x */"}},
        ConversionRow{"example.org#$#@import url(http://127.0.0.1:9/x);", {"example.org#$#@import url(http://127.0.0.1:9/x);"}},
        ConversionRow{"example.org#$#div.x", {"example.org#$#div.x"}},
        ConversionRow{"example.org#$#log x; div.y", {R"(example.org#%#//scriptlet("abp-log", "x"))", "example.org#$#div.y"}},
        ConversionRow{"example.org#$#abort-on-property-read /[a-z]{3}/",
                      {R"(example.org#%#//scriptlet("abp-abort-on-property-read", "/[a-z]{3}/"))"}},
        ConversionRow{"example.org##h1:style(color: red)", {"example.org#$#h1 { color: red }"}},
        ConversionRow{"example.org#@#h1:style(color: red)", {"example.org#@$#h1 { color: red }"}},
        ConversionRow{"example.org##h1", {"example.org##h1"}},
        ConversionRow{"example.org#?#h1:has-text(x):style(color: red)", {"example.org#$?#h1:has-text(x) { color: red }"}},
        ConversionRow{"example.org#@?#h1:style(color: red)", {"example.org#@$?#h1 { color: red }"}},
        // An id selector right after the marker: its "#" is the selector's, not the marker's.
        ConversionRow{"example.org#?##content:style(color: red)", {"example.org#$?##content { color: red }"}},
        ConversionRow{"example.org#@##content:style(color: red)", {"example.org#@$##content { color: red }"}},
        ConversionRow{"example.org#@?##content:style(color: red)", {"example.org#@$?##content { color: red }"}},
        ConversionRow{"example.org###content:style(color: red)", {"example.org#$##content { color: red }"}},
        // The selector and the argument are read as CSS: strings, escapes and nested
        // parentheses are theirs, and only the :style() that ends the selector is one.
        ConversionRow{R"x(example.org##a[title=":style(x)"]:style(color: red))x",
                      {R"x(example.org#$#a[title=":style(x)"] { color: red })x"}},
        ConversionRow{R"x(example.org##div:style(content: ")" !important))x",
                      {R"x(example.org#$#div { content: ")" !important })x"}},
        ConversionRow{"example.org##div:style(width: calc((1px + 2px) * 3))",
                      {"example.org#$#div { width: calc((1px + 2px) * 3) }"}},
        ConversionRow{R"(example.org##div\:style\(x\):style(color: red))", {R"(example.org#$#div\:style\(x\) { color: red })"}},
        // What is not a style selector stays as written, for the rule parser to refuse.
        ConversionRow{"example.org##div.x:style(color: red) div", {"example.org##div.x:style(color: red) div"}},
        ConversionRow{"example.org##div:style(color: red", {"example.org##div:style(color: red"}},
        ConversionRow{"*$script,domain=a.example|b.example,denyallow=x.example|y.example",
                      {"*$script,domain=a.example|b.example", "@@||x.example^$script,domain=a.example|b.example",
                       "@@||y.example^$script,domain=a.example|b.example"}},
        ConversionRow{"/ads.js$script,domain=a.example,denyallow=x.example",
                      {"/ads.js$script,domain=a.example", "@@||x.example/ads.js$script,domain=a.example",
                       "@@||x.example/*/ads.js$script,domain=a.example"}},
        // "from" is "domain"; every other option goes to the exceptions too.
        ConversionRow{"$image,3p,denyallow=x.example,from=a.example",
                      {"$image,3p,from=a.example", "@@||x.example^$image,3p,from=a.example"}},
        ConversionRow{"*$script,important,domain=a.example,denyallow=x.example,badfilter",
                      {"*$script,important,domain=a.example,badfilter",
                       "@@||x.example^$script,important,domain=a.example,badfilter"}},
        // A pattern that may match anywhere in the path is excepted anywhere in it.
        ConversionRow{"ads.js$script,domain=a.example,denyallow=x.example",
                      {"ads.js$script,domain=a.example", "@@||x.example/*ads.js$script,domain=a.example"}},
        ConversionRow{"*ads.js$script,domain=a.example,denyallow=x.example",
                      {"*ads.js$script,domain=a.example", "@@||x.example/*ads.js$script,domain=a.example"}},
        ConversionRow{"||ads.example^$denyallow=x.example,domain=a.example",
                      {"||ads.example^$denyallow=x.example,domain=a.example"}},
        ConversionRow{"*$denyallow=x.example", {"*$denyallow=x.example"}},
        ConversionRow{"*$domain=a.example,denyallow=~x.example", {"*$domain=a.example,denyallow=~x.example"}},
        ConversionRow{"*$domain=a.example,denyallow=*.example", {"*$domain=a.example,denyallow=*.example"}},
        ConversionRow{"", {""}},
        ConversionRow{"||example.org^", {"||example.org^"}}));

// A line that cannot mean what it says is refused by name.
struct RefusedRow {
    std::string input;
    std::string message;
};

std::ostream& operator<<(std::ostream& os, const RefusedRow& row) { return os << row.input; }

class ForeignSyntaxRefused : public ::testing::TestWithParam<RefusedRow> {};

TEST_P(ForeignSyntaxRefused, ByName) {
    try {
        RuleConverter::convertRule(GetParam().input);
        ADD_FAILURE() << "converted";
    } catch (const SyntaxError& error) {
        EXPECT_EQ(error.message(), GetParam().message);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Examples, ForeignSyntaxRefused,
    ::testing::Values(
        // An exception's hosts can only be taken back out of it by a blocking rule, which
        // would block what no rule blocked.
        RefusedRow{"@@*$script,domain=a.example,denyallow=x.example",
                   "An exception rule cannot use $denyallow: content blocking cannot take hosts out of an exception"},
        RefusedRow{"@@*.js|$script,3p,important,domain=a.example,denyallow=x.example",
                   "An exception rule cannot use $denyallow: content blocking cannot take hosts out of an exception"},
        RefusedRow{"/ads[0-9]\\.js/$script,domain=a.example,denyallow=x.example",
                   "$denyallow cannot be used with a regular-expression pattern"},
        RefusedRow{"*$doc,domain=a.example,denyallow=x.example",
                   "$denyallow cannot be used with $document: its exceptions would allow whole pages"},
        RefusedRow{"*$script,domain=a.example,denyallow=", "Empty domain in $denyallow"},
        RefusedRow{"*$script,domain=a.example,denyallow=x.example||y.example", "Empty domain in $denyallow"},
        RefusedRow{"*$script,domain=a.example,denyallow=x.example/ads",
                   "Domain holds a character a host name cannot have: x.example/ads"},
        RefusedRow{"*$script,domain=a.example,denyallow=x.example,denyallow=y.example", "$denyallow may be given once"},
        RefusedRow{"example.org#$#log 'a; b", "Unclosed quote in the arguments of a snippet"},
        RefusedRow{"example.org#$#log a\\; 'b", "Unclosed quote in the arguments of a snippet"},
        RefusedRow{"example.org#$#;;", "A snippet rule without a call"}));

TEST(QuoteScriptletArgument, Forms) {
    EXPECT_EQ(RuleConverter::quoteScriptletArgument(""), "\"\"");
    EXPECT_EQ(RuleConverter::quoteScriptletArgument("\""), "\"\\\"\"");
    EXPECT_EQ(RuleConverter::quoteScriptletArgument("''a\"b''"), "\"a\\\"b\"");
    EXPECT_EQ(RuleConverter::quoteScriptletArgument("\"a'b\""), "\"a'b\"");
    EXPECT_EQ(RuleConverter::quoteScriptletArgument("a\"b"), "\"a\\\"b\"");
    // A backslash the parser would not take as an escape is written as it stands.
    EXPECT_EQ(RuleConverter::quoteScriptletArgument(R"(/\.js$/)"), R"("/\.js$/")");
}

// The engine reads each argument back with the scriptlet parser: it must get exactly
// what the list gave (without the quotes around it).
TEST(QuoteScriptletArgument, ParserReadsBackTheArgument) {
    const std::pair<std::string, std::string> cases[] = {
        {R"({"type":"cors"})", R"({"type":"cors"})"},
        {R"(a\)", R"(a\)"},
        {R"(\)", R"(\)"},
        {R"('\')", R"(\)"},
        {R"(a\\b)", R"(a\\b)"},
        {R"(a\"b)", R"(a\"b)"},
        {R"(/"adPlacements.*?([A-Z]"\}|"\}{2\,4})\}\]\,/)", R"(/"adPlacements.*?([A-Z]"\}|"\}{2\,4})\}\]\,/)"},
        {R"('"adPlacements"')", R"("adPlacements")"},
        {R"("pattern": "popMagic")", R"(pattern": "popMagic)"},
        {"it's", "it's"},
        {"\"", "\""},
    };
    for (const auto& [argument, expected] : cases) {
        const std::string call = "//scriptlet(\"log\", " + RuleConverter::quoteScriptletArgument(argument) + ")";
        EXPECT_EQ(ScriptletParser::parse(call), (ScriptletParser::Scriptlet{"log", {expected}})) << argument;
    }
}

TEST(StyleRule, KeepsCharactersBeyondASCII) {
    EXPECT_EQ(RuleConverter::convertStyleRule("a.example##h1.é:style(content: 'é')"),
              "a.example#$#h1.é { content: 'é' }");
}

}  // namespace
}  // namespace tessiva::converter
