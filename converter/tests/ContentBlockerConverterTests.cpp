#include <gtest/gtest.h>

#include <random>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "converter/ContentBlockerConverter.h"
#include "converter/ContentBlockerType.h"
#include "converter/CosmeticRule.h"
#include "converter/ConverterLogger.h"
#include "converter/CssSelector.h"
#include "testsupport/RepeatedText.h"

namespace tessiva::converter {
namespace {

using C = SafariVersion::Case;
using Strings = std::vector<std::string>;

ConversionResult convert(const Strings& rules, SafariVersion version = C::safari16_4, bool advanced = false,
                         std::optional<std::int64_t> budget = std::nullopt, std::stop_token progress = {}) {
    return ContentBlockerConverter().convertArray(rules, version, advanced, budget, progress);
}

TEST(ConversionResult, PlaceholderIsOneRuleThatDoesNothing) {
    const auto json = nlohmann::json::parse(ConversionResult::EMPTY_RESULT_JSON);
    ASSERT_EQ(json.size(), 1u);
    EXPECT_EQ(json[0]["action"]["type"], "ignore-previous-rules");
    EXPECT_TRUE(std::string_view(ConversionResult::EMPTY_RESULT_JSON)
                    .starts_with(R"([{"trigger": {"url-filter": ".*","if-domain": [")"));
    EXPECT_TRUE(std::string_view(ConversionResult::EMPTY_RESULT_JSON)
                    .ends_with(R"("]},"action":{"type": "ignore-previous-rules"}}])"));
}

TEST(ConversionResult, ReportAndEncodingAreExact) {
    ConversionResult result{.sourceRulesCount = 7, .sourceSafariCompatibleRulesCount = 5, .safariRulesCount = 3,
                            .advancedRulesCount = 2, .discardedSafariRules = 1, .errorsCount = 4,
                            .safariRulesJSON = "[\"é\"]", .advancedRulesText = "a\nbc"};
    EXPECT_EQ(result.description(),
              "## Conversion status\n\n* Source rules count: 7\n* Source rules compatible with Safari: 5\n"
              "* Failed to convert: 4\n* Discarded due to limits: 1\n\n## Result\n\n* Safari JSON rules count: 3\n"
              "* JSON size: 6\n* Advanced rules count: 2\n* Advanced rules size: 4");
    EXPECT_EQ(result.toJSON(),
              R"({"sourceRulesCount":7,"sourceSafariCompatibleRulesCount":5,"safariRulesCount":3,)"
              R"("advancedRulesCount":2,"discardedSafariRules":1,"errorsCount":4,"safariRulesJSON":"[\"é\"]",)"
              R"("advancedRulesText":"a\nbc"})");
    EXPECT_EQ(ConversionResult::fromJSON(result.toJSON()), result);

    result.advancedRulesText.reset();
    EXPECT_TRUE(result.description().ends_with("* Advanced rules size: 0"));
    EXPECT_EQ(result.toJSON().find("advancedRulesText"), std::string::npos);
    EXPECT_EQ(ConversionResult::fromJSON(result.toJSON()), result);
}

TEST(ContentBlockerConverter, EmptyInputGivesThePlaceholder) {
    for (bool advanced : {false, true}) {
        const auto result = convert({}, C::safari15, advanced);
        EXPECT_EQ(result, ConversionResult::cancelled());
    }
}

TEST(ContentBlockerConverter, AdvancedOnlyInput) {
    const Strings rules{"example.org#%#//scriptlet('abort-on-property-read', 'ads')"};
    const auto on = convert(rules, C::safari16_4, true);
    EXPECT_EQ(on.safariRulesJSON, ConversionResult::EMPTY_RESULT_JSON);
    EXPECT_EQ(on.safariRulesCount, 0);
    EXPECT_EQ(on.sourceRulesCount, 1);
    EXPECT_EQ(on.sourceSafariCompatibleRulesCount, 0);
    EXPECT_EQ(on.advancedRulesCount, 1);
    EXPECT_EQ(on.advancedRulesText, rules[0]);
    EXPECT_EQ(on.errorsCount, 0);

    const auto off = convert(rules, C::safari16_4, false);
    EXPECT_EQ(off.advancedRulesCount, 0);
    EXPECT_FALSE(off.advancedRulesText);
    EXPECT_EQ(off.safariRulesJSON, ConversionResult::EMPTY_RESULT_JSON);
}

TEST(ContentBlockerConverter, SplittingSafariAndAdvancedRules) {
    const Strings rules{"||ads.example^",
                        "@@||a.example^$elemhide",
                        "@@||b.example^$jsinject",
                        "@@||c.example^$urlblock",
                        "##.banner",
                        "d.example#$#.ad { display: none !important; }",
                        "d.example#?#.ad:contains(x)",
                        "d.example##+js(nobab)",
                        "@@||e.example^$document"};
    const auto result = convert(rules, C::safari16_4, true);
    EXPECT_EQ(result.sourceRulesCount, 9);
    EXPECT_EQ(result.sourceSafariCompatibleRulesCount, 5);
    EXPECT_EQ(result.advancedRulesCount, 6);
    EXPECT_EQ(result.advancedRulesText,
              "@@||a.example^$elemhide\n@@||b.example^$jsinject\nd.example#$#.ad { display: none !important; }\n"
              "d.example#?#.ad:contains(x)\nd.example#%#//scriptlet(\"ubo-nobab\")\n@@||e.example^$document");
    EXPECT_EQ(result.safariRulesCount, 5);
    EXPECT_EQ(result.errorsCount, 0);
}

