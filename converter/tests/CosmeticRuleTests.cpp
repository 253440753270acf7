/*
 * Pins down how the text of a cosmetic rule is read: where its marker sits, which kind flags it
 * sets, how domains and modifiers are split from the content, and which rules are refused. In the
 * parameterized tests a row struct holds the input and the expected outcome, and one test body
 * compares them. Parsing happens in the CosmeticRule constructor, which reports a refusal by
 * throwing SyntaxError, so the refusal tests construct a rule inside a try block and count
 * reaching the next statement as a failure. The Safari version is part of the input, since the
 * same content can be native on one version and extended on another.
 */
#include <gtest/gtest.h>

#include "converter/CosmeticRule.h"
#include "converter/SyntaxError.h"

namespace tessiva::converter {
namespace {

using C = SafariVersion::Case;
using M = CosmeticRuleMarker;
using Domains = std::vector<std::string>;

struct MarkerRow {
    std::string text;
    // Offset of the marker's first character, or -1 when no marker is found. In a##b it is 1; in
    // ###ad it is 0, and the third # belongs to the content.
    long index;
    // Empty in the same rows where index is -1; the two must agree, as the test compares both.
    std::optional<M> marker;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// row type. Without it a failing case would be printed as raw bytes.
std::ostream& operator<<(std::ostream& os, const MarkerRow& row) { return os << row.text; }

class FindMarker : public ::testing::TestWithParam<MarkerRow> {};

TEST_P(FindMarker, Finds) {
    const auto found = findCosmeticRuleMarker(GetParam().text);
    EXPECT_EQ(found.index, GetParam().index);
    EXPECT_EQ(found.marker, GetParam().marker);
}

// The last rows guard the edges. Text that stops in the middle of a marker, such as a# or ab#$?,
// must give -1. A leading || or @@|| rules out a marker even when ## follows later, and a single $
// before script does not count as $$. A bare ## gives -1 too, whereas example.org## is refused
// further down for its empty content.
INSTANTIATE_TEST_SUITE_P(
    Markers, FindMarker,
    ::testing::Values(MarkerRow{"a##b", 1, M::elementHiding}, MarkerRow{"a#@#b", 1, M::elementHidingException},
                      MarkerRow{"a#?#b", 1, M::elementHidingExtCSS}, MarkerRow{"a#@?#b", 1, M::elementHidingExtCSSException},
                      MarkerRow{"a#$#b", 1, M::css}, MarkerRow{"a#@$#b", 1, M::cssException},
                      MarkerRow{"a#$?#b", 1, M::cssExtCSS}, MarkerRow{"a#@$?#b", 1, M::cssExtCSSException},
                      MarkerRow{"a#%#b", 1, M::javascript}, MarkerRow{"a#@%#b", 1, M::javascriptException},
                      MarkerRow{"a$$b", 1, M::html}, MarkerRow{"a$@$b", 1, M::htmlException},
                      MarkerRow{"###ad", 0, M::elementHiding}, MarkerRow{"##", -1, std::nullopt},
                      MarkerRow{"@@||a.example##x", -1, std::nullopt}, MarkerRow{"||a.example##x", -1, std::nullopt},
                      MarkerRow{"||a.example^$script", -1, std::nullopt}, MarkerRow{"a#", -1, std::nullopt},
                      MarkerRow{"ab#@", -1, std::nullopt}, MarkerRow{"ab#$?", -1, std::nullopt}));

TEST(CosmeticRuleMarker, TextRoundTrip) {
    // Walks the enumerators by number, which relies on them running without gaps from 0 and on
    // htmlException being the last. A marker placed after it would go untested.
    for (int i = 0; i <= static_cast<int>(M::htmlException); ++i) {
        const auto marker = static_cast<M>(i);
        // The way there and back fails if two markers share a text or if one of the two lookups
        // lacks a marker.
        EXPECT_EQ(markerFromText(markerText(marker)), marker);
    }
    // A lone # begins many markers but is none, so the lookup has to match the whole text.
    EXPECT_EQ(markerFromText("#"), std::nullopt);
}

struct KindRow {
    std::string text;
    // The table fills these by position, so the order here must match the rows; swapping two flags
    // would still compile.
    bool elemhide, injectCss, extendedCss, script, scriptlet, whitelist;
};

std::ostream& operator<<(std::ostream& os, const KindRow& row) { return os << row.text; }

class CosmeticKinds : public ::testing::TestWithParam<KindRow> {};

TEST_P(CosmeticKinds, SetsFlags) {
    const auto& row = GetParam();
    // From 16.4 on, a plain :has() is native, so the rows with :has() inside :has() get their
    // extended flag from the nesting and not from :has() itself.
    CosmeticRule rule(row.text, C::safari16_4);
    EXPECT_EQ(rule.isElemhide, row.elemhide);
    EXPECT_EQ(rule.isInjectCss, row.injectCss);
    EXPECT_EQ(rule.isExtendedCss, row.extendedCss);
    EXPECT_EQ(rule.isScript, row.script);
    EXPECT_EQ(rule.isScriptlet, row.scriptlet);
    EXPECT_EQ(rule.isWhiteList, row.whitelist);
}

// A ? in the marker turns on extendedCss, an @ turns on whitelist, and a scriptlet counts as a
// script too. Content can override the marker: ##.b {color: red} ends up as injectCss with
// elemhide off. A removal goes to the page script when it is the sole declaration, whatever its
// case and spacing, so { Remove : TRUE } is extended while { remove: true; color: red } stays
// plain injected CSS.
INSTANTIATE_TEST_SUITE_P(
    Markers, CosmeticKinds,
    ::testing::Values(KindRow{"##.banner", true, false, false, false, false, false},
                      KindRow{"#@#.banner", true, false, false, false, false, true},
                      KindRow{"#?#.banner", true, false, true, false, false, false},
                      KindRow{"#@?#.banner", true, false, true, false, false, true},
                      KindRow{"#$#.banner { color: red }", false, true, false, false, false, false},
                      KindRow{"#@$#.banner { color: red }", false, true, false, false, false, true},
                      KindRow{"#$?#.banner { color: red }", false, true, true, false, false, false},
                      KindRow{"#@$?#.banner { color: red }", false, true, true, false, false, true},
                      KindRow{"#%#window.x = 1", false, false, false, true, false, false},
                      KindRow{"#@%#window.x = 1", false, false, false, true, false, true},
                      KindRow{"#%#//scriptlet('log')", false, false, false, true, true, false},
                      // A hiding rule WebKit could not apply goes where the engine applies it.
                      KindRow{"##.b {color: red}", false, true, false, false, false, false},
                      KindRow{"##div:has(.a:has(.b))", true, false, true, false, false, false},
                      // A removal is nothing a style sheet can do: the page script removes.
                      KindRow{"##.b {remove:true;}", false, true, true, false, false, false},
                      KindRow{"#$#.b { Remove : TRUE }", false, true, true, false, false, false},
                      KindRow{"#$#.b { remove: true; color: red }", false, true, false, false, false, false},
                      // A style whose selector needs the page script goes to it.
                      KindRow{"#$#div:has(.a:has(.b)) { color: red }", false, true, true, false, false, false}));

// A style whose selector neither WebKit nor the page script parses is refused, never
// injected as a style sheet that drops it.
TEST(CosmeticRule, AStyleWithASelectorNothingParsesIsRefused) {
    // Pairs a rule with a fragment of the expected message. In the last one the combinator has
    // nothing after it, so the parser meets the brace where a selector should begin.
    const std::pair<const char*, const char*> cases[] = {
        {"example.org#$#.a:matches-media(min-width: 1px) { color: red }", "Unsupported pseudo-class :matches-media"},
        {"example.org#$#a[href=http://x] { color: red }", "Invalid attribute selector"},
        {"example.org#$#.a > { color: red }", "Unexpected character '{' in a selector"},
    };
    for (const auto& [text, message] : cases) {
        // All cases run through the same statements, so the trace is what tells which rule a
        // failure belongs to.
        SCOPED_TRACE(text);
        try {
            CosmeticRule rule(text, C::safari26);
            // Reached when the constructor did not throw. ADD_FAILURE does not end the test, so
            // the remaining cases still run.
            ADD_FAILURE() << "accepted";
        } catch (const SyntaxError& error) {
            EXPECT_NE(std::string(error.what()).find(message), std::string::npos) << error.what();
        }
    }
}

// Extended CSS detection depends on what the target's CSS engine knows natively.
struct ExtCssRow {
    // Selector text alone, without domains or marker, as isExtendedCssContent expects it.
    std::string content;
    SafariVersion version;
    bool extended;
};

std::ostream& operator<<(std::ostream& os, const ExtCssRow& row) {
    // The version is printed as well because the same content appears in several rows with
    // different outcomes.
    return os << row.content << " @" << row.version.description();
}

class ExtendedCss : public ::testing::TestWithParam<ExtCssRow> {};

TEST_P(ExtendedCss, Detects) {
    // The static check builds no rule, so the table can also feed it broken fragments such as
    // a[-ext- that are no complete selector.
    EXPECT_EQ(CosmeticRule::isExtendedCssContent(GetParam().content, GetParam().version), GetParam().extended);
}

// The answer flips where the engine gains a pseudo-class: div:has(> a) is extended on 13 and 16
// but not on 16.4, and div:is(.a) is extended on 13 but not on 14. Names such as :has-text or
// :upward stay extended even on 26. An unknown name does not end the search: in div:x(a):if(b) the
// :if after :x is still found. On unclosed text the two differ, as a:has( counts on 13 while a:is(
// does not.
INSTANTIATE_TEST_SUITE_P(
    PerVersion, ExtendedCss,
    ::testing::Values(ExtCssRow{"div:has-text(ad)", C::safari13, true}, ExtCssRow{"div:has-text(ad)", C::safari26, true},
                      ExtCssRow{"div:has(> a)", C::safari13, true}, ExtCssRow{"div:has(> a)", C::safari16, true},
                      ExtCssRow{"div:has(> a)", C::safari16_4, false}, ExtCssRow{"div:has(> a)", SafariVersion::latest(27), false},
                      ExtCssRow{"div:is(.a)", C::safari13, true}, ExtCssRow{"div:is(.a)", C::safari14, false},
                      ExtCssRow{"div:is(.a)", SafariVersion::latest(14.5), false},
                      ExtCssRow{"div:-abp-has(.a)", C::safari26, true}, ExtCssRow{"div:xpath(//a)", C::safari26, true},
                      ExtCssRow{"div:upward(2)", C::safari26, true}, ExtCssRow{"div:matches-property(a)", C::safari26, true},
                      ExtCssRow{"div:not(.a)", C::safari13, false}, ExtCssRow{"div[-ext-has=a]", C::safari26, true},
                      ExtCssRow{"a[-ext-", C::safari26, true}, ExtCssRow{"[-ext-", C::safari26, true},
                      ExtCssRow{":if(a)", C::safari26, true}, ExtCssRow{"div:x(a):if(b)", C::safari26, true},
                      ExtCssRow{"div :(has)", C::safari26, false}, ExtCssRow{"divdiv:h(a)", C::safari26, false},
                      ExtCssRow{"a:has(", C::safari13, true}, ExtCssRow{"a:is(", C::safari13, false},
                      ExtCssRow{"div:nth-child(2):has-text(x)", C::safari26, true}));

TEST(CosmeticRule, DomainParts) {
    // A * stands for all sites and leaves both lists empty; it is not stored as a domain.
    CosmeticRule any("*##.ad", C::safari15);
    EXPECT_TRUE(any.permittedDomains.empty());
    EXPECT_TRUE(any.restrictedDomains.empty());
    // The ~ decides which list a domain goes to and is stripped from the stored name.
    CosmeticRule listed("example.org,~sub.example.org##.ad", C::safari15);
    EXPECT_EQ(listed.permittedDomains, (Domains{"example.org"}));
    EXPECT_EQ(listed.restrictedDomains, (Domains{"sub.example.org"}));
    // Domains from the modifier are separated by | and come before those written ahead of the
    // marker. The vector comparison makes that order part of the contract.
    CosmeticRule modifiers("[$domain=a.example|b.example]c.example##.ad", C::safari15);
    EXPECT_EQ(modifiers.permittedDomains, (Domains{"a.example", "b.example", "c.example"}));
    // An empty modifier list is accepted, unlike [$domain=], which the failure table expects to be
    // refused.
    CosmeticRule empty("[$]##.ad", C::safari15);
    EXPECT_TRUE(empty.permittedDomains.empty());
    // The modifier is kept as written while the expression is derived from it: / becomes \/, *
    // becomes .* and the dot becomes \. so that /page*.html gives \/page.*\.html.
    CosmeticRule path("[$path=/page*.html]example.org##.ad", C::safari15);
    EXPECT_EQ(path.pathModifier, "/page*.html");
    EXPECT_EQ(path.pathRegExpSource, "\\/page.*\\.html");
    // A path enclosed in slashes is already a regular expression, and pathModifier keeps it with
    // its slashes and escapes untouched.
    CosmeticRule regexPath("[$path=/\\/sub\\/*/]##.ad", C::safari15);
    EXPECT_EQ(regexPath.pathModifier, "/\\/sub\\/*/");
    // A comma separates modifiers, so one inside a path needs a backslash. Here the first comma
    // stays in the path, without its backslash, and the second starts $domain.
    CosmeticRule escapedComma("[$path=/a\\,b,domain=a.example]##.ad", C::safari15);
    EXPECT_EQ(escapedComma.pathModifier, "/a,b");
    EXPECT_EQ(escapedComma.permittedDomains, (Domains{"a.example"}));
}

TEST(CosmeticRule, ContentStartsAfterTheFirstMarker) {
    // The first two characters are the marker, which leaves the id selector #ad-box. Taking a
    // later ## would turn it into a tag name.
    CosmeticRule rule("###ad-box", C::safari15);
    EXPECT_EQ(rule.content, "#ad-box");
    // The raw string needs its x delimiter because the rule itself contains )" and would otherwise
    // end there. The url(x) is harmless text inside a CSS string; the failure table has the
    // unquoted form refused.
    CosmeticRule css(R"x(example.org#$#.a { content: "url(x)" })x", C::safari15);
    EXPECT_EQ(css.content, R"x(.a { content: "url(x)" })x");
}

struct CosmeticFailure {
    std::string text;
    // Built with the same factories as the expected error and compared through description(), so
    // the wording has to match in full.
    SyntaxError error;
};

std::ostream& operator<<(std::ostream& os, const CosmeticFailure& row) { return os << row.text; }

class CosmeticFailures : public ::testing::TestWithParam<CosmeticFailure> {};

TEST_P(CosmeticFailures, Fails) {
    try {
        // Safari 15 matters for the /ads/ row: a regular expression as a domain is refused here
        // but accepted on 26 by a test below.
        CosmeticRule rule(GetParam().text, C::safari15);
        ADD_FAILURE() << "accepted";
    } catch (const SyntaxError& error) {
        EXPECT_EQ(error.description(), GetParam().error.description());
    }
}

// The $$ and $@$ markers are recognized by findCosmeticRuleMarker, yet the constructor refuses
// rules that use them. An exception with $path is refused for the script marker #@%# as well as
// for #@#.
INSTANTIATE_TEST_SUITE_P(
    Cases, CosmeticFailures,
    ::testing::Values(
        CosmeticFailure{"||example.org^", SyntaxError::invalidRule("Not a cosmetic rule")},
        CosmeticFailure{"example.org##", SyntaxError::invalidRule("Rule content is empty")},
        CosmeticFailure{"example.org$$script", SyntaxError::invalidRule("Unsupported rule type")},
        CosmeticFailure{"example.org$@$script", SyntaxError::invalidRule("Unsupported rule type")},
        CosmeticFailure{"[##.ad", SyntaxError::invalidModifier("Invalid option format")},
        CosmeticFailure{"[$path=/a##.ad", SyntaxError::invalidModifier("Invalid option format")},
        CosmeticFailure{"[x]##.ad", SyntaxError::invalidModifier("Invalid cosmetic rule modifier")},
        CosmeticFailure{"[$domain=]##.ad", SyntaxError::invalidModifier("$domain modifier cannot be empty")},
        CosmeticFailure{"[$path]##.ad", SyntaxError::invalidRule("$path modifier cannot be empty")},
        CosmeticFailure{"[$url=x]##.ad", SyntaxError::invalidModifier("Unsupported modifier url")},
        CosmeticFailure{"[$path=/p]example.org#@#.ad",
                        SyntaxError::invalidRule("CSS exception rules with $path modifier are not supported")},
        CosmeticFailure{"[$path=/p]example.org#@%#x()",
                        SyntaxError::invalidRule("CSS exception rules with $path modifier are not supported")},
        CosmeticFailure{"example.org#$#.a { background: url(x) }", SyntaxError::invalidRule("Forbidden style in a CSS rule")},
        CosmeticFailure{"x##.ad", SyntaxError::invalidModifier("Domain is too short: x")},
        CosmeticFailure{"/ads/##.ad",
                        SyntaxError::invalidModifier("Using regular expression for domain modifier is not supported")},
        CosmeticFailure{"[$path=/bü]##.ad", SyntaxError::invalidPattern("Non ASCII characters are not supported")},
        CosmeticFailure{"example.org##.b:others()", SyntaxError::invalidRule("Unsupported pseudo-class :others")},
        CosmeticFailure{"example.org##^script:has-text(x)",
                        SyntaxError::invalidRule("HTML filtering rules are not supported")},
        CosmeticFailure{"example.org#@#^responseheader(x-ad)",
                        SyntaxError::invalidRule("Response header filtering is not supported")}));

TEST(CosmeticRule, RegexDomainOnSafari26) {
    CosmeticRule rule("/ads[0-9]\\.example/##.ad", C::safari26);
    // The expression is stored with its enclosing slashes, which set it apart from a plain domain.
    EXPECT_EQ(rule.permittedDomains, (Domains{"/ads[0-9]\\.example/"}));
}

// The engine matches pages against plain and wildcard domains only.
TEST(CosmeticRule, AdvancedRulesRefuseRegexDomains) {
    // One rule each for a scriptlet, an injected style and extended CSS. The last has the
    // expression as an excluded domain, so both domain lists must be checked.
    for (const char* text : {R"(/tamil(\d)?\.[a-z]{3}/#%#//scriptlet("ubo-nano-stb", "countdown"))",
                             "/ads[0-9]/#$#.a { color: red }", "example.org,~/ads[0-9]/#?#.a:has-text(x)"}) {
        try {
            // On this version a plain hiding rule may have such a domain, so the refusal comes
            // from the kind of rule and not from the version.
            CosmeticRule rule(text, C::safari26);
            ADD_FAILURE() << "accepted " << text;
        } catch (const SyntaxError& error) {
            EXPECT_EQ(error.message(), "Regular-expression domains are not supported in advanced rules") << text;
        }
    }
}

}  // namespace
}  // namespace tessiva::converter
