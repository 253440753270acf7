/*
 * Checks, from tables of cases, how a host and a list of user rules decide whether filtering is
 * off for a site, and which rules have to be removed or added to switch it. State cases go through
 * isFilteringDisabled and edit cases through edit, each on an object freshly made by rules(). Rule
 * texts go in and an answer comes out, with no stored rules involved.
 */
#include <gtest/gtest.h>

#include "app/extensionapi/service/SiteFilteringRules.h"

namespace tessiva::app::extensionapi {
namespace {

const std::string kAllowExampleRule = "@@||example.com^$important,document";
// Means the same as the rule above but differs as text. An edit has to name a stored rule exactly
// as it is written, so both spellings are needed.
const std::string kAllowExampleSwapped = "@@||example.com^$document,important";
const std::string kBlockExample = "||example.com^$important,document";

SiteFilteringRules rules() {
    return SiteFilteringRules(
        std::make_shared<UrlFilteringCheckerImpl>(std::make_shared<const AllowBlockListRuleBuilderImpl>()));
}

struct StateCase {
    const char* name;
    RuleTexts userRules;
    std::string host;
    bool disabled;
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of StateCase. It
// makes a failure show the case's name instead of a dump of the struct.
void PrintTo(const StateCase& c, std::ostream* out) { *out << c.name; }

class SiteFilteringState : public ::testing::TestWithParam<StateCase> {};

TEST_P(SiteFilteringState, FollowsTheUserRules) {
    EXPECT_EQ(rules().isFilteringDisabled(GetParam().host, GetParam().userRules), GetParam().disabled);
}

// A host is judged by rules for itself, its www counterpart and its enclosing domains. For
// shop.example.com the allowlist rule of example.com is enough to disable filtering, but adding
// ||shop.example.com^ turns it back on. Names match by whole labels, so ample.com does not cover
// example.com, and an allowlist rule without `document` does not count.
INSTANTIATE_TEST_SUITE_P(
    Cases, SiteFilteringState,
    ::testing::Values(
        StateCase{"no rules", {}, "example.com", false},
        StateCase{"own allowlist rule", {kAllowExampleRule}, "example.com", true},
        StateCase{"modifiers in the other order", {kAllowExampleSwapped}, "example.com", true},
        StateCase{"rule of the bare name covers www", {kAllowExampleRule}, "www.example.com", true},
        StateCase{"rule of the www name covers the bare one", {"@@||www.example.com^$important,document"},
                  "example.com", true},
        StateCase{"enclosing domain", {kAllowExampleRule}, "shop.example.com", true},
        StateCase{"own filtering rule wins", {kAllowExampleRule, kBlockExample}, "example.com", false},
        StateCase{"filtering rule under an allowlisted domain",
                  {kAllowExampleRule, "||shop.example.com^$important,document"}, "shop.example.com", false},
        StateCase{"a subdomain's rule leaves the parent alone", {"@@||shop.example.com^$important,document"},
                  "example.com", false},
        StateCase{"a name ending the same is another site", {"@@||ample.com^$important,document"}, "example.com",
                  false},
        // "www." inside a label is no www prefix: removing it would name another site.
        StateCase{"www inside a label", {"@@||myexample.com^$important,document"}, "mywww.example.com", false},
        StateCase{"without the allowlist modifiers", {"@@||example.com^$important"}, "example.com", false},
        StateCase{"address literal", {"@@||127.0.0.1^$important,document"}, "127.0.0.1", true}));

struct EditCase {
    const char* name;
    RuleTexts userRules;
    std::string host;
    bool enable;
    // No value means that the host is refused. An empty Edit means that the host is accepted but
    // no rule has to change.
    std::optional<SiteFilteringRules::Edit> expected;
};

void PrintTo(const EditCase& c, std::ostream* out) { *out << c.name; }

class SiteFilteringEdit : public ::testing::TestWithParam<EditCase> {};

TEST_P(SiteFilteringEdit, ChangesOnlyTheRulesOfTheSite) {
    const auto& c = GetParam();
    const auto edit = rules().edit(c.host, c.enable, c.userRules);
    // Both sides must agree on whether there is an edit; this keeps the comparisons below from
    // reading an empty optional.
    ASSERT_EQ(edit.has_value(), c.expected.has_value());
    if (!edit) return;
    EXPECT_EQ(edit->remove, c.expected->remove);
    EXPECT_EQ(edit->add, c.expected->add);
}

using Edit = SiteFilteringRules::Edit;

INSTANTIATE_TEST_SUITE_P(
    Cases, SiteFilteringEdit,
    ::testing::Values(
        EditCase{"disabling adds the allowlist rule", {}, "example.com", false, Edit{{}, kAllowExampleRule}},
        EditCase{"disabling a subdomain replaces the enclosing domain's rule",
                 {kAllowExampleRule, "||ads.test^"},
                 "shop.example.com",
                 false,
                 Edit{{kAllowExampleRule}, "@@||shop.example.com^$important,document"}},
        EditCase{"disabling drops the site's filtering rule first",
                 {kAllowExampleRule, kBlockExample},
                 "example.com",
                 false,
                 Edit{{kBlockExample, kAllowExampleRule}, kAllowExampleRule}},
        EditCase{"enabling under an enclosing domain adds a filtering rule and keeps the domain's",
                 {kAllowExampleRule},
                 "shop.example.com",
                 true,
                 Edit{{}, "||shop.example.com^$important,document"}},
        EditCase{"enabling www removes the bare name's rule in either modifier order",
                 {"||ads.test^", kAllowExampleSwapped},
                 "www.example.com",
                 true,
                 Edit{{kAllowExampleSwapped}, std::nullopt}},
        EditCase{"enabling a filtered site changes nothing", {"||ads.test^"}, "example.com", true, Edit{}},
        EditCase{"enabling leaves a look-alike name's rule", {"@@||myexample.com^$important,document"},
                 "mywww.example.com", true, Edit{}},
        // Rules built from these would reach every site or carry modifiers of their own.
        EditCase{"empty host", {}, "", false, std::nullopt},
        EditCase{"modifier in the host", {}, "example.com$third-party", false, std::nullopt},
        EditCase{"list in the host", {}, "example.com,evil.test", true, std::nullopt},
        EditCase{"space in the host", {}, "exa mple.com", false, std::nullopt}));

}  // namespace
}  // namespace tessiva::app::extensionapi