TEST(ContentBlockerConverter, ErrorsOfBothStagesAreCounted) {
    std::vector<std::string> log;
    Logger::ScopedHook hook([&](std::string_view m) { log.emplace_back(m); });
    const auto result = convert({"||a.example^$bogus", "||b.example^$method=post", "||c.example^"}, C::safari16_4);
    EXPECT_EQ(result.errorsCount, 2);
    EXPECT_EQ(result.safariRulesCount, 1);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "(ContentBlockerConverter) - Compilation result: " + result.description());
}

// Distinct blocking rules, one entry each.
Strings blockingRules(std::size_t n) {
    Strings rules;
    rules.reserve(n);
    for (std::size_t i = 0; i < n; ++i) rules.push_back(fmt::format("||ads{}.example/x", i));
    return rules;
}

TEST(ContentBlockerConverter, RuleLimitCutsFromTheEnd) {
    const Strings rules = blockingRules(50001);
    const auto old = convert(rules, C::safari14);
    EXPECT_EQ(old.safariRulesCount, 50000);
    EXPECT_EQ(old.discardedSafariRules, 1);
    const auto json = nlohmann::json::parse(old.safariRulesJSON);
    ASSERT_EQ(json.size(), 50000u);
    EXPECT_EQ(json.back()["trigger"]["url-filter"], R"(^[^:]+://+([^:/]+\.)?ads49999\.example\/x)");

    const auto modern = convert(rules, C::safari15);
    EXPECT_EQ(modern.safariRulesCount, 50001);
    EXPECT_EQ(modern.discardedSafariRules, 0);
}

TEST(ContentBlockerConverter, RuleLimitKeepsTheException) {
    Strings rules = blockingRules(50000);
    rules.push_back("@@||ads7.example/x$script");
    const auto result = convert(rules, C::safari14);
    EXPECT_EQ(result.safariRulesCount, 50000);
    EXPECT_EQ(result.discardedSafariRules, 1);
    const auto json = nlohmann::json::parse(result.safariRulesJSON);
    ASSERT_EQ(json.size(), 50000u);
    EXPECT_EQ(json.back()["action"]["type"], "ignore-previous-rules");
    EXPECT_EQ(json[json.size() - 2]["trigger"]["url-filter"], R"(^[^:]+://+([^:/]+\.)?ads49998\.example\/x)");
}

TEST(ContentBlockerConverter, ByteBudget) {
    const Strings rules{"||a.example/x", "||b.example/x", "||c.example/x"};
    const auto whole = convert(rules);
    const auto size = static_cast<std::int64_t>(whole.safariRulesJSON.size());
    EXPECT_EQ(convert(rules, C::safari16_4, false, size).safariRulesCount, 3);
    const auto cut = convert(rules, C::safari16_4, false, size - 1);
    EXPECT_EQ(cut.safariRulesCount, 2);
    EXPECT_EQ(cut.discardedSafariRules, 1);

    const auto none = convert(rules, C::safari16_4, false, 20);
    EXPECT_EQ(none.safariRulesJSON, ConversionResult::EMPTY_RESULT_JSON);
    EXPECT_EQ(none.safariRulesCount, 0);
    EXPECT_EQ(none.discardedSafariRules, 3);
}

TEST(ContentBlockerConverter, CancelledBeforeParsing) {
    std::stop_source stop;
    stop.request_stop();
    std::vector<std::string> log;
    Logger::ScopedHook hook([&](std::string_view m) { log.emplace_back(m); });
    const auto result = convert({"||a.example^$bogus", "##.ad"}, C::safari16_4, true, std::nullopt, stop.get_token());
    EXPECT_EQ(result, ConversionResult::cancelled());
    EXPECT_TRUE(log.empty()) << "nothing may be parsed";
}

TEST(ContentBlockerConverter, CancelledWhileCompilingKeepsTheParseCounts) {
    // The stop is requested by the compiler's first conversion failure, after the
    // checkpoints before compiling have passed.
    std::stop_source stop;
    Logger::ScopedHook hook([&](std::string_view m) {
        if (m.starts_with("(BlockerEntryFactory)")) stop.request_stop();
    });
    const auto result = convert({"||a.example^$method=post", "##.ad", "d.example##+js(nobab)"}, C::safari16_4, true,
                                std::nullopt, stop.get_token());
    EXPECT_EQ(result.safariRulesJSON, ConversionResult::EMPTY_RESULT_JSON);
    EXPECT_EQ(result.safariRulesCount, 0);
    EXPECT_EQ(result.discardedSafariRules, 0);
    EXPECT_EQ(result.sourceRulesCount, 3);
    EXPECT_EQ(result.sourceSafariCompatibleRulesCount, 2);
    EXPECT_EQ(result.errorsCount, 1);
    EXPECT_EQ(result.advancedRulesCount, 1);
}

TEST(ContentBlockerConverter, AllowlistRuleBuilders) {
    EXPECT_EQ(ContentBlockerConverter::createAllowlistRule("example.org"), "@@||example.org$document");
    EXPECT_EQ(ContentBlockerConverter::createAllowlistRule(""), "@@||$document");
    EXPECT_FALSE(ContentBlockerConverter::createInvertedAllowlistRule({}));
    EXPECT_FALSE(ContentBlockerConverter::createInvertedAllowlistRule({"", ""}));
    EXPECT_EQ(ContentBlockerConverter::createInvertedAllowlistRule({"a.example", "", "b.example"}),
              "@@||*$document,domain=~a.example|~b.example");
}

