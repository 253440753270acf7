#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <span>

#include "app/pipeline/host/LeftOutEntryOrigin.h"
#include "converter/ContentBlockerConverter.h"

namespace tessiva::app {
namespace {

// Each entry of a blocker converted from several user rules is traced to the rule that
// gave it, however the entry's keys are ordered; an entry none gives is not named.
TEST(LeftOutEntryOriginTest, AnEntryIsTracedToTheUserRuleThatGaveIt) {
    const std::vector<std::string> rules = {"||ads.example^", "||tracker.example^$third-party", "example.org##.banner"};
    const auto blocker = converter::ContentBlockerConverter().convertArray(
        std::span<const std::string>(rules), converter::SafariVersion::autodetect());
    const auto entries = nlohmann::json::parse(blocker.safariRulesJSON);
    ASSERT_EQ(entries.size(), rules.size());
    for (const auto& entry : entries) {
        const auto named = userRuleGivingEntry(entry.dump(), rules);
        ASSERT_TRUE(named) << entry.dump();
        const bool hiding = entry["action"]["type"] == "css-display-none";
        const bool thirdParty = entry["trigger"].contains("load-type");
        EXPECT_EQ(*named, "the user rule \"" + rules[hiding ? 2 : thirdParty ? 1 : 0] + "\"");
    }
    // The same entry, keys the other way round, as a worker may write it.
    auto reordered = nlohmann::ordered_json::object();
    reordered["action"] = nlohmann::ordered_json::parse(entries[0]["action"].dump());
    reordered["trigger"] = nlohmann::ordered_json::parse(entries[0]["trigger"].dump());
    EXPECT_TRUE(userRuleGivingEntry(reordered.dump(), rules));
    EXPECT_EQ(userRuleGivingEntry(R"({"trigger":{"url-filter":"a{2}"},"action":{"type":"block"}})", rules), std::nullopt);
    EXPECT_EQ(userRuleGivingEntry("not json", rules), std::nullopt);
}

}  // namespace
}  // namespace tessiva::app
