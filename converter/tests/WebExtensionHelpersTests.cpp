/*
 * Checks the conversion between a domain and its allowlist rule, in the normal and the inverted
 * form, and the test of whether a user rule belongs to a domain.
 */
#include <gtest/gtest.h>

#include "converter/WebExtensionHelpers.h"

namespace tessiva::converter {
namespace {

TEST(WebExtensionHelpers, AllowlistRulesAndDomains) {
    const WebExtensionHelpers helpers;
    EXPECT_EQ(helpers.convertDomainToAllowlistRule("example.org"), "@@||example.org^$document");
    // Input that already carries one half of the wrapping gets only the missing half, so nothing
    // is doubled.
    EXPECT_EQ(helpers.convertDomainToAllowlistRule("@@||example.org"), "@@||example.org^$document");
    EXPECT_EQ(helpers.convertDomainToAllowlistRule("example.org^$document"), "@@||example.org^$document");
    EXPECT_EQ(helpers.convertAllowlistRuleToDomain("@@||example.org^$document"), "example.org");
    EXPECT_EQ(helpers.convertAllowlistRuleToDomain("example.org"), "example.org");

    const std::string inverted = helpers.convertDomainToInvertedAllowlistRule("example.org");
    EXPECT_EQ(inverted, "@@||*$document,domain=~example.org");
    // Converting a finished rule again must change nothing.
    EXPECT_EQ(helpers.convertDomainToInvertedAllowlistRule(inverted), inverted);
    EXPECT_EQ(helpers.convertInvertedAllowlistRuleToDomain(inverted), "example.org");
    EXPECT_EQ(helpers.convertInvertedAllowlistRuleToDomain("example.org"), "example.org");
}

TEST(WebExtensionHelpers, UserRuleAssociation) {
    const WebExtensionHelpers helpers;
    // A rule belongs to the domain through its pattern, its $domain list or its hiding domains,
    // even when the domain is excluded with "~".
    for (const char* rule : {"||example.org^", "example.org##.banner", "||ads.example^$domain=example.org",
                             "~example.org##.banner"})
        EXPECT_TRUE(helpers.userRuleIsAssociated("example.org", rule)) << rule;
    // A pattern for a subdomain does not count, nor do comments, empty text, generic hiding rules
    // or a rule with an unknown modifier.
    for (const char* rule : {"||sub.example.org^", "! comment", "", "||example.org^$bogus", "##.banner"})
        EXPECT_FALSE(helpers.userRuleIsAssociated("example.org", rule)) << rule;
}

}  // namespace
}  // namespace tessiva::converter