TEST(ContentBlockerType, RawValues) {
    EXPECT_EQ(ContentBlockerTypes::fromRawValue(5), ContentBlockerType::security);
    EXPECT_FALSE(ContentBlockerTypes::fromRawValue(6));
    EXPECT_FALSE(ContentBlockerTypes::fromRawValue(-1));
    for (std::size_t i = 0; i < ContentBlockerTypes::allCases.size(); ++i)
        EXPECT_EQ(ContentBlockerTypes::rawValue(ContentBlockerTypes::allCases[i]), static_cast<int>(i));
    EXPECT_EQ(nlohmann::json(ContentBlockerType::socialWidgetsAndAnnoyances).dump(), "2");
    EXPECT_EQ(nlohmann::json(5).get<ContentBlockerType>(), ContentBlockerType::security);
    EXPECT_THROW(nlohmann::json(6).get<ContentBlockerType>(), nlohmann::json::exception);
    EXPECT_THROW(nlohmann::json(-1).get<ContentBlockerType>(), nlohmann::json::exception);
}

// Every selector of the hiding entries written, one by one.
Strings hidingSelectors(const ConversionResult& result) {
    Strings selectors;
    if (result.safariRulesCount == 0) return selectors;
    for (const auto& entry : nlohmann::json::parse(result.safariRulesJSON)) {
        if (!entry["action"].contains("selector")) continue;
        const auto list = entry["action"]["selector"].get<std::string>();
        for (auto selector : CssSelector::splitList(list)) selectors.emplace_back(selector);
    }
    return selectors;
}

struct SelectorRouting {
    Strings rules;
    SafariVersion version;
    Strings hidden;        // selectors of the hiding entries
    std::int64_t advanced;  // rules set apart for the engine
    std::int64_t errors;
};

std::ostream& operator<<(std::ostream& os, const SelectorRouting& row) { return os << row.rules.back(); }

class SelectorsWebKitDrops : public ::testing::TestWithParam<SelectorRouting> {};

// WebKit drops a hiding entry whole for one selector it cannot parse: such a selector
// never joins the others.
TEST_P(SelectorsWebKitDrops, NeverJoinAHidingEntry) {
    const auto result = convert(GetParam().rules, GetParam().version, true);
    EXPECT_EQ(hidingSelectors(result), GetParam().hidden);
    EXPECT_EQ(result.advancedRulesCount, GetParam().advanced);
    EXPECT_EQ(result.errorsCount, GetParam().errors);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SelectorsWebKitDrops,
    ::testing::Values(
        SelectorRouting{{"example.org##.ad", "example.org##.b {remove:true;}"}, C::safari26, {".ad"}, 1, 0},
        SelectorRouting{{"##.ad", "##.b:others()"}, C::safari26, {".ad"}, 0, 1},
        SelectorRouting{{"##.ad", "##.b:matches-css-before(content: x)"}, C::safari16_4, {".ad"}, 1, 0},
        SelectorRouting{{"##.ad", "##.b:matches-css-after(content: x)"}, C::safari26, {".ad"}, 1, 0},
        SelectorRouting{{"##.ad", "example.org##^script:has-text(x)"}, C::safari26, {".ad"}, 0, 1},
        SelectorRouting{{"##.ad", "example.org##^responseheader(x-ad)"}, C::safari26, {".ad"}, 0, 1},
        SelectorRouting{{"##.ad", "##div:has(.a:has(.b))"}, C::safari16_4, {".ad"}, 1, 0},
        SelectorRouting{{"##.ad", "##div:has(> .b)"}, C::safari16_4, {".ad", "div:has(> .b)"}, 0, 0},
        SelectorRouting{{"##.ad", "##a:where(.b)"}, C::safari13, {".ad"}, 0, 1}));

TEST(ContentBlockerConverter, UnreadableScriptletIsCountedNotSetApart) {
    std::vector<std::string> log;
    Logger::ScopedHook hook([&](std::string_view m) { log.emplace_back(m); });
    const auto result = convert({"example.org#%#//scriptlet(log)", "example.org#%#//scriptlet('log')"},
                                C::safari16_4, true);
    EXPECT_EQ(result.errorsCount, 1);
    EXPECT_EQ(result.advancedRulesText, "example.org#%#//scriptlet('log')");
    ASSERT_GE(log.size(), 2u);
    EXPECT_NE(log.front().find("Invalid arguments string"), std::string::npos);
    EXPECT_NE(log.front().find("example.org#%#//scriptlet(log)"), std::string::npos);
}

