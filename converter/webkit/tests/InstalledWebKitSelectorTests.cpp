// Pseudo-classes and pseudo-elements against the WebKit that compiles the blockers,
// asked through the content-blocker host's worker as the running program asks it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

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
    void SetUp() override {
        InstalledWebKit::setSelectorProbe([this](const std::vector<std::string>& samples)
                                              -> std::optional<InstalledWebKit::SelectorFindings> {
            auto found = host_.probeHidingSelectors(samples);
            if (!found) return std::nullopt;
            return InstalledWebKit::SelectorFindings{found->webKitVersion, found->dropped};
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

}  // namespace
}  // namespace tessiva::converter
