// The hiding-selector classifier against WebKit's own selector parser: every shape it
// calls native compiles alone to a filter, and the shapes WebKit drops are never native.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "converter/ContentBlockerConverter.h"
#include "converter/CssSelector.h"
#include "platform/contentfilter/ContentFilterCompiler.h"
#include "testsupport/TempDir.h"

namespace tessiva::converter {
namespace {

using C = SafariVersion::Case;
using CssSelector::Kind;

struct Shape {
    const char* selector;
    Kind kind;              // the classifier's verdict on the newest target
    bool webkitDrops = false;  // checked against WebKit: a shape it really drops
};

// Drawn from WebKit's selector grammar: simple selectors, namespaces, attribute forms
// and flags, combinators, pseudo-elements and what may follow them, and the argument
// grammar of functional pseudo-classes.
const Shape kShapes[] = {
    // Simple selectors and combinators.
    {"div", Kind::native},
    {"*", Kind::native},
    {".ad", Kind::native},
    {"#top", Kind::native},
    {R"(.lg\:flex)", Kind::native},
    {R"(#\31 23)", Kind::native},
    // Escapes in every place a name stands, a pseudo's own name too.
    {R"(div:h\over, :\68 over, div::bef\ore, .g\e9 h, .a\-b\=c\_d)", Kind::native},
    {"div > .a + .b ~ span .c", Kind::native},
    {"div>.a+.b~span", Kind::native},
    {".a*", Kind::unsupported, true},
    {".a div", Kind::native},
    {"[a]div", Kind::unsupported, true},
    {"a || b", Kind::unsupported, true},
    {"a >> b", Kind::unsupported, true},
    {".a||.b", Kind::unsupported, true},
    // Namespaces: none is declared, so only «*|» and «|» parse.
    {"*|div", Kind::native},
    {"|div", Kind::native},
    {"*|*", Kind::native},
    {"svg|a", Kind::unsupported, true},
    {"[*|href]", Kind::native},
    {"[xlink|href]", Kind::unsupported, true},
    // Attribute selectors.
    {"[data-ad]", Kind::native},
    {R"([href^="http://x"])", Kind::native},
    {"[href^='http://x']", Kind::native},
    {"[class~=ad]", Kind::native},
    {"[lang|=en]", Kind::native},
    {R"([id$="-ad"])", Kind::native},
    {R"([src*="/ads/"])", Kind::native},
    {"[ data-x = ad ]", Kind::native},
    {R"([title="AD" i])", Kind::native},
    {"[title=AD I]", Kind::native},
    {"[href^=http://x]", Kind::unsupported, true},
    {R"([a="x" s])", Kind::unsupported, true},
    {"[width=100]", Kind::unsupported, true},
    {"[a=]", Kind::unsupported, true},
    {"[=a]", Kind::unsupported, true},
    {R"([a=="x"])", Kind::unsupported, true},
    // Pseudo-elements and what may follow them.
    {"a::before", Kind::native},
    {"a:after", Kind::native},
    {"::-webkit-scrollbar", Kind::native},
    {"p::first-line", Kind::native},
    {"a::before:hover", Kind::unsupported, true},
    {"a::after.b", Kind::unsupported, true},
    {"a::before > b", Kind::unsupported, true},
    {"a::before b", Kind::unsupported, true},
    {"a:before:hover", Kind::unsupported, true},
    {":not(::before)", Kind::unsupported, true},
    // Functional pseudo-classes and their arguments.
    {"li:nth-child(2n+1)", Kind::native},
    {"li:nth-child( -n + 3 )", Kind::native},
    {"li:nth-child(odd of .a)", Kind::native},
    {"li:nth-last-child(n-1)", Kind::native},
    {"li:nth-of-type(EVEN)", Kind::native},
    {"li:nth-of-type(3)", Kind::native},
    {"li:nth-child(2 n)", Kind::unsupported, true},
    {"li:nth-of-type(odd of .a)", Kind::unsupported, true},
    {"li:nth-child(x)", Kind::unsupported, true},
    {"p:lang(en)", Kind::native},
    {R"(p:lang("en"))", Kind::native},
    {"p:lang(1)", Kind::unsupported, true},
    {"p:dir(rtl)", Kind::native},
    {"p:dir(1)", Kind::unsupported, true},
    {"div:not(.a, .b > c)", Kind::native},
    {"div:is(.a, #b)", Kind::native},
    {"div:where(.a)", Kind::native},
    // «:is()» and «:where()» forgive empty selectors in their list; «:not()» does not.
    {"div:is(.a,,.b)", Kind::native},
    {"div:where(, .a)", Kind::native},
    {"div:is()", Kind::native},
    {"div:not(.a,,.b)", Kind::unsupported, true},
    {"div:is(.a >)", Kind::unsupported},
    {"div:has(> .a)", Kind::native},
    {"div:has(+ .a, ~ .b)", Kind::native},
    {"div:-webkit-any(.a, .b)", Kind::native},
    // WebKit closes it at the end, but in an entry shared with other selectors it
    // would swallow the ones after it.
    {"div:not(.a", Kind::unsupported},
    {"div:hover(x)", Kind::unsupported, true},
    {"div:foo", Kind::unsupported, true},
    // Extended CSS: the page script applies it, never a blocker.
    {"div:has-text(ad)", Kind::extended},
    {"div:has(.a:has(.b))", Kind::extended},
};

class SelectorGrammarAgainstWebKit : public ::testing::Test {
protected:
    // One hiding entry with `selector` alone: WebKit skips an entry it cannot parse and
    // refuses a list left empty, so a dropped selector fails the compile.
    bool compilesAlone(const std::string& selector) {
        nlohmann::json entry = {{"trigger", {{"url-filter", ".*"}}},
                                {"action", {{"type", "css-display-none"}, {"selector", selector}}}};
        return compiles(nlohmann::json::array({entry}).dump());
    }
    bool compiles(const std::string& json) { return compiler_.compile("rules", json).ok; }

private:
    testing::TempDir dir_;
    platform::ContentFilterCompiler compiler_{dir_.path() / "store"};
};

TEST_F(SelectorGrammarAgainstWebKit, NativeShapesCompileAloneAndDroppedOnesAreNeverNative) {
    for (const auto& shape : kShapes) {
        SCOPED_TRACE(shape.selector);
        const auto verdict = CssSelector::classify(shape.selector, SafariVersion(C::safari26));
        EXPECT_EQ(verdict.kind, shape.kind) << verdict.message;
        if (verdict.kind == Kind::native) {
            EXPECT_TRUE(compilesAlone(shape.selector)) << "WebKit drops a selector called native";
        }
        if (shape.webkitDrops) {
            EXPECT_FALSE(compilesAlone(shape.selector)) << "WebKit parses a shape the table says it drops";
        }
    }
}

// A selector WebKit drops never shares a hiding entry with valid ones: the valid ones
// stay, and the dropped one is a counted error.
TEST_F(SelectorGrammarAgainstWebKit, ADroppedSelectorNeverTakesItsNeighboursAlong) {
    for (const char* bad : {"a[href^=http://x]", R"(a[a="x" s])", "a::before:hover", "svg|a"}) {
        SCOPED_TRACE(bad);
        const auto result = ContentBlockerConverter().convertArray(
            std::vector<std::string>{"example.org##.ad", std::string("example.org##") + bad}, SafariVersion(C::safari26));
        EXPECT_EQ(result.errorsCount, 1);
        const auto entries = nlohmann::json::parse(result.safariRulesJSON);
        ASSERT_EQ(entries.size(), 1u) << result.safariRulesJSON;
        EXPECT_EQ(entries[0]["action"]["selector"], ".ad");
        // The entry alone: were it dropped, the empty list would fail the compile.
        EXPECT_TRUE(compiles(result.safariRulesJSON));
    }
}

}  // namespace
}  // namespace tessiva::converter