// «denyallow=» only takes its hosts out of its own rule: it never blocks, its rule and
// exceptions stand or fall together, and a badfilter names it with its hosts.
TEST(ContentBlockerConverter, DenyallowOnlyNarrowsItsOwnRule) {
    struct Case {
        Strings lines;
        std::vector<std::string> entries;  // "type url-filter", in writing order
        std::int64_t errors = 0;
    };
    const std::string any = ".*";
    const std::string x = R"(^[^:]+://+([^:/]+\.)?x\.example)";
    // The exceptions end at the host, as "||x.example^" does: "x.example.evil.test" and
    // "x.examples.test" stay blocked.
    const std::string xAtSeparator = "ignore-previous-rules " + x + "[/:]";
    const Case cases[] = {
        // An exception's hosts cannot be taken out of it: refused, and nothing blocked.
        {{"@@*$script,denyallow=x.example,domain=c.example"}, {}, 1},
        {{"*$script,domain=a.example,denyallow=x.example"}, {"block " + any, xAtSeparator}},
        {{"*$script,3p,denyallow=x.example,from=a.example"}, {"block " + any, xAtSeparator}},
        // An important rule's exceptions are important: written after it, they still cancel it.
        {{"*$script,important,domain=a.example,denyallow=x.example"}, {"block " + any, xAtSeparator}},
        // A rule its line cannot keep takes its exceptions along, which alone would let x
        // through every other rule.
        {{"*$script,domain=~a.example,denyallow=x.example"}, {}, 1},
        {{"*$script,domain=a.example,denyallow=x.example,redirect=noop.js"}, {}, 1},
        // A badfilter cancels the rule with the same hosts, and nothing written without them.
        {{"*$script,domain=a.example,denyallow=x.example", "*$script,domain=a.example,denyallow=x.example,badfilter"},
         {}},
        {{"*$script,domain=a.example", "*$script,domain=a.example,denyallow=x.example,badfilter"}, {"block " + any}},
        {{"@@||x.example$script,domain=a.example", "*$script,domain=a.example,denyallow=x.example,badfilter"},
         {"ignore-previous-rules " + x}},
        {{"*$script,domain=a.example,denyallow=x.example|y.example"},
         {"block " + any, xAtSeparator,
          "ignore-previous-rules " + std::string(R"(^[^:]+://+([^:/]+\.)?y\.example[/:])")}},
        {{"*$script,domain=a.example,denyallow=x.example", "*$script,domain=a.example,badfilter"},
         {"block " + any, xAtSeparator}},
        {{"*$script,domain=a.example,denyallow=x.example", "*$script,domain=a.example,denyallow=y.example,badfilter"},
         {"block " + any, xAtSeparator}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.lines));
        const auto result = convert(c.lines, C::safari26);
        EXPECT_EQ(result.errorsCount, c.errors) << (result.refusedRules.empty() ? "" : result.refusedRules[0].reason);
        std::vector<std::string> entries;
        if (result.safariRulesCount > 0)
            for (const auto& entry : nlohmann::json::parse(result.safariRulesJSON))
                entries.push_back(entry["action"]["type"].get<std::string>() + " " +
                                  entry["trigger"]["url-filter"].get<std::string>());
        EXPECT_EQ(entries, c.entries) << result.safariRulesJSON;
    }
}

TEST(ContentBlockerConverter, ExceptionsCancelOnlyWhatStandsBefore) {
    // A $badfilter and a cosmetic exception are applied before compiling.
    const auto result = convert({"||a.example/x", "||a.example/x$badfilter", "##.ad", "#@#.ad", "||b.example/x"});
    EXPECT_EQ(result.safariRulesCount, 1);
    EXPECT_EQ(result.sourceSafariCompatibleRulesCount, 5);
}

}  // namespace
}  // namespace tessiva::converter

