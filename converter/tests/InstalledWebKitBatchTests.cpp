// The names a conversion meets that the grammar does not know are judged by the installed
// WebKit in one probe, and the rules come out as they do once every verdict is known.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

#include "converter/ContentBlockerConverter.h"
#include "converter/InstalledWebKit.h"

namespace tessiva::converter {
namespace {

using C = SafariVersion::Case;

class InstalledWebKitBatch : public ::testing::Test {
protected:
    void SetUp() override {
        // A WebKit that keeps the names holding "kept" and every pseudo of the grammar.
        InstalledWebKit::setSelectorProbe([this](const std::vector<std::string>& samples) {
            probes_.push_back(samples);
            InstalledWebKit::SelectorFindings found{"2.50.6", {}, {}};
            if (probes_.size() == 1) return std::optional(found);
            for (const auto& sample : samples)
                if (sample.find("kept") == std::string::npos) found.dropped.insert(sample);
            return std::optional(found);
        });
    }
    void TearDown() override { InstalledWebKit::setSelectorProbe(nullptr); }

    static std::vector<RefusedRule> sorted(std::vector<RefusedRule> refused) {
        std::sort(refused.begin(), refused.end(),
                  [](const RefusedRule& a, const RefusedRule& b) { return a.ruleText < b.ruleText; });
        return refused;
    }

