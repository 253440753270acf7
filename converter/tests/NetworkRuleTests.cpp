/*
 * Builds network rules from text for a chosen Safari version and checks the state the constructor
 * leaves: content types, options, flags, pattern, regular expression source and request methods.
 * The constructor does the parsing, so a refused rule shows up as a SyntaxError, and the failure
 * table pairs such rules with the error expected. Some outcomes depend on the version, so one text
 * may be refused in one test and accepted in another. The last test compares finished rules with
 * each other, to decide which ones a badfilter rule cancels.
 */
#include <gtest/gtest.h>

#include "converter/NetworkRule.h"
#include "converter/SyntaxError.h"

namespace tessiva::converter {
namespace {

using C = SafariVersion::Case;
using CT = NetworkRule::ContentType;
using O = NetworkRule::Option;

// Every modifier name and alias, with the content types it leaves.
struct ModifierRow {
    std::string rule;
    CT permitted;
    // A negated type is recorded here instead of being taken out of the permitted set: ~script
    // keeps permitted at all.
    CT restricted;
    O options;
};

std::ostream& operator<<(std::ostream& os, const ModifierRow& row) { return os << row.rule; }

class ModifierTable : public ::testing::TestWithParam<ModifierRow> {};

TEST_P(ModifierTable, SetsTypesAndOptions) {
    const auto& row = GetParam();
    // A recent version keeps version refusals out of the table: $ping fails for safari13, and a
    // bare $subdocument for safari14.
    NetworkRule rule(row.rule, C::safari26);
    EXPECT_EQ(rule.permittedContentType, row.permitted);
    EXPECT_EQ(rule.restrictedContentType, row.restricted);
    EXPECT_EQ(rule.enabledOptions, row.options);
}

// Plain types replace the full set and add up: script,image gives just those two. An option such
// as elemhide or popup narrows the types to document, but subdocument,elemhide keeps the type it
// names. The _____ modifier changes nothing, while _x is refused in the failure table.
INSTANTIATE_TEST_SUITE_P(
    Types, ModifierTable,
    ::testing::Values(
        ModifierRow{"||example.org^$all", CT::all, CT::none, O::none},
        ModifierRow{"||example.org^$script", CT::script, CT::none, O::none},
        ModifierRow{"||example.org^$~script", CT::all, CT::script, O::none},
        ModifierRow{"||example.org^$stylesheet", CT::stylesheet, CT::none, O::none},
        ModifierRow{"||example.org^$css", CT::stylesheet, CT::none, O::none},
        ModifierRow{"||example.org^$~css", CT::all, CT::stylesheet, O::none},
        ModifierRow{"||example.org^$~stylesheet", CT::all, CT::stylesheet, O::none},
        ModifierRow{"||example.org^$subdocument", CT::subdocument, CT::none, O::none},
        ModifierRow{"||example.org^$frame", CT::subdocument, CT::none, O::none},
        ModifierRow{"||example.org^$~frame", CT::all, CT::subdocument, O::none},
        ModifierRow{"||example.org^$image", CT::image, CT::none, O::none},
        ModifierRow{"||example.org^$~image", CT::all, CT::image, O::none},
        ModifierRow{"||example.org^$xmlhttprequest", CT::xmlHttpRequest, CT::none, O::none},
        ModifierRow{"||example.org^$xhr", CT::xmlHttpRequest, CT::none, O::none},
        ModifierRow{"||example.org^$~xhr", CT::all, CT::xmlHttpRequest, O::none},
        ModifierRow{"||example.org^$media", CT::media, CT::none, O::none},
        ModifierRow{"||example.org^$~media", CT::all, CT::media, O::none},
        ModifierRow{"||example.org^$font", CT::font, CT::none, O::none},
        ModifierRow{"||example.org^$~font", CT::all, CT::font, O::none},
        ModifierRow{"||example.org^$other", CT::other, CT::none, O::none},
        ModifierRow{"||example.org^$~other", CT::all, CT::other, O::none},
        ModifierRow{"||example.org^$websocket", CT::websocket, CT::none, O::none},
        ModifierRow{"||example.org^$~websocket", CT::all, CT::websocket, O::none},
        ModifierRow{"||example.org^$ping", CT::ping, CT::none, O::none},
        ModifierRow{"||example.org^$~ping", CT::all, CT::ping, O::none},
        ModifierRow{"||example.org^$script,image", CT::script | CT::image, CT::none, O::none},
        ModifierRow{"||example.org^$popup", CT::document, CT::none, O::popup},
        ModifierRow{"||example.org^$document", CT::document, CT::none, O::document},
        ModifierRow{"||example.org^$doc", CT::document, CT::none, O::document},
        ModifierRow{"@@||example.org^$elemhide", CT::document, CT::none, O::elemhide},
        ModifierRow{"@@||example.org^$ehide", CT::document, CT::none, O::elemhide},
        ModifierRow{"@@||example.org^$generichide", CT::document, CT::none, O::generichide},
        ModifierRow{"@@||example.org^$ghide", CT::document, CT::none, O::generichide},
        ModifierRow{"@@||example.org^$genericblock", CT::document, CT::none, O::genericblock},
        ModifierRow{"@@||example.org^$specifichide", CT::document, CT::none, O::specifichide},
        ModifierRow{"@@||example.org^$shide", CT::document, CT::none, O::specifichide},
        ModifierRow{"@@||example.org^$jsinject", CT::document, CT::none, O::jsinject},
        ModifierRow{"@@||example.org^$urlblock", CT::document, CT::none, O::urlblock},
        ModifierRow{"@@||example.org^$content", CT::document, CT::none, O::content},
        ModifierRow{"@@||example.org^$subdocument,elemhide", CT::subdocument, CT::none, O::elemhide},
        ModifierRow{"||example.org^$_____", CT::all, CT::none, O::none}));

struct PartyRow {
    std::string modifier;
    bool thirdParty;
};

class PartyModifiers : public ::testing::TestWithParam<PartyRow> {};

TEST_P(PartyModifiers, SetThirdParty) {
    NetworkRule rule("||example.org^$" + GetParam().modifier, C::safari15);
    // isThirdParty counts only together with this flag, which tells a first-party condition from a
    // rule without any party modifier.
    EXPECT_TRUE(rule.isCheckThirdParty);
    EXPECT_EQ(rule.isThirdParty, GetParam().thirdParty);
}

INSTANTIATE_TEST_SUITE_P(Aliases, PartyModifiers,
                         ::testing::Values(PartyRow{"third-party", true}, PartyRow{"3p", true},
                                           PartyRow{"~first-party", true}, PartyRow{"~1p", true},
                                           PartyRow{"first-party", false}, PartyRow{"1p", false},
                                           PartyRow{"~third-party", false}, PartyRow{"~3p", false}));

TEST(NetworkRule, OptionSetAlgebra) {
    // These checks run at compile time, so a wrong mask stops the build. The full set is 2047,
    // eleven bits, and taking out 256 and 512 for document and subdocument leaves 1279.
    static_assert(without(CT::all, CT::document | CT::subdocument) == static_cast<CT>(2047 - 256 - 512));
    static_assert(isEmpty(without(CT::script, CT::all)));
    static_assert(containsAll(O::documentLevel, O::popup) && !containsAll(O::whitelistOnly, O::popup));
    // containsAll needs every bit of its second argument and containsAny just one: jsinject
    // together with popup passes against whitelistOnly, although popup alone does not.
    static_assert(containsAny(O::whitelistOnly, O::jsinject | O::popup) && !containsAny(O::whitelistOnly, O::popup));
    static_assert((CT::image | CT::script) == static_cast<CT>(5) && (CT::all & CT::ping) == CT::ping);
}

TEST(NetworkRule, FlagsFromModifiers) {
    NetworkRule a("||example.org^$match-case,important,badfilter,websocket", C::safari15);
    EXPECT_TRUE(a.isMatchCase);
    EXPECT_TRUE(a.isImportant);
    EXPECT_TRUE(a.isBadfilter);
    EXPECT_TRUE(a.isWebSocket);
    // The later ~match-case clears the flag set before it. ~websocket excludes a type and must not
    // mark the rule as a websocket rule.
    NetworkRule b("||example.org^$match-case,~match-case,~websocket", C::safari15);
    EXPECT_FALSE(b.isMatchCase);
    EXPECT_FALSE(b.isWebSocket);
    EXPECT_FALSE(b.isCheckThirdParty);
}

TEST(NetworkRule, DerivedExceptionFlags) {
    NetworkRule doc("@@||example.org^$document", C::safari15);
    EXPECT_TRUE(doc.isDocumentWhiteList);
    EXPECT_TRUE(doc.isContentType(CT::document));
    NetworkRule elemhide("@@||example.org^$elemhide", C::safari15);
    EXPECT_TRUE(elemhide.isCssExceptionRule);
    // Each of these flags stands for a rule with that single option. With elemhide and jsinject
    // together neither is set, so the flags cannot be used to test for one option among several.
    NetworkRule two("@@||example.org^$elemhide,jsinject", C::safari15);
    EXPECT_FALSE(two.isCssExceptionRule);
    EXPECT_FALSE(two.isJsInject);
    EXPECT_TRUE(NetworkRule("@@||example.org^$jsinject", C::safari15).isJsInject);
    EXPECT_TRUE(NetworkRule("@@||example.org^$urlblock", C::safari15).isUrlBlock);
    // genericblock shares the isUrlBlock flag with urlblock, so the flag alone does not tell them
    // apart.
    EXPECT_TRUE(NetworkRule("@@||example.org^$genericblock", C::safari15).isUrlBlock);
    EXPECT_FALSE(NetworkRule("||example.org^$document", C::safari15).isDocumentWhiteList);
}

TEST(NetworkRule, PatternRegexAndIdna) {
    NetworkRule regex("/banner[0-9]+/$image", C::safari15);
    EXPECT_EQ(regex.urlRegExpSource, "banner[0-9]+");
    EXPECT_TRUE(regex.isRegexRule());
    // The host is encoded before the expression is built, so both texts hold the ASCII form. The
    // leading || becomes any scheme followed by optional subdomains, so a host such as
    // ads.xn--bcher-kva.example matches too; the dot is escaped, and the closing ^ becomes a slash
    // or a colon.
    NetworkRule idna("||bücher.example^", C::safari15);
    EXPECT_EQ(idna.urlRuleText, "||xn--bcher-kva.example^");
    EXPECT_EQ(idna.urlRegExpSource, "^[^:]+://+([^:/]+\\.)?xn--bcher-kva\\.example[/:]");
    // An empty pattern leaves no expression at all rather than an empty one. The domain
    // restriction is what makes such a rule acceptable, since $script alone is refused as too
    // wide.
    NetworkRule domainOnly("$domain=example.org", C::safari15);
    EXPECT_EQ(domainOnly.urlRuleText, "");
    EXPECT_FALSE(domainOnly.urlRegExpSource.has_value());
}

TEST(NetworkRule, RequestMethods) {
    EXPECT_EQ(NetworkRule("||example.org^$method=GET| post", C::safari15).requestMethods,
              (std::vector<std::string>{"get", "post"}));
    EXPECT_EQ(NetworkRule("||example.org^$method=get|get", C::safari15).requestMethods,
              (std::vector<std::string>{"get"}));
    // An empty piece after the last | is dropped, while a piece holding only a blank, as in "get|
    // ", is refused in the failure table.
    EXPECT_EQ(NetworkRule("||example.org^$method=get|", C::safari15).requestMethods,
              (std::vector<std::string>{"get"}));
}

struct FailureRow {
    std::string rule;
    SafariVersion version;
    SyntaxError error;
};

std::ostream& operator<<(std::ostream& os, const FailureRow& row) { return os << row.rule; }

class NetworkRuleFailures : public ::testing::TestWithParam<FailureRow> {};

TEST_P(NetworkRuleFailures, Fails) {
    const auto& row = GetParam();
    try {
        // Only SyntaxError is caught below; another exception leaves the body, and the test
        // framework reports it as a failure.
        NetworkRule rule(row.rule, row.version);
        ADD_FAILURE() << "accepted";
    } catch (const SyntaxError& error) {
        EXPECT_EQ(error.description(), row.error.description());
    }
}

// Shared by the rows whose pattern is empty, * or || and which name no domain.
const std::string kTooWide = "The rule is too wide, add domain restriction or make the pattern more specific";
const std::string kSubdocument =
    "$subdocument blocking rules are allowed only along with third-party or if-domain modifiers";

// Modifier names are case-sensitive, and ~ is accepted only where a negated form exists, so Script
// and ~popup fail as unsupported. With several bad modifiers the first decides the error: foo,bar
// names foo. An empty from= reports $domain, because from is another name for it.
INSTANTIATE_TEST_SUITE_P(
    Cases, NetworkRuleFailures,
    ::testing::Values(
        FailureRow{"||example.org^$elemhide", C::safari15,
                   SyntaxError::invalidModifier("Blocking rule cannot use whitelist-only modifiers")},
        FailureRow{"||example.org^$Script", C::safari15, SyntaxError::invalidModifier("Unsupported modifier: Script")},
        FailureRow{"||example.org^$~popup", C::safari15, SyntaxError::invalidModifier("Unsupported modifier: ~popup")},
        FailureRow{"||example.org^$~important", C::safari15,
                   SyntaxError::invalidModifier("Unsupported modifier: ~important")},
        FailureRow{"||example.org^$_x", C::safari15, SyntaxError::invalidModifier("Unsupported modifier: _x")},
        FailureRow{"||example.org^$denyallow=x.com", C::safari15,
                   SyntaxError::invalidModifier("Unsupported modifier: denyallow")},
        FailureRow{"||example.org^$third-party=1", C::safari15,
                   SyntaxError::invalidModifier("Modifier third-party must not have a value")},
        FailureRow{"||example.org^$foo,bar", C::safari15, SyntaxError::invalidModifier("Unsupported modifier: foo")},
        FailureRow{"||example.org^$domain=", C::safari15, SyntaxError::invalidModifier("$domain cannot be empty")},
        FailureRow{"||example.org^$from=", C::safari15, SyntaxError::invalidModifier("$domain cannot be empty")},
        FailureRow{"||example.org^$method=", C::safari15, SyntaxError::invalidModifier("$method cannot be empty")},
        FailureRow{"||example.org^$method=~get", C::safari15,
                   SyntaxError::invalidModifier("$method does not support negating values: ~get")},
        FailureRow{"||example.org^$method=fetch", C::safari15,
                   SyntaxError::invalidModifier("Unsupported $method value: fetch")},
        FailureRow{"||example.org^$method=get| ", C::safari15,
                   SyntaxError::invalidModifier("$method contains an empty method name")},
        FailureRow{"||example.org^$ping", C::safari13, SyntaxError::invalidModifier("$ping is not supported")},
        FailureRow{"||example.org^$~ping", C::safari13, SyntaxError::invalidModifier("$~ping is not supported")},
        FailureRow{"$script", C::safari15, SyntaxError::invalidPattern(kTooWide)},
        FailureRow{"*$image", C::safari15, SyntaxError::invalidPattern(kTooWide)},
        FailureRow{"||", C::safari15, SyntaxError::invalidPattern(kTooWide)},
        FailureRow{"||example.org^$subdocument", C::safari14, SyntaxError::invalidRule(kSubdocument)}));

TEST(NetworkRule, NonASCIIOutsideTheHostFails) {
    try {
        // Encoding is triggered by the host only. This host is ASCII already, so the ü in the path
        // stays in the pattern and is refused.
        NetworkRule rule("||example.org/bücher^", C::safari15);
        FAIL();
    } catch (const SyntaxError& error) {
        EXPECT_EQ(error, SyntaxError::invalidPattern("Non ASCII characters are not supported"));
    }
}

TEST(NetworkRule, SubdocumentAcceptedWithQualifiersOrNewerSafari) {
    // For safari14 a blocking $subdocument rule needs a party or a domain condition; an exception
    // does not, and for safari15 the bare form passes too.
    EXPECT_NO_THROW(NetworkRule("||example.org^$subdocument,third-party", C::safari14));
    EXPECT_NO_THROW(NetworkRule("||example.org^$subdocument,domain=a.example", C::safari14));
    EXPECT_NO_THROW(NetworkRule("@@||example.org^$subdocument", C::safari14));
    EXPECT_NO_THROW(NetworkRule("||example.org^$subdocument", C::safari15));
    EXPECT_NO_THROW(NetworkRule("||example.org^$popup", C::safari15));
    EXPECT_NO_THROW(NetworkRule("||example.org^$document", C::safari15));
    EXPECT_NO_THROW(NetworkRule("||example.org^$ping", C::safari14));
}

TEST(NetworkRule, BadfilterNegation) {
    const NetworkRule badfilter("||example.org^$image,domain=a.example|b.example,badfilter", C::safari15);
    // One common permitted domain is enough: the lists share b.example, though neither contains
    // the other.
    EXPECT_TRUE(badfilter.negatesBadfilter(NetworkRule("||example.org^$image,domain=b.example|c.example", C::safari15)));
    EXPECT_FALSE(badfilter.negatesBadfilter(NetworkRule("||example.org^$image", C::safari15)));
    // The shared a.example does not help when the content types differ.
    EXPECT_FALSE(badfilter.negatesBadfilter(NetworkRule("||example.org^$script,domain=a.example", C::safari15)));
    const NetworkRule plain("||example.org^$badfilter", C::safari15);
    // important and match-case are not compared, so a rule that differs in them alone is still
    // cancelled.
    EXPECT_TRUE(plain.negatesBadfilter(NetworkRule("||example.org^$important,match-case", C::safari15)));
    // The exception marker and restricted domains still count when the badfilter rule names no
    // domains, so neither of these rules is cancelled.
    EXPECT_FALSE(plain.negatesBadfilter(NetworkRule("@@||example.org^", C::safari15)));
    EXPECT_FALSE(plain.negatesBadfilter(NetworkRule("||example.org^$domain=~a.example", C::safari15)));
}

}  // namespace
}  // namespace tessiva::converter