namespace tessiva::converter {
namespace {

// Each refused rule comes back with its own text and the reason, once; what the rule
// means decides, not which part of the converter refused it.
struct Refusal {
    const char* rule;
    const char* reason;
};

class RefusedRules : public ::testing::TestWithParam<Refusal> {};

TEST_P(RefusedRules, ComeBackWithTheirTextAndReason) {
    const auto result = ContentBlockerConverter().convertArray(Strings{"||ads.example^", GetParam().rule},
                                                               C::safari26, true);
    EXPECT_EQ(result.errorsCount, 1);
    ASSERT_EQ(result.refusedRules.size(), 1u);
    EXPECT_EQ(result.refusedRules[0].ruleText, GetParam().rule);
    EXPECT_EQ(result.refusedRules[0].reason, GetParam().reason);
    EXPECT_FALSE(result.advancedRulesText.has_value()) << *result.advancedRulesText;
}

INSTANTIATE_TEST_SUITE_P(
    Converter, RefusedRules,
    ::testing::Values(
        // A path in the domain: no host matches it, whatever the rule does there.
        Refusal{"vk.com/video_ext.php##+js(set-constant, x, 1)",
                "Domain holds a character a host name cannot have: vk.com/video_ext.php"},
        Refusal{"vk.com/video_ext.php##.ad", "Domain holds a character a host name cannot have: vk.com/video_ext.php"},
        Refusal{"vk.com/video_ext.php#$#.ad { color: red }",
                "Domain holds a character a host name cannot have: vk.com/video_ext.php"},
        Refusal{"vk.com/video_ext.php##div:has-text(ad)",
                "Domain holds a character a host name cannot have: vk.com/video_ext.php"},
        Refusal{"example.org##.a||.b", "The column combinator || is not supported in a selector"},
        Refusal{"example.org##div:not(.a,,.b)", "Empty selector in a selector list"},
        // A line rewritten into several rules is refused once, as written.
        Refusal{"*$script,3p,denyallow=yastatic.net|jsdelivr.net,domain=oxy.*|~oxy.edu",
                "Safari does not support both permitted and restricted domains"},
        Refusal{"*$script,mystery,denyallow=a.example|b.example,domain=x.example", "Unsupported modifier: mystery"},
        // Style text is read as CSS: a resource it would load, in any spelling, refuses it…
        Refusal{"example.org#$#.x { background: URL(http://127.0.0.1:9/x) }", "Forbidden style in a CSS rule"},
        Refusal{R"(example.org#$#.x { background: \75 rl(http://127.0.0.1:9/x) })", "Forbidden style in a CSS rule"},
        Refusal{R"(example.org#$#.x { background: u\72l("http://127.0.0.1:9/x") })", "Forbidden style in a CSS rule"},
        Refusal{R"(example.org#$#.x { background: image-set("http://127.0.0.1:9/x" 1x) })",
                "Forbidden style in a CSS rule"},
        Refusal{R"(example.org#$#.x { background: -webkit-image-set("http://127.0.0.1:9/x" 1x) })",
                "Forbidden style in a CSS rule"},
        Refusal{R"(example.org#$#.x { color: red; @import "http://127.0.0.1:9/x"; })", "Forbidden style in a CSS rule"},
        Refusal{"example.org##.x:style(background: Url(http://127.0.0.1:9/x))", "Forbidden style in a CSS rule"},
        // …and so does text that reaches past its own block,…
        Refusal{"example.org##.x:style(color: red; } body { display: none)",
                "The declarations of :style() may not hold braces"},
        Refusal{"example.org#$#div { color: red } div { color: blue }",
                "A CSS rule holds one selector list and one block of declarations"},
        Refusal{R"(example.org#$#.x { content: "a })", "An unclosed string in a CSS rule"},
        Refusal{"example.org#$#.x { color: red /* }", "An unclosed comment in a CSS rule"},
        Refusal{"example.org#$#.x { color red }", "Invalid declaration in a CSS rule: «color red»"},
        Refusal{"example.org##.x:style(!important; color)", "Invalid declaration in a CSS rule: «!important»"},
        // Text after the snippet marker that calls no snippet is read as CSS.
        Refusal{"example.org#$#@import url(http://127.0.0.1:9/x);", "Forbidden style in a CSS rule"},
        Refusal{"example.org#$#div.x", "A CSS rule needs a block of declarations"},
        // …or a :style() that does not end its selector.
        Refusal{"example.org##div.x:style(color: red) div", "The :style() of a rule must end its selector"},
        Refusal{"example.org##div:style(color: red):not(.x)", "The :style() of a rule must end its selector"},
        Refusal{"example.org##div:not(:style(color: red))", "The :style() of a rule must end its selector"},
        Refusal{"example.org##:style(color: red)", "A :style() rule needs a selector"},
        // A line rewritten into rules that cannot mean what it says is refused as one.
        Refusal{"@@*$script,denyallow=x.example,domain=c.example",
                "An exception rule cannot use $denyallow: content blocking cannot take hosts out of an exception"},
        Refusal{"*$script,domain=~a.example,denyallow=x.example",
                "The rule is too wide, add domain restriction or make the pattern more specific"},
        Refusal{"example.org#$#log 'a; b", "Unclosed quote in the arguments of a snippet"},
        // A block that styles nothing, in every spelling that brings one.
        Refusal{"example.org#$#div.x {}", "A CSS rule with an empty block of declarations styles nothing"},
        Refusal{"example.org##div { ; }", "A CSS rule with an empty block of declarations styles nothing"},
        Refusal{"example.org#?#div:has-text(ad) { }", "A CSS rule with an empty block of declarations styles nothing"},
        Refusal{"example.org##div:style()", "A :style() without declarations styles nothing"},
        Refusal{"example.org##div:style( ; /* x */ )", "A :style() without declarations styles nothing"},
        // A style block after "##", or after an extended selector, is read as CSS too.
        Refusal{"example.org##div { background: url(http://127.0.0.1:9/x) }", "Forbidden style in a CSS rule"},
        Refusal{"example.org#?#div:has-text(ad) { background: url(http://127.0.0.1:9/x) }",
                "Forbidden style in a CSS rule"},
        // A comment a browser would not read as one.
        Refusal{"example.org##a/**/b", "A comment between two names in a selector: «/**/»"},
        Refusal{"example.org##div /* x", "An unclosed comment in a selector"}),
    [](const auto& info) { return "Rule" + std::to_string(info.index); });

using testing::repeated;

const std::string kTooManyStates = "URL pattern too complex: WebKit's automaton for it would pass 65536 states";
const std::string kBesideOthers =
    "URL pattern too complex: WebKit's automaton for it beside the blocker's other rules would pass ";

// A regular expression's escapes of one character are converted to it; a code outside
// ASCII is refused as such.
TEST(ContentBlockerConverter, RegexEscapesOfOneCharacterMeanIt) {
    const auto kept = convert(Strings{"/ad\\x2Dbanner\\u002ejs/", "/a\\tb/"}, C::safari26);
    EXPECT_EQ(kept.errorsCount, 0) << (kept.refusedRules.empty() ? "" : kept.refusedRules[0].reason);
    const auto entries = nlohmann::json::parse(kept.safariRulesJSON);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0]["trigger"]["url-filter"], "ad\\-banner\\.js");
    EXPECT_EQ(entries[1]["trigger"]["url-filter"], "a\tb");
    const auto refused = convert(Strings{"/caf\\u00e9/"}, C::safari26);
    ASSERT_EQ(refused.refusedRules.size(), 1u);
    EXPECT_EQ(refused.refusedRules[0].reason, "Unsupported regexp rule: Found non-ASCII character: \\u00e9");
}

// A pattern that WebKit cannot compile in time would hold up its whole blocker: one of
// thousands of wildcards, or one whose automaton grows past the bound however it is
// spelled (a class or "." that matches started at several places may pass doubles the
// states; a broad or optional piece first hides nothing), is refused by name with its
// figure. What WebKit compiles at once passes, the shapes real lists use among it.
TEST(RefusedRules, APatternTooCostlyForWebKitIsRefusedWithItsFigure) {
    const auto tooMany = [](int count) {
        return "URL pattern too complex: " + std::to_string(count) + " wildcards or repetitions, at most 100";
    };
    const std::pair<std::string, std::string> refused[] = {
        {"||host.example/" + repeated("*a", 20000), tooMany(20000)},
        {"||host.example/" + repeated("*a", 101) + "^", tooMany(101)},
        {"/^https?:\\/\\/" + repeated("a+", 100) + "/", tooMany(101)},
        {"[$path=/x" + repeated("*y", 101) + "]example.org##.ad", tooMany(101)},
        {"||" + repeated("h", 70000) + ".example^", "URL pattern too complex: 70011 bytes, at most 65536"},
        {"/" + repeated("h", 70000) + "/", "URL pattern too complex: 70000 bytes, at most 65536"},
        {"/a" + repeated("[ab]", 20) + "$/", kTooManyStates},
        {"/a" + repeated("[ab]", 16) + "/$third-party", kTooManyStates},
        {"/[ab]a" + repeated("[ab]", 16) + "$/", kTooManyStates},
        {"/.a" + repeated("[ab]", 16) + "$/", kTooManyStates},
        {"/[a-z]a" + repeated("[a-z]", 16) + "$/", kTooManyStates},
        {"/a?c" + repeated("[cd]", 16) + "$/", kTooManyStates},
        {"/.c" + repeated("[cd]", 16) + "$/", kTooManyStates},
        {"/[^\\/]c" + repeated("[cd]", 16) + "$/", kTooManyStates},
        {"/\\/a" + repeated(".", 26) + "x/", kTooManyStates},
        {"/(a[ab])+" + repeated("[ab]", 16) + "$/", kTooManyStates},
        {"||x.example*/" + repeated("^", 16), kTooManyStates},
        {"[$path=/x*/" + repeated("^", 16) + "]example.org##.ad", kTooManyStates},
        {"||ads.example^$domain=/.*a" + repeated("[ab]", 16) + "x/", kTooManyStates},
    };
    for (const auto& [rule, reason] : refused) {
        SCOPED_TRACE(rule.substr(0, 40));
        const auto result = ContentBlockerConverter().convertArray(Strings{"||ads.example^", rule}, C::safari26, true);
        ASSERT_EQ(result.refusedRules.size(), 1u);
        EXPECT_EQ(result.refusedRules[0].ruleText, rule);
        EXPECT_EQ(result.refusedRules[0].reason, reason);
        EXPECT_EQ(result.safariRulesCount, 1);
    }
    const std::string kept[] = {
        "||amazonaws.com/" + repeated("*.", 48) + "html$doc",
        "||host.example/" + repeated("*a", 100),
        "/a" + repeated("[ab]", 11) + "$/",
        "/\\/a" + repeated(".", 11) + "x/",
        // A class no start it meets can pass doubles nothing, however many.
        "/a" + repeated("[^a]", 30) + "/",
        "/^https?:\\/\\/([a-z0-9-]+\\.)+[a-z]+\\/" + repeated("[a-z]", 16) + "\\.js/",
        "/\\.com\\/" + repeated("[a-z0-9]", 16) + "\\//",
        "||x.example/" + repeated("^", 11),
        "||x.example*/" + repeated("^", 11),
    };
    for (const auto& rule : kept) {
        SCOPED_TRACE(rule.substr(0, 40));
        const auto result = ContentBlockerConverter().convertArray(Strings{rule}, C::safari26, true);
        EXPECT_EQ(result.errorsCount, 0) << (result.refusedRules.empty() ? "" : result.refusedRules[0].reason);
        EXPECT_GE(result.safariRulesCount, 1);
    }
}

// Filters that each cost little can multiply one another in the automaton WebKit
// matches them in: the rules of a blocker share one allowance, and the rule that would
// pass it is refused by name, its entries left out; the others keep theirs.
TEST(RefusedRules, RulesThatGrowTheirBlockersAutomatonTogetherShareOneBound) {
    const std::string first = "/a" + repeated(".", 7) + "x$/";
    const std::string second = "/b" + repeated(".", 7) + "y$/$image";
    const std::string third = "/c" + repeated(".", 7) + "z$/";
    const auto result = convert(Strings{first, "||ads.example^", second, third, "example.org##.ad"}, C::safari26);
    ASSERT_EQ(result.refusedRules.size(), 1u);
    EXPECT_EQ(result.refusedRules[0].ruleText, third);
    EXPECT_TRUE(result.refusedRules[0].reason.starts_with(kBesideOthers)) << result.refusedRules[0].reason;
    EXPECT_EQ(result.safariRulesCount, 4);
    EXPECT_NE(result.safariRulesJSON.find(R"(b.......y$)"), std::string::npos);
    EXPECT_EQ(result.safariRulesJSON.find(R"(c.......z$)"), std::string::npos);
    // Each alone is cheap.
    EXPECT_EQ(convert(Strings{third}, C::safari26).errorsCount, 0);
}

// A line rewritten into several rules falls whole when the allowance refuses one of
// them: the exception it wrote for a domain goes with the blocking rule.
TEST(RefusedRules, ALineWhoseRuleTheAllowanceRefusesFallsWhole) {
    const std::string line = "*/" + repeated("^", 12) + "x$script,domain=a.example,denyallow=x.example";
    const auto alone = convert(Strings{line}, C::safari26);
    EXPECT_EQ(alone.errorsCount, 0);
    EXPECT_EQ(alone.safariRulesCount, 2);
    const auto result = convert(
        Strings{"/a" + repeated("[ab]", 14) + "$/", "/c" + repeated("[cd]", 13) + "$/", "/e" + repeated("[ef]", 12) + "$/", line},
        C::safari26);
    ASSERT_EQ(result.refusedRules.size(), 1u);
    EXPECT_EQ(result.refusedRules[0].ruleText, line);
    EXPECT_TRUE(result.refusedRules[0].reason.starts_with(kBesideOthers)) << result.refusedRules[0].reason;
    EXPECT_EQ(result.safariRulesCount, 3);
    EXPECT_EQ(result.safariRulesJSON.find("x\\\\.example"), std::string::npos) << result.safariRulesJSON;
}

// The plain filters of a list are matched in one automaton; a filter of broad classes
// beside them multiplies its states (1500 plain filters, as a list's filters without a
// wildcard are, make some 14000 states, and «a.{9}x$», of 1538 states alone, takes them
// near 300000). It is refused beside them, with the figure its allowance gave it, though
// it passes alone.
TEST(RefusedRules, AFilterThatMultipliesTheListsPlainFiltersIsRefused) {
    std::mt19937 random(7);
    Strings rules;
    for (int i = 0; i < 1500; ++i) {
        std::string word = "/";
        for (int k = 0; k < 8; ++k) word += static_cast<char>('a' + random() % 26);
        rules.push_back(word + ".js");
    }
    const std::string broad = "/a" + repeated(".", 9) + "x$/";
    rules.push_back(broad);
    const auto result = convert(rules, C::safari26);
    ASSERT_EQ(result.refusedRules.size(), 1u);
    EXPECT_EQ(result.refusedRules[0].ruleText, broad);
    EXPECT_TRUE(result.refusedRules[0].reason.starts_with(kBesideOthers)) << result.refusedRules[0].reason;
    EXPECT_EQ(result.safariRulesCount, 1500);
    EXPECT_EQ(convert(Strings{broad}, C::safari26).errorsCount, 0);
}

// One rule converted with advanced blocking, and the log lines telling what it left out.
struct ToldConversion {
    ConversionResult result;
    std::vector<std::string> told;
};

ToldConversion convertTellingLeftOut(const std::string& rule) {
    ToldConversion out;
    const Logger::ScopedHook hook([&](std::string_view message) {
        if (message.find("left out") != std::string_view::npos) out.told.emplace_back(message);
    });
    out.result = convert({rule}, C::safari16_4, true);
    return out;
}

// A domain no host can have matches nothing: beside domains that can, it is left out and
// told once, and the rule works for the others; alone, it fails its rule as before.
TEST(ContentBlockerConverter, AMalformedDomainAmongGoodOnesIsLeftOutAndToldOnce) {
    struct Case {
        std::string rule;
        std::vector<std::string> leftOut;
        std::string written;  // what reaches the blocker, or the advanced text
    };
    const Case cases[] = {
        {"cloudwish.xyz,gradehgplus.com,arabshentai.com>>##+js(set, uas, [])", {"arabshentai.com>>"}, "ubo-set"},
        {"a.example,b c.example,C.example##.ad", {"b c.example"}, R"("if-domain":["*a.example","*c.example"])"},
        {"a.example,~vk.com/video##.ad", {"~vk.com/video"}, R"("if-domain":["*a.example"])"},
        {"||ads.example^$domain=a.example|x(y).example|~b.example/z", {"x(y).example", "~b.example/z"},
         R"("if-domain":["*a.example"])"},
        {"a.example,b>>.example#$#log x; log y", {"b>>.example"}, "abp-log"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        const auto [result, told] = convertTellingLeftOut(c.rule);
        EXPECT_EQ(result.errorsCount, 0) << (result.refusedRules.empty() ? "" : result.refusedRules[0].reason);
        ASSERT_EQ(result.domainsLeftOut.size(), 1u);
        EXPECT_EQ(result.domainsLeftOut[0], (RuleWithDomainsLeftOut{c.rule, c.leftOut}));
        ASSERT_EQ(told.size(), 1u) << ::testing::PrintToString(told);
        EXPECT_NE(told[0].find(c.leftOut[0]), std::string::npos) << told[0];
        const std::string written = result.safariRulesJSON + result.advancedRulesText.value_or("");
        EXPECT_NE(written.find(c.written), std::string::npos) << written;
        EXPECT_EQ(result.safariRulesJSON.find(c.leftOut[0]), std::string::npos) << result.safariRulesJSON;
    }
    // Every domain malformed, or every permitted one: the rule would apply where it was
    // not meant to, and is refused.
    for (const std::string rule : {"b>>.example##.ad", "b>>.example,~a.example##div:has-text(x)", "x y##+js(set, uas, [])"}) {
        SCOPED_TRACE(rule);
        const auto result = convert({rule}, C::safari16_4, true);
        EXPECT_EQ(result.errorsCount, 1);
        EXPECT_TRUE(result.domainsLeftOut.empty());
    }
}

// Every rule is taken as a browser would read it, or refused with the reason: CSS after
// the snippet marker is CSS however it ends, never a call of a snippet named after its
// selector; a style block keeps the declarations a browser keeps, and what it drops is told.
TEST(ContentBlockerConverter, StyleTextIsReadAsABrowserReadsIt) {
    struct Case {
        std::string rule;
        std::string advanced;  // the advanced text
        std::string told;      // in the log line of what was dropped, or nothing told
        std::int64_t errors = 0;
    };
    const Case cases[] = {
        {"example.org#$#div.x { color: red } /* x */", "example.org#$#div.x { color: red } /* x */", ""},
        {"example.org##div:style(width: 90px !important; !important; overflow: hidden !important)",
         "example.org#$#div { width: 90px !important; !important; overflow: hidden !important }",
         "Invalid declaration left out: «!important» of rule: "
         "example.org##div:style(width: 90px !important; !important; overflow: hidden !important)"},
        {"example.org#$#.x { color: red; 12px; top }", "example.org#$#.x { color: red; 12px; top }",
         "Invalid declaration left out: «12px», «top» of rule: example.org#$#.x { color: red; 12px; top }"},
        // One snippet of two is no call: it is refused, the other kept.
        {"example.org#$#log x; div.y", R"(example.org#%#//scriptlet("abp-log", "x"))", "", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        const auto [result, told] = convertTellingLeftOut(c.rule);
        EXPECT_EQ(result.errorsCount, c.errors) << (result.refusedRules.empty() ? "" : result.refusedRules[0].reason);
        EXPECT_EQ(result.advancedRulesText.value_or(""), c.advanced);
        EXPECT_EQ(result.advancedRulesText.value_or("").find("abp-div"), std::string::npos);
        if (c.told.empty()) {
            EXPECT_TRUE(told.empty()) << ::testing::PrintToString(told);
        } else {
            ASSERT_EQ(told.size(), 1u) << ::testing::PrintToString(told);
            EXPECT_NE(told[0].find(c.told), std::string::npos) << told[0];
        }
    }
}

// Comments and escapes are CSS a browser reads, wherever the rule has CSS: the
// selector is written without its comments (a merged hiding entry must not meet one),
// and an escape as written, which WebKit decodes.
TEST(ContentBlockerConverter, CommentsAndEscapesAreReadAsABrowserReadsThem) {
    const std::pair<std::string, std::string> cases[] = {
        {"example.org##div /* c */ .x", R"("selector":"div .x")"},
        {"example.org##div/**/.x, /* c */ p", R"("selector":"div.x, p")"},
        {R"(example.org##div:h\over)", R"("selector":"div:h\\over")"},
        {R"(example.org##.sm\:hidden, .a\-b, .c\=d, .e\_f, .\31 23, .g\e9 h, .\e9)",
         R"("selector":".sm\\:hidden, .a\\-b, .c\\=d, .e\\_f, .\\31 23, .g\\e9 h, .\\e9")"},
        {"example.org#$#div /* c */ .x { color: red }", "example.org#$#div /* c */ .x { color: red }"},
        {"example.org##div /* c */:style(color: /* c */ red)", "example.org#$#div /* c */ { color: /* c */ red }"},
        {"example.org#?#div /* c */ > p:has-text(ad)", "example.org#?#div /* c */ > p:has-text(ad)"},
        {R"(/ads\-banner\:x\=y\_z/$image)", R"("url-filter":"ads\\-banner\\:x\\=y\\_z")"},
    };
    for (const auto& [rule, written] : cases) {
        SCOPED_TRACE(rule);
        const auto result = convert({rule}, C::safari26, true);
        EXPECT_EQ(result.errorsCount, 0) << (result.refusedRules.empty() ? "" : result.refusedRules[0].reason);
        const std::string output = result.safariRulesJSON + result.advancedRulesText.value_or("");
        EXPECT_NE(output.find(written), std::string::npos) << output;
    }
    // The page script and the engine read the advanced rule again: its selector too comes
    // without the comment.
    EXPECT_EQ(CosmeticRule("example.org#?#div /* c */ > p:has-text(ad)", C::safari26).content, "div > p:has-text(ad)");
    EXPECT_EQ(CosmeticRule("example.org#$#div /* c */ .x { color: red }", C::safari26).content,
              "div .x { color: red }");
}

TEST(RefusedRules, WebKitsForgivingListsAndPlainHostsAreKept) {
    const auto result = ContentBlockerConverter().convertArray(
        Strings{"example.org##div:is(.a,,.b)", "vk.com##+js(set-constant, x, 1)", "Shop.*##+js(set-constant, y, 1)"},
        C::safari26, true);
    EXPECT_EQ(result.errorsCount, 0);
    EXPECT_NE(result.safariRulesJSON.find("div:is(.a,,.b)"), std::string::npos);
    EXPECT_EQ(result.advancedRulesCount, 2);
}

}  // namespace
}  // namespace tessiva::converter