    std::vector<std::vector<std::string>> probes_;
};

TEST_F(InstalledWebKitBatch, EveryUnknownNameOfAConversionGoesToOneProbeOnce) {
    std::vector<std::string> rules{"example.org##.first"};
    std::set<std::string> expected;
    for (int i = 0; i < 30; ++i) {
        rules.push_back("example.org##div:made-up-" + std::to_string(i));
        expected.insert("*:made-up-" + std::to_string(i));
    }
    for (int i = 0; i < 5; ++i) {
        rules.push_back("example.org##video:kept-state-" + std::to_string(i));
        expected.insert("*:kept-state-" + std::to_string(i));
    }
    // Filter lists' own operators: WebKit does not know the name, whatever the argument.
    for (int i = 0; i < 8; ++i) rules.push_back("site.example##a:remove-attr(data-" + std::to_string(i) + ")");
    rules.push_back("site.example##p:matches-media((min-width: 1px))");
    expected.insert({"*:remove-attr()", "*:matches-media()"});
    // A name WebKit parses with arguments is asked with its argument.
    rules.push_back("example.org##div:kept-with(a)");
    rules.push_back("example.org##div:kept-with(b)");
    expected.insert({"*:kept-with(a)", "*:kept-with(b)"});
    // Two names in one rule, names met again, and rules around them.
    rules.push_back("example.org##video:kept-state-0:made-up-1");
    rules.push_back("other.example##div:made-up-3");
    rules.push_back("example.org##.last");

    const auto first = ContentBlockerConverter().convertArray(rules, SafariVersion(C::safari26), true);
    ASSERT_EQ(probes_.size(), 2u) << "the grammar's table, then every unknown name at once";
    const std::set<std::string> asked(probes_[1].begin(), probes_[1].end());
    EXPECT_EQ(asked, expected);
    EXPECT_EQ(probes_[1].size(), expected.size()) << "a name was asked twice";

    // Every verdict known now: no probe, and the same blockers.
    const auto again = ContentBlockerConverter().convertArray(rules, SafariVersion(C::safari26), true);
    EXPECT_EQ(probes_.size(), 2u);
    EXPECT_EQ(first.safariRulesJSON, again.safariRulesJSON);
    EXPECT_EQ(first.errorsCount, again.errorsCount);
    EXPECT_EQ(sorted(first.refusedRules), sorted(again.refusedRules));
    EXPECT_EQ(first.errorsCount, 30 + 9 + 2);
    for (const char* kept : {"video:kept-state-4", "div:kept-with(b)", ".first", ".last"})
        EXPECT_NE(first.safariRulesJSON.find(kept), std::string::npos) << kept;
    // The rules keep their order: the hiding entry lists them as the lists do.
    EXPECT_LT(first.safariRulesJSON.find("video:kept-state-0"), first.safariRulesJSON.find("video:kept-state-4"));
}

// A probe that cannot answer costs the rules of that conversion only, and only those it
// left unanswered: the next conversion asks again, the table included.
TEST(InstalledWebKitRetry, WhatAProbeLeftUnansweredIsAskedAgainByTheNextConversion) {
    std::vector<std::vector<std::string>> probes;
    bool answering = false;
    std::set<std::string> unanswered{"*:kept-late"};
    InstalledWebKit::setSelectorProbe([&](const std::vector<std::string>& samples) {
        probes.push_back(samples);
        std::optional<InstalledWebKit::SelectorFindings> found;
        if (!answering) return found;
        found.emplace(InstalledWebKit::SelectorFindings{"2.50.6", {}, {}});
        for (const auto& sample : samples) {
            if (unanswered.count(sample))
                found->unanswered.insert(sample);
            else if (sample.find("made-up") != std::string::npos)
                found->dropped.insert(sample);
        }
        return found;
    });
    const std::vector<std::string> rules{"example.org##.plain", "example.org##video:kept-early",
                                         "example.org##div:made-up", "example.org##div:kept-late"};
    const auto convert = [&] { return ContentBlockerConverter().convertArray(rules, SafariVersion(C::safari26), true); };
    const auto keeps = [](const ConversionResult& result, const char* selector) {
        return result.safariRulesJSON.find(selector) != std::string::npos;
    };

    // No answer at all: the table is asked once, every unknown name refused, this time.
    const auto failed = convert();
    EXPECT_EQ(probes.size(), 1u);
    EXPECT_EQ(failed.errorsCount, 3);
    EXPECT_TRUE(keeps(failed, ".plain"));

    answering = true;
    const auto partly = convert();
    ASSERT_EQ(probes.size(), 3u) << "the table again, then the names";
    EXPECT_EQ(probes[2].size(), 3u);
    EXPECT_TRUE(keeps(partly, "video:kept-early"));
    EXPECT_FALSE(keeps(partly, "div:kept-late"));
    EXPECT_EQ(partly.errorsCount, 2);

    unanswered.clear();
    const auto whole = convert();
    ASSERT_EQ(probes.size(), 4u);
    EXPECT_EQ(probes[3], std::vector<std::string>{"*:kept-late"});
    EXPECT_TRUE(keeps(whole, "video:kept-early") && keeps(whole, "div:kept-late"));
    EXPECT_EQ(whole.errorsCount, 1);

    convert();
    EXPECT_EQ(probes.size(), 4u);
    InstalledWebKit::setSelectorProbe(nullptr);
}

// While the probe cannot answer, a pseudo the grammar knows may still be one the installed
// WebKit drops: its selector gets an entry of its own, so WebKit can drop only that one,
// and a name the grammar does not know is refused saying WebKit could not be asked.
TEST(InstalledWebKitRetry, ANameNotKnownToBeKeptSharesNoEntry) {
    for (const bool tellsVersion : {true, false}) {
        SCOPED_TRACE(tellsVersion ? "the probe answers nothing" : "no worker tells its WebKit");
        InstalledWebKit::setSelectorProbe([&](const std::vector<std::string>& samples) {
            std::optional<InstalledWebKit::SelectorFindings> found;
            if (tellsVersion) found.emplace(InstalledWebKit::SelectorFindings{"2.50.6", {}, {samples.begin(), samples.end()}});
            return found;
        });
        const auto result = ContentBlockerConverter().convertArray(
            std::vector<std::string>{"s035.example.org##div.po:popover-open", "s035.example.org##.good-neighbour",
                                     "s035.example.org##.other", "##a.x:hover", "##.wide", "##.wide-too",
                                     "example.org##video:muted"},
            SafariVersion(C::safari26), true);
        std::multiset<std::string> selectors;
        for (const auto& entry : nlohmann::json::parse(result.safariRulesJSON))
            if (entry["action"].contains("selector")) selectors.insert(entry["action"]["selector"].get<std::string>());
        EXPECT_EQ(selectors, (std::multiset<std::string>{"div.po:popover-open", ".good-neighbour, .other", "a.x:hover",
                                                         ".wide, .wide-too"}));
        ASSERT_EQ(result.refusedRules.size(), 1u);
        EXPECT_EQ(result.refusedRules[0].reason, std::string("Unsupported pseudo-class :muted: the installed WebKit") +
                                                     (tellsVersion ? " 2.50.6" : "") + " could not be asked about it");
    }
    InstalledWebKit::setSelectorProbe(nullptr);
}

}  // namespace
}  // namespace tessiva::converter
