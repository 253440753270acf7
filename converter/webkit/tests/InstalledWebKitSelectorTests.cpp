// Pseudo-classes and pseudo-elements against the WebKit that compiles the blockers,
// asked through the content-blocker host's worker as the running program asks it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <map>
#include <set>

#include "converter/ContentBlockerConverter.h"
#include "converter/CssSelector.h"
#include "converter/InstalledWebKit.h"
#include "platform/contentblocker/ContentBlockerHost.h"
#include "platform/contentfilter/ContentFilterCompiler.h"
#include "testsupport/TempDir.h"

namespace tessiva::converter {
namespace {

using C = SafariVersion::Case;

class InstalledWebKitSelectors : public ::testing::Test {
protected:
    void SetUp() override { judgeBy(host_); }

    void judgeBy(const platform::ContentBlockerHost& host) {
        InstalledWebKit::setSelectorProbe([this, &host](const std::vector<std::string>& samples)
                                              -> std::optional<InstalledWebKit::SelectorFindings> {
            for (const auto& sample : samples) ++asked_[sample];
            auto found = host.probeHidingSelectors(samples);
            if (!found) return std::nullopt;
            return InstalledWebKit::SelectorFindings{found->webKitVersion, found->dropped, found->unanswered};
        });
    }
    void TearDown() override { InstalledWebKit::setSelectorProbe(nullptr); }

    // Compiles, and so no entry of it was the only one and dropped.
    bool compiles(const std::string& json) { return compiler_.compile("rules", json).ok; }

    // Every entry alone compiles: WebKit ignored none of them.
    void expectNoEntryIgnored(const std::string& json) {
        for (const auto& entry : nlohmann::json::parse(json))
            EXPECT_TRUE(compiles(nlohmann::json::array({entry}).dump())) << "WebKit ignores " << entry.dump();
    }

    // Converts `rule` beside a plain one; the rule is kept exactly when nothing is refused.
    ConversionResult convertBesideANeighbour(const std::string& rule, SafariVersion version = C::safari26) {
        return ContentBlockerConverter().convertArray(std::vector<std::string>{"example.org##.neighbour", rule},
                                                      version, true);
    }

    static std::string firstReason(const ConversionResult& result) {
        return result.refusedRules.empty() ? "" : result.refusedRules[0].ruleText + ": " + result.refusedRules[0].reason;
    }

