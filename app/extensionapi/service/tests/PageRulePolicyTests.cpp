/*
 * Checks which rule texts offered by a web page are taken, first judged by the text alone and then
 * against the host of the page, and how text is made fit for a log line. The policy function
 * returns a reason when it refuses and nothing when it accepts, so the tables hold the expected
 * verdict and the tests compare it with the absence of a reason.
 */
#include <gtest/gtest.h>

#include "app/extensionapi/service/PageRulePolicy.h"

namespace tessiva::app::extensionapi {
namespace {

// One rule text judged without a page, so a rule accepted here can still be refused once the page
// is known.
struct RuleCase {
    std::string rule;
    bool accepted;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. Escaping keeps the line breaks and invalid bytes in some cases out of the test output.
void PrintTo(const RuleCase& c, std::ostream* out) { *out << '"' << escapedForLog(c.rule) << '"'; }

class PageRules : public ::testing::TestWithParam<RuleCase> {};

// The reason is printed on a mismatch, which shows why a rule expected to pass was refused.
TEST_P(PageRules, OnlyElementHidingAndNarrowBlockingRulesAreTaken) {
    const auto refusal = pageRuleRefusal(GetParam().rule);
    EXPECT_EQ(!refusal.has_value(), GetParam().accepted) << refusal.value_or("accepted");
}

// Each entry becomes a test of its own. Refused entries often sit close to an accepted form:
// example.com##.ad-banner passes while ##body names no site, and ||ads.example.com^ with
// third-party and domain passes while the same kind of pattern with redirect or csp does not.
INSTANTIATE_TEST_SUITE_P(
    Cases, PageRules,
    ::testing::Values(
        // What the element picker makes.
        RuleCase{"example.com##.ad-banner", true}, RuleCase{"example.com##div[id=\"ad\"] > img", true},
        RuleCase{"example.com,~shop.example.com##div#ad", true}, RuleCase{"||ads.example.com/banner.png", true},
        RuleCase{"||ads.example.com^$third-party,domain=site.test|other.test", true},
        RuleCase{"|https://ads.example.com/x.js$script,important", true}, RuleCase{"||192.0.2.7^", true},
        // Hiding on every site, or blocking by a pattern that names no host.
        RuleCase{"##body", false}, RuleCase{"##div[id=\"ad\"] > img", false}, RuleCase{"~example.com##.ad", false},
        RuleCase{"com##.ad", false}, RuleCase{"example.*##.ad", false}, RuleCase{"*.example.com##.ad", false},
        RuleCase{"|https:", false}, RuleCase{"|https://", false}, RuleCase{"/a/", false},
        RuleCase{"/banner/ads.js$script,important", false}, RuleCase{"||com^", false},
        RuleCase{"||example.com*", false}, RuleCase{"|http://*.example.com/", false}, RuleCase{"ads.example.com", false},
        // Several lines, or hidden line breaks.
        RuleCase{"example.com##.ad\n||tracker.test^", false}, RuleCase{"example.com##.ad\r", false},
        RuleCase{"example.com##.a\xE2\x80\xA8@@||bank.test^", false}, RuleCase{"ex\tample.com##.ad", false},
        // Rules that run code or change pages.
        RuleCase{"example.com##+js(abort-on-property-read, ads)", false},
        RuleCase{"example.com#%#//scriptlet('set-constant', 'a', '1')", false},
        RuleCase{"example.com#$#body { display: none !important; }", false},
        RuleCase{"example.com##body { background: url(//evil.test/x) }", false},
        RuleCase{"example.com##div:style(display: none)", false}, RuleCase{"example.com##^script", false},
        RuleCase{"example.com$$script[data-x]", false}, RuleCase{"example.com#?#div:has(> a)", false},
        // Rules that unblock or widen.
        RuleCase{"@@||example.com^$document", false}, RuleCase{"example.com#@#.ad", false},
        RuleCase{"||*^", false}, RuleCase{"*$document", false}, RuleCase{"$script", false},
        RuleCase{"||example.com^$document", false}, RuleCase{"||ads.test^$redirect=noopjs", false},
        RuleCase{"||example.com^$csp=script-src 'none'", false}, RuleCase{"||example.com^$domain", false},
        RuleCase{"||example.com^$third-party=1", false},
        // Not rules.
        RuleCase{"", false}, RuleCase{"! comment", false}, RuleCase{" ||ads.test^", false},
        RuleCase{std::string(5000, 'a'), false}, RuleCase{"\xFF\xFE##.ad", false}));

// With the page known, a rule must stay on that page's own site: hiding down to the
// registrable domain, blocking limited by "domain=" to the same sites.
TEST(PageRules, RulesFromAKnownPageStayOnItsOwnSite) {
    struct Case {
        std::string page;
        std::string rule;
        bool accepted;
    };
    const Case cases[] = {
        {"www.example.com", "www.example.com##.ad", true},
        {"www.example.com", "example.com##.ad", true},
        {"www.example.com", "EXAMPLE.com##.ad", true},
        {"www.example.com", "example.com,~shop.example.com##.ad", true},
        {"www.example.com", "other.test##.ad", false},
        {"www.example.com", "ample.com##.ad", false},
        {"www.example.com", "example.com,other.test##.ad", false},
        {"www.example.com", "www.example.com.evil.test##.ad", false},
        // Public suffixes, of the registry and of private services alike.
        {"shop.example.co.uk", "co.uk##body", false},
        {"shop.example.co.uk", "example.co.uk##body", true},
        {"someone.github.io", "github.io##body", false},
        {"someone.github.io", "someone.github.io##.ad", true},
        {"a.test", "test##body", false},
        // The page's host as written: compared lower case, in IDNA form, without the root's dot.
        {"SOMEONE.GITHUB.IO", "github.io##body", false},
        {"Someone.GitHub.io.", "someone.github.io##.ad", true},
        {"www.b\xC3\xBC" "cher.de", "xn--bcher-kva.de##.ad", true},
        {"github.io.", "github.io##body", false},
        {"..", "example.com##.ad", false},
        {"192.0.2.7", "192.0.2.7##.ad", true},
        {"192.0.2.7", "2.7##.ad", false},
        // Blocking only on the page's own site.
        {"a.test", "||bank.test^", false},
        {"a.test", "||bank.test^$important,third-party", false},
        {"a.test", "||bank.test^$domain=bank.test", false},
        {"a.test", "||bank.test^$domain=a.test|bank.test", false},
        {"a.test", "||bank.test^$domain=~b.test", false},
        {"shop.example.co.uk", "||ads.test^$domain=co.uk", false},
        {"a.test", "||ads.example.net^$domain=a.test", true},
        {"www.a.test", "||ads.example.net/x.js$script,domain=a.test|~shop.a.test", true},
    };
    for (const auto& c : cases) {
        // The host is passed as the second argument, which adds the check against the page's site
        // to the checks on the text.
        const auto refusal = pageRuleRefusal(c.rule, std::string_view(c.page));
        EXPECT_EQ(!refusal, c.accepted) << c.rule << " on " << c.page << ": " << refusal.value_or("accepted");
    }
}

// Control characters and the three bytes of the line separator are written as hex escapes, while
// the accented letter in the second check stays readable, so not all bytes above ASCII are
// escaped.
TEST(PageRules, LogFormShowsControlCharactersAndLineSeparators) {
    EXPECT_EQ(escapedForLog("a\nb\x7F\xE2\x80\xA8" "c"), "a\\x0Ab\\x7F\\xE2\\x80\\xA8c");
    EXPECT_EQ(escapedForLog("##.ad \xC3\xA9"), "##.ad \xC3\xA9");
}

}  // namespace
}  // namespace tessiva::app::extensionapi
