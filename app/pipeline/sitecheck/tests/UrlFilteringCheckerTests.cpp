/*
 * Pins down how the URL filtering checker derives parent domains, matches site rules and builds
 * them. All cases are plain text in and out, with a checker made from a default rule builder. The
 * expected strings therefore also fix that builder's separator and modifier order, as in
 * "^$important,document".
 */
#include <gtest/gtest.h>

#include "app/pipeline/sitecheck/UrlFilteringChecker.h"

namespace tessiva::app {
namespace {

UrlFilteringCheckerImpl checker() {
    return UrlFilteringCheckerImpl(std::make_shared<const AllowBlockListRuleBuilderImpl>());
}

TEST(UrlFilteringCheckerTest, DomainCandidates) {
    const auto c = checker();
    // Candidates are compared as ordered lists, so the nearest domain has to come first. The empty
    // results cover single labels, numeric hosts in any script, hosts with a colon and the empty
    // host.
    const std::vector<std::pair<std::string, std::vector<std::string>>> table{
        {"www.news.site.test", {"news.site.test", "site.test", "test"}},
        {"news.site.test", {"site.test", "test"}},
        {"site.test", {"test"}},
        {"localhost", {}},
        {"www.localhost", {}},
        {"a..b", {"b"}},
        {"192.168.0.1", {}},
        {"\xD9\xA1\xD9\xA2.\xD9\xA3", {}},  // Arabic-Indic digits are numeric too
        {"[::1]", {}},
        {"fe80::1", {}},
        {"", {}},
    };
    for (const auto& [host, expected] : table) EXPECT_EQ(c.domainCandidates(host), expected) << host;
}

TEST(UrlFilteringCheckerTest, AllowlistModifiers) {
    const auto c = checker();
    EXPECT_TRUE(c.hasAllowlistModifiers("@@||a.test^$important,document"));
    EXPECT_TRUE(c.hasAllowlistModifiers("@@||a.test^$document,important"));
    // A further modifier does no harm, but a missing one does, and so does the space in the case
    // after next, which becomes part of the name.
    EXPECT_TRUE(c.hasAllowlistModifiers("@@||a.test^$important,document,popup"));
    EXPECT_FALSE(c.hasAllowlistModifiers("@@||a.test^$important"));
    EXPECT_FALSE(c.hasAllowlistModifiers("@@||a.test^$important, document"));
    EXPECT_FALSE(c.hasAllowlistModifiers("@@||a.test"));
}

TEST(UrlFilteringCheckerTest, SiteRuleCases) {
    const auto c = checker();
    // The modifiers are deliberately in the other order, so the rule can be found only through the
    // stem and the modifier set, not through the full rule text.
    const RuleTexts parent{"@@||site.test^$document,important"};
    EXPECT_EQ(c.allowlistRules("sub.site.test", parent), parent);
    EXPECT_TRUE(c.hasInheritedAllowlistRule("sub.site.test", parent));
    EXPECT_FALSE(c.hasOwnAllowlistRule("sub.site.test", parent));
    EXPECT_FALSE(c.hasSiteAllowlistRule("sub.site.test", parent));

    const RuleTexts bare{"@@||site.test^$important,document"};
    EXPECT_EQ(c.allowlistRules("www.site.test", bare), bare);
    EXPECT_FALSE(c.hasInheritedAllowlistRule("www.site.test", bare));

    const RuleTexts www{"@@||www.site.test^$important,document"};
    EXPECT_TRUE(c.hasSiteAllowlistRule("site.test", www));
    EXPECT_FALSE(c.hasOwnAllowlistRule("site.test", www));

    // Hosts are compared byte by byte, so a capital letter is enough to miss. The next rule fails
    // because the separator must directly follow the host.
    EXPECT_FALSE(c.hasOwnAllowlistRule("site.test", {"@@||Site.test^$important,document"}));
    EXPECT_FALSE(c.hasOwnAllowlistRule("site.test", {"@@||site.test.evil^$important,document"}));
    // The full rule text only has to be a prefix, so "documentation" passes here although the
    // modifier set would not accept it.
    EXPECT_TRUE(c.hasOwnAllowlistRule("site.test", {"@@||site.test^$important,documentation"}));

    const RuleTexts block{"||site.test^$important,document"};
    EXPECT_TRUE(c.hasBlockRule("site.test", block));
    EXPECT_TRUE(c.hasBlockRule("www.site.test", block));
    // Unlike allowlist rules, block rules are not looked up on parent domains.
    EXPECT_FALSE(c.hasBlockRule("sub.site.test", block));

    EXPECT_TRUE(c.allowlistRules("site.test", {}).empty());
    EXPECT_FALSE(c.hasBlockRule("site.test", {}));
}

TEST(UrlFilteringCheckerTest, OnlyALeadingWwwLabelIsToggled) {
    const auto c = checker();
    // "www." inside the name is part of the name, not a prefix to strip.
    EXPECT_FALSE(c.hasSiteAllowlistRule("shop.www.test", {"@@||shop.test^$important,document"}));
    // The toggle has to work in both directions: adding the label here and removing it in the next
    // case.
    EXPECT_TRUE(c.hasSiteAllowlistRule("shop.test", {"@@||www.shop.test^$important,document"}));
    EXPECT_TRUE(c.hasSiteAllowlistRule("www.shop.test", {"@@||shop.test^$important,document"}));
}

TEST(UrlFilteringCheckerTest, RulesAreBuiltOnlyForRealHosts) {
    const auto c = checker();
    EXPECT_EQ(c.allowlistRule("example.org"), "@@||example.org^$important,document");
    EXPECT_EQ(c.blockRule("www.example.org"), "||www.example.org^$important,document");
    EXPECT_EQ(c.allowlistRule("192.168.0.1"), "@@||192.168.0.1^$important,document");
    EXPECT_EQ(c.allowlistRule("[::1]"), "@@||[::1]^$important,document");
    // "." and "a..b" contain empty labels, the last two have a label starting with a hyphen, and
    // the others are empty or hold characters no host may contain.
    for (const char* bad : {"", ".", "a..b", "exa mple.org", "*", "example.org^$all", "-bad.test", "a.-b.test"}) {
        EXPECT_EQ(c.allowlistRule(bad), std::nullopt) << bad;
        EXPECT_EQ(c.blockRule(bad), std::nullopt) << bad;
    }
}

}  // namespace
}  // namespace tessiva::app