    std::map<std::string, int> asked_;  // how often the probe was asked about each sample
    testing::TempDir dir_;
    platform::ContentBlockerHost host_{{}, dir_ / "store", dir_ / "states.json"};
    platform::ContentFilterCompiler compiler_{dir_ / "probe"};
};

TEST_F(InstalledWebKitSelectors, EveryPseudoTheConverterLetsThroughCompilesAloneAndKeepsItsNeighbour) {
    for (const SafariVersion version : {SafariVersion(C::safari15), SafariVersion(C::safari16_4), SafariVersion(C::safari26)}) {
        for (const auto& sample : CssSelector::pseudoSamples()) {
            SCOPED_TRACE(version.debugDescription() + " " + sample);
            const std::string rule = "example.org##" + sample;
            const auto alone = ContentBlockerConverter().convertArray(std::vector<std::string>{rule}, version);
            if (alone.errorsCount == 1) continue;  // refused, with a reason: nothing reaches a blocker
            ASSERT_EQ(alone.errorsCount, 0);
            if (CssSelector::classify(sample, version).kind != CssSelector::Kind::native) continue;
            EXPECT_TRUE(compiles(alone.safariRulesJSON)) << "WebKit drops " << alone.safariRulesJSON;

            const auto beside = ContentBlockerConverter().convertArray(
                std::vector<std::string>{"example.org##.neighbour", rule}, version);
            EXPECT_EQ(beside.errorsCount, 0);
            EXPECT_NE(beside.safariRulesJSON.find(".neighbour"), std::string::npos);
            expectNoEntryIgnored(beside.safariRulesJSON);
        }
    }
}

// What the probe finds is what WebKit does: a sample it calls dropped fails alone, and
// the converter refuses it with the reason.
TEST_F(InstalledWebKitSelectors, ADroppedPseudoIsRefusedWithTheInstalledWebKitAsTheReason) {
    const auto findings = host_.probeHidingSelectors(CssSelector::pseudoSamples());
    ASSERT_TRUE(findings);
    for (const auto& sample : CssSelector::pseudoSamples()) {
        SCOPED_TRACE(sample);
        const bool dropped = findings->dropped.count(sample) > 0;
        EXPECT_EQ(compiler_.keepsHidingSelector(sample), !dropped);
        const auto verdict = CssSelector::classify(sample, SafariVersion(C::safari26));
        if (dropped && verdict.kind == CssSelector::Kind::unsupported)
            EXPECT_NE(verdict.message.find("the installed WebKit " + findings->webKitVersion + " drops it"),
                      std::string::npos)
                << verdict.message;
        if (dropped) EXPECT_NE(verdict.kind, CssSelector::Kind::native);
    }
}

// Names the grammar does not know are asked of WebKit as written, once each: a selector
// is kept exactly when WebKit keeps it, and never costs its neighbours their entry.
TEST_F(InstalledWebKitSelectors, APseudoTheGrammarDoesNotKnowIsKeptExactlyWhenWebKitKeepsIt) {
    const std::vector<std::string> selectors{
        "video:muted",         "video:volume-locked",  "video:buffering",      "video:seeking",
        "video:stalled",       "div:state(open)",      "details:open",         "div:target-within",
        "p:past",              "div:xyz-unknown",      "div:unknown(a, b)",    "div:hover(x)",
        "p::grammar-error",    "p::spelling-error",    "p::target-text",       "details::details-content",
        "div::nope",           "::-webkit-foo(x)",     "div:muted:hover",      "video:muted::after"};
    ASSERT_TRUE(compiler_.keepsHidingSelector("video:muted")) << "the table needs a name WebKit keeps";
    ASSERT_FALSE(compiler_.keepsHidingSelector("div:xyz-unknown")) << "and one it drops";
    for (int round = 0; round < 2; ++round) {
        for (const auto& selector : selectors) {
            SCOPED_TRACE(selector);
            const bool webKitKeeps = compiler_.keepsHidingSelector(selector);
            const auto result = convertBesideANeighbour("example.org##" + selector);
            EXPECT_EQ(result.errorsCount == 0, webKitKeeps);
            if (webKitKeeps) {
                EXPECT_NE(result.safariRulesJSON.find(selector), std::string::npos) << result.safariRulesJSON;
                expectNoEntryIgnored(result.safariRulesJSON);
            } else {
                ASSERT_EQ(result.refusedRules.size(), 1u);
                EXPECT_NE(result.refusedRules[0].reason.find(" drops it"), std::string::npos)
                    << result.refusedRules[0].reason;
            }
        }
    }
    for (const auto& [sample, times] : asked_) EXPECT_EQ(times, 1) << sample << " was asked again";
    EXPECT_EQ(asked_.count("*:muted"), 1u);
    EXPECT_EQ(asked_.count("*:state(open)"), 1u);
}

// :is() and :where() forgive a selector WebKit cannot read: the rest of the list applies.
// A list WebKit keeps nothing of is refused, as is a list that forgives nothing.
TEST_F(InstalledWebKitSelectors, AForgivingListKeepsWhatWebKitKeepsOfIt) {
    const auto findings = host_.probeHidingSelectors(CssSelector::pseudoSamples());
    ASSERT_TRUE(findings);
    ASSERT_TRUE(findings->dropped.count("*:picture-in-picture")) << "the cases below need a pseudo WebKit drops";
    struct Case {
        std::string selector;
        bool kept;
    };
    const Case cases[] = {
        {"div:is(.a, video:picture-in-picture)", true},
        {"div:where(video:picture-in-picture, .a)", true},
        {"div:is(.a, :xyz-unknown, .b)", true},
        {"div:is(.a, :not(:xyz-unknown))", true},
        {"div:is(.a, .b:focus:xyz-unknown(1) > c)", true},
        {"div:is(.a, ::before)", true},
        {"div:is(.a, :is(:xyz-unknown), .b)", true},
        {"div:is(:xyz-unknown)", false},
        {"div:is(:xyz-unknown, video:picture-in-picture)", false},
        {"div:not(.a, :xyz-unknown)", false},
        {"div:has(.a, :xyz-unknown)", false},
        {"div:is(.a, :xyz-unknown(()", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selector);
        const auto result = convertBesideANeighbour("example.org##" + c.selector);
        EXPECT_EQ(result.errorsCount == 0, c.kept) << (result.refusedRules.empty() ? "" : result.refusedRules[0].reason);
        if (c.kept) {
            EXPECT_NE(result.safariRulesJSON.find(c.selector), std::string::npos) << result.safariRulesJSON;
            EXPECT_TRUE(compiler_.keepsHidingSelector(c.selector));
            expectNoEntryIgnored(result.safariRulesJSON);
        }
    }
}

// What may follow a pseudo-element is WebKit's to say, pseudo-element by pseudo-element:
// each selector is kept exactly when WebKit keeps it, and never costs its neighbour.
TEST_F(InstalledWebKitSelectors, WhatFollowsAPseudoElementIsKeptExactlyWhenWebKitKeepsIt) {
    const std::vector<std::string> selectors{
        // ::part() takes most pseudo-classes and pseudo-elements, not the tree-structural ones.
        "x-el::part(x):hover", "x-el::part(x)::before", "x-el::part(x):focus:hover", "x-el::part(x):hover::before",
        "x-el::part(x)::placeholder:focus", "x-el::part(x)::selection:window-inactive", "x-el::part(x):dir(ltr)",
        "x-el::part(x)::-webkit-scrollbar:horizontal", "x-el::part(x):not(:focus)", "x-el::part(x):muted",
        "x-el::part(x):first-child", "x-el::part(x):nth-child(2n+1)", "x-el::part(x)::part(y)",
        "x-el::part(x)::slotted(a)", "x-el::part(x)::before:hover", "x-el::part(x)::before::after",
        "x-el::part(x).a", "x-el::part(x) span", "x-el::part(x) > span", "x-el::part(x):not(.a)",
        "x-el::part(x):host(.a)", "x-el::part(x):has(> .a)", "x-el::part(x)::cue(b)", "x-el::part(x)::cue(b:hover)",
        "x-el::part(x)::cue(b i)", "x-el::part(x)::slotted(a)::after", "x-el::part(x)::slotted(a:first-child)",
        "x-el::part(x)::slotted(.a)", "input::placeholder:not(span)",
        // :has() reads its selectors as following the pseudo-element, combinators and all.
        "x-el::part(x):has(:hover)", "x-el::part(x):has(a)", "x-el::part(x):has(~ :hover)",
        "x-el::part(x):has(:hover > :focus)", "x-el::part(x):has(:hover, .a)", "x-el::part(x):has(:first-child)",
        "x-el::part(x):not(:hover > :focus)", "x-el::part(x):not(:hover .a)", "x-el::part(x):not(a b)",
        "x-el::part(x):not(:hover > :first-child)", "input::placeholder:has(:focus)",
        "div::-webkit-scrollbar:has(:horizontal)", "p::before:has(:hover)", "x-el::slotted(a):has(:hover)",
        // The form controls' parts take the user-action pseudo-classes.
        "input::placeholder:hover", "input::PLACEHOLDER:Focus-Visible", "input::file-selector-button:active",
        "input::-webkit-input-placeholder:focus", "video::cue:hover", "input::placeholder:not(:hover)",
        "input::placeholder:is(:hover, .a)", "input::placeholder:first-child", "input::placeholder::before",
        "input::placeholder:hover::before", "input::placeholder:muted", "input::placeholder:not(.a)",
        "video::cue(b):hover",
        // Scrollbar parts take their states; ::selection :window-inactive.
        "div::-webkit-scrollbar:horizontal", "div::-webkit-scrollbar-thumb:window-inactive:hover",
        "div::-webkit-resizer:disabled", "div::-webkit-scrollbar-button:vertical:decrement",
        "div::-webkit-scrollbar:focus", "p::selection:window-inactive", "p::selection:hover",
        // ::slotted() takes a few pseudo-elements; the others nothing.
        "x-el::slotted(span)::before", "x-el::slotted(span)::marker", "x-el::slotted(span):hover",
        "x-el::slotted(span)::placeholder", "a::before:hover", "a:after:focus", "p::first-line:hover",
        "li::marker:hover", "a::before::after", "div::backdrop:hover"};
    for (const auto& selector : selectors) {
        SCOPED_TRACE(selector);
        const bool webKitKeeps = compiler_.keepsHidingSelector(selector);
        const auto result = convertBesideANeighbour("example.org##" + selector);
        EXPECT_EQ(result.errorsCount == 0, webKitKeeps) << (result.refusedRules.empty() ? "" : result.refusedRules[0].reason);
        EXPECT_NE(result.safariRulesJSON.find(".neighbour"), std::string::npos);
        if (webKitKeeps) EXPECT_NE(result.safariRulesJSON.find(selector), std::string::npos) << result.safariRulesJSON;
        expectNoEntryIgnored(result.safariRulesJSON);
    }
}

// A name the grammar does not know is learned from the installed WebKit, the newest there
// is: a blocker for an older Safari gets it no more than a known name too new for it.
TEST_F(InstalledWebKitSelectors, ANameLearnedFromWebKitReachesOnlyTheNewestTargets) {
    ASSERT_TRUE(compiler_.keepsHidingSelector("video:muted")) << "the cases below need a name WebKit keeps";
    struct Case {
        SafariVersion version;
        std::string selector;
        bool kept;
    };
    const Case cases[] = {
        {C::safari15, "video:muted", false},   {C::safari15, "video:paused", false},
        {C::safari16_4, "video:muted", false}, {C::safari16_4, "video:paused", true},
        {C::safari15, "x-el::part(x):muted", false},
        {C::safari26, "video:muted", true},    {C::safari26, "video:paused", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version.debugDescription() + " " + c.selector);
        const auto result = convertBesideANeighbour("example.org##" + c.selector, c.version);
        EXPECT_EQ(result.errorsCount == 0, c.kept) << firstReason(result);
        EXPECT_EQ(result.safariRulesJSON.find(c.selector) != std::string::npos, c.kept) << result.safariRulesJSON;
        expectNoEntryIgnored(result.safariRulesJSON);
    }
    EXPECT_EQ(asked_["*:muted"], 1) << "asked for the newest target only";
}

// The marker is read first, then the selector: an id selector right after any marker is
// the rule's selector, with a style, in extended CSS and in exceptions.
TEST_F(InstalledWebKitSelectors, AnIdSelectorRightAfterItsMarkerIsTheRulesSelector) {
    const auto result = ContentBlockerConverter().convertArray(
        std::vector<std::string>{"example.org###content", "example.org###kept", "example.org#@##content",
                                 "example.org#?##content:style(color: red)", "example.org###styled:style(color: red)",
                                 "example.org#$##injected { color: red }", "example.org#?##extended:has-text(Ad)"},
        SafariVersion(C::safari26), true);
    EXPECT_EQ(result.errorsCount, 0) << firstReason(result);
    EXPECT_NE(result.safariRulesJSON.find(R"("#kept")"), std::string::npos) << result.safariRulesJSON;
    EXPECT_EQ(result.safariRulesJSON.find("#content"), std::string::npos) << "its exception lifts it";
    expectNoEntryIgnored(result.safariRulesJSON);
    for (const char* advanced : {"example.org#$?##content { color: red }", "example.org#$##styled { color: red }",
                                 "example.org#$##injected { color: red }", "example.org#?##extended:has-text(Ad)"})
        EXPECT_NE(result.advancedRulesText.value_or("").find(advanced), std::string::npos) << advanced;

    const auto exceptions = ContentBlockerConverter().convertArray(
        std::vector<std::string>{"example.org#@?##content:style(color: red)", "example.org#@##styled:style(color: red)",
                                 "example.org#@$##injected { color: red }", "example.org#@?##extended:has-text(Ad)"},
        SafariVersion(C::safari26), true);
    EXPECT_EQ(exceptions.errorsCount, 0) << firstReason(exceptions);
}

// A worker that fails partway costs only the selector it failed on: what it answered is
// kept, the rest is asked again, and only what WebKit drops, or what a worker fails on
// alone, is refused.
TEST_F(InstalledWebKitSelectors, AWorkerFailingOnOneSelectorCostsNoOther) {
    // The filter compiler, but WebKit dies on a selector holding "crash" and says nothing
    // of one holding "silent".
    dir_.write("worker", "#!/bin/bash\nreal='" TESSIVA_BUNDLE_DIR "/bin/tessiva-filter-compiler'\n"
                         "[ \"$1\" = --probe-selectors ] || exec \"$real\" \"$@\"\n"
                         "scratch=$2; shift 2; before=()\n"
                         "for s in \"$@\"; do [[ $s == *crash* ]] && break; before+=(\"$s\"); done\n"
                         "\"$real\" --probe-selectors \"$scratch\" \"${before[@]}\" | grep -v '^[a-z]* .*silent'\n"
                         "[ ${#before[@]} -lt $# ] && kill -SEGV $$\nexit 0\n");
    ASSERT_EQ(::chmod((dir_ / "worker").c_str(), 0700), 0);
    const platform::ContentBlockerHost flaky({}, dir_ / "flaky-store", dir_ / "flaky-states.json",
                                             {dir_ / "worker", 1, std::chrono::minutes(30), nullptr, {}});
    judgeBy(flaky);
    const std::vector<std::string> selectors{"video:muted",   "div:crash-me",  "div:state(open)", "div:silent-one",
                                             "video:seeking", "div:xyz-unknown", "p::target-text"};
    std::vector<std::string> rules{"example.org##.neighbour"};
    for (const auto& selector : selectors) rules.push_back("example.org##" + selector);
    const auto result = ContentBlockerConverter().convertArray(rules, SafariVersion(C::safari26), true);
    std::set<std::string> refused;
    for (const auto& rule : result.refusedRules) refused.insert(rule.ruleText.substr(13));
    for (const auto& selector : selectors) {
        SCOPED_TRACE(selector);
        const bool webKitKeeps = selector.find("crash") == std::string::npos &&
                                 selector.find("silent") == std::string::npos && compiler_.keepsHidingSelector(selector);
        EXPECT_EQ(refused.count(selector) == 0, webKitKeeps);
        EXPECT_EQ(result.safariRulesJSON.find(selector) != std::string::npos, webKitKeeps);
    }
    EXPECT_TRUE(refused.count("div:crash-me") && refused.count("div:silent-one"));
    // WebKit never answered about them: the reason does not say it drops them.
    for (const auto& rule : result.refusedRules)
        if (rule.ruleText.ends_with("crash-me") || rule.ruleText.ends_with("silent-one"))
            EXPECT_TRUE(rule.reason.ends_with(" could not be asked about it")) << rule.reason;
    expectNoEntryIgnored(result.safariRulesJSON);

    // Every verdict is known now: the next conversion starts no worker.
    const unsigned workers = flaky.selectorProbesStarted();
    const auto again = ContentBlockerConverter().convertArray(rules, SafariVersion(C::safari26), true);
    EXPECT_EQ(again.safariRulesJSON, result.safariRulesJSON);
    EXPECT_EQ(flaky.selectorProbesStarted(), workers);
}

// What goes to the page's applier is read by the applier's grammar, not by the WebKit
// that compiles the blockers; a «:style()» of extended CSS goes there as its twin does.
TEST_F(InstalledWebKitSelectors, AdvancedRulesAreNotJudgedByTheInstalledWebKit) {
    const auto findings = host_.probeHidingSelectors(CssSelector::pseudoSamples());
    ASSERT_TRUE(findings);
    ASSERT_TRUE(findings->dropped.count("*:popover-open")) << "the case below needs a pseudo WebKit drops";
    for (const std::string rule : {"x.test#?#div:popover-open:has-text(Ad)", "x.test##div:popover-open:has-text(Ad)",
                                   "example.org#?#div:has-text(x) a:style(color: red)",
                                   "example.org##div:has-text(x) a:style(color: red)"}) {
        SCOPED_TRACE(rule);
        const auto result = ContentBlockerConverter().convertArray(std::vector<std::string>{rule},
                                                                   SafariVersion(C::safari26), true);
        EXPECT_EQ(result.errorsCount, 0) << (result.refusedRules.empty() ? "" : result.refusedRules[0].reason);
        EXPECT_EQ(result.advancedRulesCount, 1);
    }
    // A hiding rule is still WebKit's to apply.
    const auto hiding = convertBesideANeighbour("x.test##div:popover-open");
    EXPECT_EQ(hiding.errorsCount, 1);
}

}  // namespace
}  // namespace tessiva::converter
