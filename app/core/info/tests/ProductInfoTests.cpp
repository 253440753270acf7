/*
 * Compares both rule builders with complete expected texts, since a misplaced separator would
 * change the rule.
 */
#include <gtest/gtest.h>

#include "app/core/info/ProductInfo.h"

namespace tessiva::app {
namespace {

TEST(AllowBlockListRuleBuilderTest, InvertedAllowlistRules) {
    AllowBlockListRuleBuilderImpl builder;
    // The rows cover no domain, one domain and two, the counts at which ",domain=" and "|" first
    // appear.
    const std::vector<std::pair<std::vector<std::string>, std::string>> table{
        {{}, "@@||*$document"},
        {{"a.example"}, "@@||*$document,domain=~a.example"},
        {{"example.org", "example.com"}, "@@||*$document,domain=~example.org|~example.com"},
        {{"Example.org", "example.org"}, "@@||*$document,domain=~Example.org|~example.org"},  // taken unchanged
    };
    for (const auto& [domains, rule] : table) EXPECT_EQ(builder.invertedAllowlistRule(domains), rule);
    EXPECT_EQ(builder.allowlistRule("example.org"), "@@||example.org^$important,document");
}

}  // namespace
}  // namespace tessiva::app
