/*
 * Checks how parsed rules turn into FilterRule values and with which message the others are
 * refused. Two builders supply a base rule, network or cosmetic, and a lambda changes only the
 * fields a test is about. The refusal tests pass the result through a helper that turns the
 * outcome into a string, so that the exact wording and the order of the checks can be compared.
 */
#include <gtest/gtest.h>

#include "engine/FilterRule.h"

namespace tessiva::engine {
namespace {

// The base is an exception rule with no option set, which is refused for want of an action, so a
// case that should convert must set one. The setup runs before net is copied into rule.kind; a
// kind set inside the setup would be overwritten. ruleText stays as given here whatever the setup
// changes, which is why the refusals below end in the same text.
ParsedRule network(std::function<void(ParsedRule&, ParsedNetworkRule&)> setup) {
    ParsedRule rule;
    rule.ruleText = "@@||example.org^";
    rule.isWhiteList = true;
    ParsedNetworkRule net;
    net.urlRuleText = "||example.org^";
    setup(rule, net);
    rule.kind = net;
    return rule;
}

// The setup sees only the cosmetic part; a test that needs another field, such as isWhiteList,
// sets it on the returned rule.
ParsedRule cosmetic(std::function<void(ParsedCosmeticRule&)> setup) {
    ParsedRule rule;
    rule.ruleText = "example.org##.ad";
    ParsedCosmeticRule cos;
    cos.content = ".ad";
    setup(cos);
    rule.kind = cos;
    return rule;
}

// A rule that converts yields "accepted", so a missing refusal shows up as a plain string
// mismatch. Only RuleError is caught; an exception of another type leaves the helper and fails the
// test.
std::string refusal(const ParsedRule& rule) {
    try {
        FilterRule::fromParsed(rule);
    } catch (const RuleError& e) {
        return e.what();
    }
    return "accepted";
}

struct ActionCase {
    const char* name;
    std::function<void(ParsedRule&, ParsedNetworkRule&)> setup;
    std::int64_t action;
};

TEST(RuleConversion, ExceptionOptionsGiveDisablingActions) {
    // The first case also sets generichide. The third shows that the hiding options live in 0x006,
    // which shares no bit with 0x009, so any bit added by generichide would break the first
    // comparison.
    const ActionCase cases[] = {
        {"document wins", [](auto&, auto& n) { n.document = n.generichide = true; }, 0x009},
        {"elemhide and jsinject", [](auto&, auto& n) { n.elemhide = n.jsinject = true; }, 0x009},
        {"generic and specific hide", [](auto&, auto& n) { n.generichide = n.specifichide = true; }, 0x006},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FilterRule::fromParsed(network(c.setup)).action.rawValue, c.action) << c.name;
    }
}

TEST(RuleConversion, NetworkFieldsAndPriority) {
    FilterRule rule = FilterRule::fromParsed(network([](ParsedRule& r, ParsedNetworkRule& n) {
        n.elemhide = true;
        n.urlRegExpSource = "^https?://example\\.org";
        // Two flags describe the party condition: this one says that there is a condition, the
        // next one which side it asks for. Here the rule is for first-party requests only.
        n.isCheckThirdParty = true;
        n.isThirdParty = false;
        n.contentTypeIsSubdocument = true;
        r.isImportant = true;
        r.permittedDomains = {"a.test"};
    }));
    EXPECT_EQ(rule.urlPattern, "||example.org^");
    EXPECT_EQ(rule.urlRegex, "^https?://example\\.org");
    EXPECT_EQ(rule.thirdParty, false);
    EXPECT_EQ(rule.subdocument, true);
    EXPECT_EQ(rule.priority, FilterRule::PRIORITY_IMPORTANT);
    EXPECT_EQ(rule.permittedDomains, std::vector<std::string>{"a.test"});
    EXPECT_FALSE(rule.cosmeticContent);

    FilterRule restricted = FilterRule::fromParsed(network([](auto&, ParsedNetworkRule& n) {
        n.jsinject = true;
        // The opposite of contentTypeIsSubdocument: the rule is kept out of subdocuments, so the
        // converted field is false and not true.
        n.restrictsSubdocument = true;
    }));
    EXPECT_EQ(restricted.subdocument, false);
    EXPECT_FALSE(restricted.thirdParty);
    EXPECT_EQ(restricted.priority, FilterRule::PRIORITY_NETWORK);
}

TEST(RuleConversion, NetworkRefusalsComeInCheckOrder) {
    // Breaks three conditions at once. Each later block mends the one reported before it, so the
    // next message shows which check follows. No action is set in any of them, which places the
    // action check after the other three.
    auto all = [](ParsedRule& r, ParsedNetworkRule& n) {
        r.isWhiteList = false;
        n.isBadfilter = true;
        n.requestMethods = {"post"};
    };
    EXPECT_EQ(refusal(network(all)), "Only whitelist network rules are supported: @@||example.org^");
    EXPECT_EQ(refusal(network([&](ParsedRule& r, ParsedNetworkRule& n) {
                  all(r, n);
                  r.isWhiteList = true;
              })),
              "$badfilter rules are not supported: @@||example.org^");
    EXPECT_EQ(refusal(network([&](ParsedRule& r, ParsedNetworkRule& n) {
                  all(r, n);
                  r.isWhiteList = true;
                  n.isBadfilter = false;
              })),
              "Network rules with $method modifier are not supported: @@||example.org^");
    EXPECT_EQ(refusal(network([](auto&, auto&) {})), "No usable action found: @@||example.org^");
}

TEST(RuleConversion, CosmeticActions) {
    // Extended CSS adds its bit to that of element hiding, giving 0x110, whereas in the next check
    // scriptlet takes the place of script and leaves a single action.
    EXPECT_EQ(FilterRule::fromParsed(cosmetic([](auto& c) { c.isElemhide = c.isExtendedCss = true; })).action.rawValue,
              0x110);
    EXPECT_EQ(FilterRule::fromParsed(cosmetic([](auto& c) { c.isScriptlet = c.isScript = true; })).action.rawValue,
              Action::scriptlet);
    FilterRule inject = FilterRule::fromParsed(cosmetic([](auto& c) {
        c.isInjectCss = true;
        c.pathRegExpSource = "^/news";
    }));
    EXPECT_EQ(inject.action.rawValue, Action::cssInject);
    // A cosmetic rule has no URL pattern of its own, so it gets the one that fits any URL, and the
    // path expression narrows it.
    EXPECT_EQ(inject.urlPattern, "*");
    EXPECT_EQ(inject.pathRegex, "^/news");
    EXPECT_EQ(inject.cosmeticContent, ".ad");
    EXPECT_EQ(inject.priority, FilterRule::PRIORITY_COSMETIC);
}

TEST(RuleConversion, CosmeticAndOtherRefusals) {
    ParsedRule exception = cosmetic([](auto& c) { c.isElemhide = true; });
    exception.isWhiteList = true;
    EXPECT_EQ(refusal(exception), "Whitelist cosmetic rules are not supported: example.org##.ad");
    EXPECT_EQ(refusal(cosmetic([](auto&) {})), "No usable action found: example.org##.ad");
    // Its kind is left as constructed, neither network nor cosmetic, which leads to the last
    // refusal.
    ParsedRule other;
    other.ruleText = "something";
    EXPECT_EQ(refusal(other), "Unsupported rule: something");
}

}  // namespace
}  // namespace tessiva::engine
