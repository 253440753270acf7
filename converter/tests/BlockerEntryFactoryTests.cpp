/*
 * Turns single rule texts into blocker entries and checks the triggers, actions, error counts and
 * log lines that come out for a given Safari version. convert() sets up a fresh counter and
 * factory on each call, so a count or a log line it returns belongs to one rule alone. json(),
 * triggers() and resourceTypes() call it and narrow the result down to written text, triggers or
 * one list of types. Where whole strings or lists are compared, their order is pinned along with
 * their content.
 */
#include <gtest/gtest.h>

#include "converter/BlockerEntryEncoder.h"
#include "converter/BlockerEntryFactory.h"
#include "converter/ConverterLogger.h"
#include "converter/RuleFactory.h"

namespace tessiva::converter {
namespace {

using C = SafariVersion::Case;
using Strings = std::vector<std::string>;

// No value in entries means the factory refused the rule, which is not the same as an empty list.
// The rule is kept beside the entries because conversion can change it, and some tests read its
// domains afterwards.
struct Converted {
    std::optional<std::vector<BlockerEntry>> entries;
    std::int64_t errors = 0;
    std::vector<std::string> log;
    RulePtr rule;
};

Converted convert(std::string_view text, SafariVersion version) {
    Converted out;
    // Set before the rule is parsed, so messages from the parser and from the factory land in the
    // same log.
    Logger::ScopedHook hook([&](std::string_view m) { out.log.emplace_back(m); });
    // Handed to the factory alone: errors counts what fails in conversion, not in parsing.
    ErrorsCounter counter;
    BlockerEntryFactory factory(counter, version);
    out.rule = RuleFactory::createRule(text, version);
    if (!out.rule) ADD_FAILURE() << "no rule from " << text;
    out.entries = factory.createBlockerEntries(*out.rule);
    out.errors = counter.getCount();
    return out;
}

// The written entries, one per line.
std::string json(std::string_view text, SafariVersion version) {
    const auto converted = convert(text, version);
    // A refused rule comes back as text too, so a test can search the result for the reason, as
    // MixedDomainCosmeticRules does.
    if (!converted.entries) return "error: " + (converted.log.empty() ? std::string() : converted.log.front());
    std::string out;
    for (const auto& entry : *converted.entries) {
        if (!out.empty()) out += '\n';
        BlockerEntryEncoder::appendEntry(out, entry);
    }
    return out;
}

// For rules that are expected to convert: a refusal is recorded as a failure, with the rule text
// and its first log line, and gives an empty list.
std::vector<BlockerEntry::Trigger> triggers(std::string_view text, SafariVersion version) {
    std::vector<BlockerEntry::Trigger> out;
    const auto converted = convert(text, version);
    EXPECT_TRUE(converted.entries.has_value()) << text << (converted.log.empty() ? "" : " " + converted.log.front());
    if (converted.entries)
        for (const auto& e : *converted.entries) out.push_back(e.trigger);
    return out;
}

std::optional<Strings> resourceTypes(std::string_view text, SafariVersion version) {
    const auto t = triggers(text, version);
    // Any number of triggers but one gives a made-up type such as "<2 triggers>", which equals
    // none of the expected lists and shows the count in the failure text.
    if (t.size() != 1) return Strings{"<" + std::to_string(t.size()) + " triggers>"};
    return t.front().resourceType;
}

TEST(BlockerEntryFactory, AnyUrlPatternsAndWebSocket) {
    for (const std::string pattern : {"||*", "*", "|*"}) {
        EXPECT_EQ(triggers(pattern + "$domain=a.example", C::safari15).front().urlFilter, ".*") << pattern;
        // With $websocket the match-all filter is narrowed to the ws and wss schemes.
        EXPECT_EQ(triggers(pattern + "$websocket,domain=a.example", C::safari15).front().urlFilter, R"(^wss?:\/\/)")
            << pattern;
    }
    EXPECT_EQ(triggers("$domain=a.example", C::safari15).front().urlFilter, ".*");
    // The scheme prefix is added only where the pattern lacks it: the two expressions that begin
    // with ^wss or ws stay as written, while a.ad gains the prefix and a ".*", so that it can
    // still match further along in the address.
    EXPECT_EQ(triggers("/^wss:\\/\\/ad/$websocket", C::safari15).front().urlFilter, R"(^wss:\/\/ad)");
    EXPECT_EQ(triggers("/ws.ad/$websocket", C::safari15).front().urlFilter, "ws.ad");
    EXPECT_EQ(triggers("/a.ad/$websocket", C::safari15).front().urlFilter, R"(^wss?:\/\/.*a.ad)");
}

TEST(BlockerEntryFactory, GoldenNetworkEntries) {
    // After a bare host the closing "^" becomes [/:] in a single entry, unlike the one after a
    // path below, which needs two.
    EXPECT_EQ(json("||ads.example^$third-party,image,script", C::safari16_4),
              R"({"trigger":{"url-filter":"^[^:]+://+([^:/]+\\.)?ads\\.example[/:]","load-type":["third-party"],)"
              R"("resource-type":["image","script"]},"action":{"type":"block"}})");
    // $~third-party is written as the load type first-party, and match-case adds the
    // case-sensitive key.
    EXPECT_EQ(json("@@||ads.example/x$~third-party,match-case", C::safari15),
              R"({"trigger":{"url-filter":"^[^:]+://+([^:/]+\\.)?ads\\.example\\/x","url-filter-is-case-sensitive":true,)"
              R"("load-type":["first-party"]},"action":{"type":"ignore-previous-rules"}})");
    // A trailing separator may also be the end of the address: two entries.
    const auto alternatives = triggers("/banner^", C::safari15);
    ASSERT_EQ(alternatives.size(), 2u);
    // The class [/:&?] has to consume one character, so it cannot match an address that stops
    // right after "/banner"; the second entry, with "$", covers that one.
    EXPECT_EQ(alternatives[0].urlFilter, R"(\/banner[/:&?])");
    EXPECT_EQ(alternatives[1].urlFilter, R"(\/banner$)");
    // Without match-case the value is left unset rather than set to false, and so the key is
    // missing from the first golden entry above.
    EXPECT_FALSE(triggers("/ads/banner.js", C::safari15).front().caseSensitive.has_value());
}

// The lookahead (?=x) is what gets refused. Only the start and the end of the log line are
// compared, so the detail in between may change its wording.
TEST(BlockerEntryFactory, UnsupportedRegexRuleFailsWithItsReason) {
    const auto converted = convert("/ad(?=x)/", C::safari15);
    EXPECT_FALSE(converted.entries);
    EXPECT_EQ(converted.errors, 1);
    ASSERT_EQ(converted.log.size(), 1u);
    EXPECT_TRUE(converted.log[0].starts_with(
        "(BlockerEntryFactory) - Unexpected error: unsupportedRegExp(message: \"Unsupported regexp rule: "))
        << converted.log[0];
    EXPECT_TRUE(converted.log[0].ends_with("\") while converting /ad(?=x)/")) << converted.log[0];
}

// No value in types stands for a trigger without a resource-type list, which is not the same as an
// empty list.
struct TypesCase {
    std::string rule;
    SafariVersion version;
    std::optional<Strings> types;
};

class ResourceTypes : public ::testing::TestWithParam<TypesCase> {};

// The types come out in the factory's order and not in the rule's: $script,image gives image, then
// script.
TEST_P(ResourceTypes, FollowTheTableOrderPerVersion) {
    EXPECT_EQ(resourceTypes(GetParam().rule, GetParam().version), GetParam().types);
}

// On Safari 14 $websocket, $other and $xhr all map to raw, which is written once; on 15 each has a
// type of its own. A negated type starts from the full list and takes one away, so $~script also
// shows which types a version has: ping is missing on 13. $subdocument gives document on 14 but no
// list on 15, where the load context carries it instead. $popup next to $image leaves document
// alone.
INSTANTIATE_TEST_SUITE_P(
    Table, ResourceTypes,
    ::testing::Values(
        TypesCase{"||a.example^$~script", C::safari14,
                  Strings{"image", "style-sheet", "media", "raw", "font", "ping", "document"}},
        TypesCase{"||a.example^$~script", C::safari15,
                  Strings{"image", "style-sheet", "media", "fetch", "other", "websocket", "font", "ping", "document"}},
        TypesCase{"||a.example^$~script", C::safari13,
                  Strings{"image", "style-sheet", "media", "raw", "font", "document"}},
        TypesCase{"||a.example^$script,image", C::safari15, Strings{"image", "script"}},
        TypesCase{"||a.example^$websocket,other,xhr", C::safari14, Strings{"raw"}},
        TypesCase{"||a.example^$websocket,other,xhr", C::safari15, Strings{"fetch", "other", "websocket"}},
        TypesCase{"||a.example^$ping", C::safari14, Strings{"ping"}},
        TypesCase{"||a.example^$subdocument,third-party", C::safari14, Strings{"document"}},
        TypesCase{"||a.example^$subdocument", C::safari15, std::nullopt},
        TypesCase{"||a.example^$popup", C::safari15, Strings{"document"}},
        TypesCase{"||a.example^$popup,image", C::safari15, Strings{"document"}},
        TypesCase{"||a.example^", C::safari15, std::nullopt}));

TEST(BlockerEntryFactory, LoadContextFromSafari15On) {
    // The negated form is the exact opposite: whatever is not in a child frame is in the top
    // frame.
    EXPECT_EQ(triggers("||a.example^$subdocument", C::safari15).front().loadContext, Strings{"child-frame"});
    EXPECT_EQ(triggers("||a.example^$~subdocument", C::safari15).front().loadContext, Strings{"top-frame"});
    // Safari 14 gets no load context; there the same rule is expressed by the type document, as
    // the table above shows.
    EXPECT_FALSE(triggers("||a.example^$subdocument,third-party", C::safari14).front().loadContext);
    EXPECT_FALSE(triggers("||a.example^", C::safari15).front().loadContext);
}

// The rule fails as a whole on Safari 16.4 instead of losing its $method, since without it the
// rule would apply to requests of every method.
TEST(BlockerEntryFactory, RequestMethodsOnlyFromSafari26) {
    const auto converted = convert("||a.example^$method=post|get", C::safari16_4);
    EXPECT_FALSE(converted.entries);
    EXPECT_EQ(converted.errors, 1);
    EXPECT_NE(converted.log.at(0).find("unsupportedRule(message: \"$method is not supported\")"), std::string::npos);

    const auto methods = triggers("/banner^$method=post|get", C::safari26);
    // Two methods times the two endings of "/banner^" make four entries. The method is the outer
    // loop: both endings for post come first, then both for get, so index 3 is get with the "$"
    // ending.
    ASSERT_EQ(methods.size(), 4u);
    EXPECT_EQ(methods[0].requestMethod, "post");
    EXPECT_EQ(methods[1].requestMethod, "post");
    EXPECT_EQ(methods[2].requestMethod, "get");
    EXPECT_EQ(methods[3].urlFilter, R"(\/banner$)");
}

// For a bare host the exception is tied to the page and not to the request: the url filter becomes
// ".*" and the host moves to if-domain, so everything loaded on that site is let through, not just
// requests sent to it.
TEST(BlockerEntryFactory, DocumentExceptionForAPlainDomainBecomesIfDomain) {
    const auto converted = convert("@@||example.org^$document", C::safari15);
    ASSERT_TRUE(converted.entries);
    ASSERT_EQ(converted.entries->size(), 1u);
    const auto& t = converted.entries->front().trigger;
    EXPECT_EQ(t.urlFilter, ".*");
    EXPECT_FALSE(t.resourceType);
    // With a path the rule keeps its url filter and only loses its resource types.
    EXPECT_NE(triggers("@@||example.org/path$document", C::safari15).front().urlFilter, ".*");
    EXPECT_FALSE(triggers("@@||example.org/path$document", C::safari15).front().resourceType);

    const auto plain = convert("@@||example.org^$document", C::safari15);
    // The leading "*" makes the domain cover its subdomains as well.
    EXPECT_EQ(plain.entries->front().trigger.ifDomain, Strings{"*example.org"});
    // The domain is kept in the rule, once, however many alternatives were built.
    EXPECT_EQ(plain.rule->permittedDomains, Strings{"example.org"});
    // Two methods give two entries from the same rule, so adding the domain once per entry would
    // leave it in the rule twice.
    const auto methods = convert("@@||example.org^$document,method=get|post", C::safari26);
    ASSERT_EQ(methods.entries->size(), 2u);
    EXPECT_EQ(methods.rule->permittedDomains, Strings{"example.org"});
}

// The exception's own host becomes a permitted domain and then meets the restricted ~b.example.
// One trigger cannot hold both if-domain and unless-domain, so the rule is refused.
TEST(BlockerEntryFactory, ExceptionDomainWithRestrictedDomainsFails) {
    const auto converted = convert("@@||example.org^$document,domain=~b.example", C::safari15);
    EXPECT_FALSE(converted.entries);
    EXPECT_NE(converted.log.at(0).find("Safari does not support both permitted and restricted domains"),
              std::string::npos);
}

// Before Safari 26 "shop.*" is spelled out as one domain for each suffix in the table: 100 for
// shop, plus b.example, makes 101.
TEST(BlockerEntryFactory, WildcardDomainsBeforeSafari26) {
    const auto t = triggers("||ads.example^$domain=shop.*|b.example", C::safari15);
    ASSERT_EQ(t.size(), 1u);
    ASSERT_EQ(t[0].ifDomain->size(), 101u);
    // First, twentieth and hundredth suffix pin the order of the table; b.example in last place
    // shows that the order of the rule's domains is kept too.
    EXPECT_EQ(t[0].ifDomain->front(), "*shop.com.bd");
    EXPECT_EQ(t[0].ifDomain->at(19), "*shop.co.uk");
    EXPECT_EQ(t[0].ifDomain->at(99), "*shop.link");
    EXPECT_EQ(t[0].ifDomain->back(), "*b.example");
    EXPECT_EQ(BlockerEntryFactory::wildcardDomainSuffixes().size(), 100u);
}

// Plain domains go to the domain lists, wildcards and regular expressions to the frame-url lists.
// Permitted ones are split over two entries, because a match on either is enough and conditions
// inside one trigger must hold together.
TEST(BlockerEntryFactory, DomainPatternsFromSafari26) {
    const auto permitted = triggers("||ads.example^$domain=shop.*|b.example|/^x[0-9]+\\.example$/", C::safari26);
    ASSERT_EQ(permitted.size(), 2u);
    EXPECT_EQ(permitted[0].ifDomain, Strings{"*b.example"});
    EXPECT_FALSE(permitted[0].ifFrameUrl);
    // "shop.*" turns into "shop\.[^/:]+", which takes any ending up to the port or path, so
    // shop.co.uk matches too. The regular expression gives up its own "^" and "$" and is fitted
    // between scheme and path; as "^" tied it to the start of the host, it gets no optional
    // subdomain group.
    EXPECT_EQ(permitted[1].ifFrameUrl, (Strings{R"(^[^:]+://+([^:/]+\.)?shop\.[^/:]+([/:?#].*)?$)",
                                                R"(^[^:]+://+x[0-9]+\.example([/:?#].*)?$)"}));
    EXPECT_FALSE(permitted[1].ifDomain);

    const auto mixedRestricted = triggers("||ads.example^$domain=~shop.*|~b.example", C::safari26);
    // Restricted domains must stay in one entry: with two, each would still block on the site that
    // the other one leaves out. So b.example is rewritten as a frame-url pattern here, and it
    // comes before the wildcard although the rule names it second.
    ASSERT_EQ(mixedRestricted.size(), 1u);
    EXPECT_FALSE(mixedRestricted[0].unlessDomain);
    EXPECT_EQ(mixedRestricted[0].unlessFrameUrl, (Strings{R"(^[^:]+://+([^:/]+\.)?b\.example([/:?#].*)?$)",
                                                          R"(^[^:]+://+([^:/]+\.)?shop\.[^/:]+([/:?#].*)?$)"}));

    // With no wildcard or expression beside it, a plain domain stays in unless-domain.
    const auto restricted = triggers("||ads.example^$domain=~b.example", C::safari26);
    EXPECT_EQ(restricted.at(0).unlessDomain, Strings{"*b.example"});
}

TEST(BlockerEntryFactory, BadRegexDomainsFail) {
    // The second expression has nothing left between its anchors, hence the empty-expression
    // message.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"||ads.example^$domain=/(?=x)/", "unsupportedRegExp(message: \"Unsupported regexp in domain /(?=x)/: "},
        {"||ads.example^$domain=/^$/", "invalidDomains(message: \"Empty regular expression in domain\")"},
    };
    for (const auto& [text, message] : cases) {
        const auto converted = convert(text, C::safari26);
        EXPECT_FALSE(converted.entries) << text;
        ASSERT_EQ(converted.log.size(), 1u) << text;
        EXPECT_NE(converted.log[0].find(message), std::string::npos) << converted.log[0];
    }
}

// On Safari 16 a $third-party rule without domains also excludes its own host through
// unless-domain; on 16.4 it does not. A rule with permitted domains gets no such exclusion, as
// if-domain and unless-domain cannot share a trigger.
TEST(BlockerEntryFactory, ThirdPartyExclusionBeforeSafari16_4) {
    EXPECT_EQ(triggers("||ads.example^$third-party", C::safari16).front().unlessDomain, Strings{"*ads.example"});
    EXPECT_FALSE(triggers("||ads.example^$third-party", C::safari16_4).front().unlessDomain);
    EXPECT_FALSE(triggers("||ads.example^$third-party,domain=a.example", C::safari16).front().unlessDomain);
}

// WebKit refuses a whole rule file for one domain that is not lower-case ASCII.
TEST(BlockerEntryFactory, DomainsAreWrittenLowerCaseAndNonAsciiFails) {
    for (SafariVersion version : {SafariVersion(C::safari15), SafariVersion(C::safari26)}) {
        const auto converted = convert("Example.COM##.ad", version);
        ASSERT_TRUE(converted.entries) << version;
        EXPECT_EQ(converted.entries->front().trigger.ifDomain, Strings{"*example.com"});
        // The parsed rule keeps the domain as written for exception matching.
        EXPECT_EQ(converted.rule->permittedDomains, Strings{"Example.COM"});
        EXPECT_EQ(triggers("||ads.example^$domain=~B.Example", version).front().unlessDomain,
                  Strings{"*b.example"});
    }
    // The name in front of a wildcard is lower-cased as well, not just full domains.
    EXPECT_EQ(triggers("||ads.example^$domain=~Shop.*", C::safari15).front().unlessDomain->front(), "*shop.com.bd");
    // A domain whose IDNA encoding failed stays non-ASCII in the rule: it fails that
    // rule alone, on every path that writes domains.
    for (const std::string text : {"x.example##.ad", "||ads.example^$domain=~x.example", "||ads.example^$domain=x.*"}) {
        for (SafariVersion version : {SafariVersion(C::safari15), SafariVersion(C::safari26)}) {
            auto rule = RuleFactory::createRule(text, version);
            // Each text fills just one of the two lists, so this picks the one that holds the
            // domain.
            auto& domains = rule->permittedDomains.empty() ? rule->restrictedDomains : rule->permittedDomains;
            // Done after parsing, so that the factory itself meets the non-ASCII name: "x.example"
            // has its first letter replaced and the rest stays.
            domains.front().replace(0, 1, "\u00e9");
            // Made anew for each pair of text and version, so the expected count is one every
            // time.
            ErrorsCounter counter;
            BlockerEntryFactory factory(counter, version);
            if (version.isSafari26orGreater() && domains.front().ends_with(".*")) continue;  // a frame-url pattern
            EXPECT_FALSE(factory.createBlockerEntries(*rule)) << text << " " << version;
            EXPECT_EQ(counter.getCount(), 1);
        }
    }
}

// WebKit makes a regular expression of each domain: a "|" or a blank in one breaks
// the whole file.
TEST(BlockerEntryFactory, DomainsWithBytesNoHostHasFail) {
    // Cosmetic rules, a permitted list and a restricted list next to $third-party each carry one
    // such character, so the check has to hold on all of these ways.
    for (const std::string text : {"news|.example##.ad", "b(c.example##.ad", "||ads.example^$domain=a+b.example",
                                   "||ads.example^$third-party,domain=~a[b.example"}) {
        const auto converted = convert(text, C::safari15);
        EXPECT_FALSE(converted.entries) << text;
        EXPECT_EQ(converted.errors, 1) << text;
        EXPECT_NE(converted.log.at(0).find("invalidDomains(message: \"Domain holds a character"), std::string::npos)
            << converted.log[0];
    }
    // Underscores pass, and so do the brackets and colons of an IPv6 address, although a lone "["
    // inside a name was refused above.
    EXPECT_EQ(triggers("a_b.example##.ad", C::safari15).front().ifDomain, Strings{"*a_b.example"});
    EXPECT_EQ(triggers("||ads.example^$domain=~[::1]|~127.0.0.1", C::safari15).front().unlessDomain,
              (Strings{"*[::1]", "*127.0.0.1"}));
}

TEST(BlockerEntryFactory, CosmeticRules) {
    EXPECT_EQ(json("##.banner", C::safari15),
              R"({"trigger":{"url-filter":".*"},"action":{"type":"css-display-none","selector":".banner"}})");
    EXPECT_EQ(json("a.example,b.example##.banner", C::safari15),
              R"({"trigger":{"url-filter":".*","if-domain":["*a.example","*b.example"]},)"
              R"("action":{"type":"css-display-none","selector":".banner"}})");
    // A path expression that starts with "^" is tied to the start of the path, so patterns for
    // scheme and host are put in front of it. A plain path may be found anywhere and gets ".*"
    // instead.
    EXPECT_EQ(triggers("[$path=/^\\/page/]a.example##.ad", C::safari15).front().urlFilter,
              R"(^(https?:\/\/)([^\/]+)\/page)");
    EXPECT_EQ(triggers("[$path=/page]a.example##.ad", C::safari15).front().urlFilter, R"(.*\/page)");
}

TEST(BlockerEntryFactory, AdvancedAndExceptionCosmeticRulesFail) {
    // A style rule, an exception, a script rule and a :has selector: on Safari 15 each is refused
    // and counted once.
    for (const std::string text : {"a.example#$#.ad { color: red }", "a.example#@#.ad", "a.example#%#alert(1)",
                                   "a.example##.ad:has(.x)"}) {
        const auto converted = convert(text, C::safari15);
        EXPECT_FALSE(converted.entries) << text;
        EXPECT_EQ(converted.errors, 1) << text;
        EXPECT_NE(converted.log.at(0).find("unsupportedRule(message: \"Cannot convert"), std::string::npos)
            << converted.log[0];
    }
}

// A trigger cannot hold permitted and restricted domains together. From Safari 16.4 the permitted
// domain therefore moves into the url filter and the restricted one stays in unless-domain; with
// $path the url filter is already taken, so that mix fails.
TEST(BlockerEntryFactory, MixedDomainCosmeticRules) {
    const std::string rule = "a.example,~b.a.example,shop.*##.ad";
    EXPECT_NE(json(rule, C::safari16).find("Mixed permitted/restricted domains aren't supported"), std::string::npos);
    EXPECT_NE(json("[$path=/x]a.example,~b.a.example##.ad", C::safari16_4)
                  .find("Mixing permitted/restricted domains with $path is not supported"),
              std::string::npos);
    const auto t = triggers("A.example,~B.a.example##.ad", C::safari16_4);
    ASSERT_EQ(t.size(), 1u);
    // The url filter keeps the capital A, which does no harm as url filters ignore case by
    // default, while unless-domain is written in lower case.
    EXPECT_EQ(t[0].urlFilter, R"(^[^:]+://+([^:/]+\.)?A\.example[/:])");
    EXPECT_EQ(t[0].unlessDomain, Strings{"*b.a.example"});
    // Each of the two permitted domains needs a url filter of its own, hence two entries.
    EXPECT_EQ(triggers("a.example,c.example,~shop.*##.ad", C::safari26).size(), 2u);

    // A regular-expression domain cannot go into a url filter or an unless-domain.
    for (const std::string text : {"a.example,~/b[0-9]\\.example/##.ad", "/a[0-9]\\.example/,~b.example##.ad"}) {
        const auto converted = convert(text, C::safari26);
        EXPECT_FALSE(converted.entries) << text;
        EXPECT_EQ(converted.errors, 1);
        EXPECT_NE(converted.log.at(0).find("invalidDomains"), std::string::npos) << converted.log[0];
    }
}

}  // namespace
}  // namespace tessiva::converter
