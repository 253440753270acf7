// The converter and the page's extended-CSS applier read extended CSS with one grammar:
// every extended-CSS rule of the packaged lists that the converter sends to the engine
// compiles in the applier, and the plain CSS the applier hands the page's selector
// engine is CSS that engine parses.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sstream>

#include "converter/ContentBlockerConverter.h"
#include "converter/CosmeticRule.h"
#include "converter/CssSelector.h"
#include "converter/InstalledWebKit.h"
#include "converter/RuleFactory.h"
#include "converter/corpus/FilterListFiles.h"
#include "testsupport/CommandOutput.h"
#include "testsupport/TempDir.h"

namespace tessiva::converter {
namespace {

using C = SafariVersion::Case;

// The content of each extended-CSS rule the conversion sent to the engine.
std::vector<std::string> extendedCssSent(const std::vector<std::string>& lines, SafariVersion version) {
    std::vector<std::string> contents;
    const auto result = ContentBlockerConverter().convertArray(lines, version, true);
    if (!result.advancedRulesText) return contents;
    std::istringstream text(*result.advancedRulesText);
    for (std::string line; std::getline(text, line);) {
        const RulePtr rule = RuleFactory::createRule(line, version);
        const CosmeticRule* cosmetic = rule ? rule->asCosmetic() : nullptr;
        if (cosmetic && cosmetic->isExtendedCss && !cosmetic->isScript) contents.push_back(cosmetic->content);
    }
    return contents;
}

// The applier's verdict on each content, from node: its error, and the plain CSS it
// hands the page's selector engine (which, outside a page, the converter's reading of
// WebKit's selector grammar stands for).
nlohmann::json applierVerdicts(const std::vector<std::string>& contents) {
    testing::TempDir dir;
    dir.write("contents.json", nlohmann::json(contents).dump());
    const std::string command = "node '" TESSIVA_SOURCE_DIR "/converter/corpus/tests/applier-grammar.js' '" +
                                (dir / "contents.json").string() +
                                "' '" TESSIVA_SOURCE_DIR "/extension/webextension/content/extended-css.js'";
    return nlohmann::json::parse(testing::commandOutput(command), nullptr, false);
}

TEST(ExtendedCssAgreement, EveryExtendedRuleSentToTheEngineCompilesInTheApplier) {
    const SafariVersion version(C::safari26);
    std::vector<std::string> contents;
    for (const auto& list : corpus::packagedFilterLists()) {
        auto sent = extendedCssSent(corpus::readLines(list.path), version);
        contents.insert(contents.end(), sent.begin(), sent.end());
    }
    ASSERT_GT(contents.size(), 100u) << "the packaged lists hold extended CSS";
    const auto verdicts = applierVerdicts(contents);
    ASSERT_TRUE(verdicts.is_array());
    ASSERT_EQ(verdicts.size(), contents.size());
    for (std::size_t i = 0; i < contents.size(); ++i) {
        SCOPED_TRACE(contents[i]);
        EXPECT_TRUE(verdicts[i]["error"].is_null()) << verdicts[i]["error"];
        for (const auto& css : verdicts[i]["css"]) {
            const auto verdict = CssSelector::classify(css.get<std::string>(), version);
            EXPECT_EQ(verdict.kind, CssSelector::Kind::native) << css << ": " << verdict.message;
        }
    }
}

// Rules the applier refuses in the page are refused by the converter, with a reason.
TEST(ExtendedCssAgreement, WhatTheApplierRefusesTheConverterRefuses) {
    const std::vector<std::string> refused{
        "##:matches-path(/news) div:has-text(x)", "#$?#div:has-text(x) a:style(color: red)",
        "#?#div:has-text(x):nth-ancestor(300)",   "#?#div:matches-css(color)",
        "#?#div:upward(a[href)",
        "#$?#div:has-text(x) { color: red",       "#?#div:has-text((x)"};
    std::vector<std::string> contents;
    for (const auto& text : refused) {
        SCOPED_TRACE(text);
        const auto result = ContentBlockerConverter().convertArray(std::vector<std::string>{"example.org" + text},
                                                                   SafariVersion(C::safari26), true);
        EXPECT_EQ(result.errorsCount, 1);
        EXPECT_FALSE(result.advancedRulesText.has_value());
        contents.push_back(text.substr(text.find('#', 1) + 1));
    }
    const auto verdicts = applierVerdicts(contents);
    ASSERT_EQ(verdicts.size(), contents.size());
    for (std::size_t i = 0; i < contents.size(); ++i) {
        SCOPED_TRACE(contents[i]);
        const auto& css = verdicts[i]["css"];
        EXPECT_TRUE(!verdicts[i]["error"].is_null() || std::any_of(css.begin(), css.end(), [](const auto& part) {
                        return CssSelector::classify(part.template get<std::string>(), SafariVersion(C::safari26)).kind !=
                               CssSelector::Kind::native;
                    }));
    }
}

// Rules whose plain CSS the WebKit that compiles the blockers drops, and extended CSS
// with a style, reach the engine and compile in the applier: the page's browser, not
// that WebKit, reads them.
TEST(ExtendedCssAgreement, AdvancedRulesReachTheApplierWhateverTheInstalledWebKitDrops) {
    InstalledWebKit::setSelectorProbe([](const std::vector<std::string>& samples) {
        return std::optional(InstalledWebKit::SelectorFindings{"0.0", {samples.begin(), samples.end()}, {}});
    });
    const std::vector<std::string> rules{"x.test#?#div:popover-open:has-text(Ad)",
                                         "x.test#?#div:has-text(Ad):is(:popover-open, .a)",
                                         "example.org#?#div:has-text(x) a:style(color: red)"};
    std::vector<std::string> contents;
    for (const auto& rule : rules) {
        SCOPED_TRACE(rule);
        const auto result = ContentBlockerConverter().convertArray(std::vector<std::string>{rule},
                                                                   SafariVersion(C::safari26), true);
        EXPECT_EQ(result.errorsCount, 0) << (result.refusedRules.empty() ? "" : result.refusedRules[0].reason);
        ASSERT_TRUE(result.advancedRulesText.has_value());
        contents.push_back(RuleFactory::createRule(*result.advancedRulesText, SafariVersion(C::safari26))->asCosmetic()->content);
    }
    InstalledWebKit::setSelectorProbe(nullptr);
    const auto verdicts = applierVerdicts(contents);
    ASSERT_EQ(verdicts.size(), contents.size());
    for (std::size_t i = 0; i < contents.size(); ++i) {
        SCOPED_TRACE(contents[i]);
        EXPECT_TRUE(verdicts[i]["error"].is_null()) << verdicts[i]["error"];
    }
    EXPECT_EQ(verdicts[0]["css"], nlohmann::json::array({"div:popover-open"}));
    EXPECT_EQ(contents[2], "div:has-text(x) a { color: red }");
}

}  // namespace
}  // namespace tessiva::converter
