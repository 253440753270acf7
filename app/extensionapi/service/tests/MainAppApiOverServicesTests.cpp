/*
 * Runs the extension's calls against the services set up by RealServices and checks both the
 * answers and what the calls leave behind, such as stored rules, announcements, log lines and
 * telemetry. Each test has its own fixture, so rules and settings prepared in one do not reach
 * another. Calls that return a task go through a helper that waits for the result, so the checks
 * after a call see its finished work.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "app/extensionapi/service/tests/RealServices.h"
#include "testsupport/CapturingLogHandler.h"

namespace tessiva::app::extensionapi {
namespace {

using contract_error = tessiva::extensionapi::ExtensionSafariApiProtocolError;
using testing::RealServices;

const std::string kAllowExample = "@@||example.com^$important,document";
const std::string kExamplePage = "https://www.example.com/page";

// Blocks the test thread until the task has finished on the pool executor, which lets a test read
// the stored state right after a call.
template <class T>
T run(runtime::Task<T> task) {
    return runtime::blockOn(runtime::poolExecutor(), std::move(task));
}

// Members are built in the order declared and destroyed in reverse, so the services exist before
// the API that takes its dependencies from them and outlive it.
class MainAppApiOverServices : public ::testing::Test {
protected:
    RealServices real;
    MainAppApiService api{real.dependencies()};
    tessiva::testing::ScopedLogCapture logs{LogLevel::debug};

    bool filteringEnabled(const std::string& url) { return run(api.currentFilteringState(url)).isFilteringEnabled; }
    // Seconds since the epoch on the services' clock, not the machine's. Tests compare it for
    // exact equality with the stamps in answers, which needs a clock that stands still between the
    // two readings.
    double now() const {
        return std::chrono::duration<double>(real.clock->wallNow().time_since_epoch()).count();
    }
};

// Passing a time changes the log line but not the fields compared here: both calls must report the
// same protection, theme and log level.
TEST_F(MainAppApiOverServices, StateAfterATimeIsTheCurrentState) {
    auto& locator = real.pipeline->locator();
    locator.userSettingsManager()->setThemeOption(2);
    locator.environment().sharedSettings->setProtectionEnabled(false);

    const EBAAppState current = api.appState();
    const EBAAppState after = api.appState(1234.5);
    for (const auto& state : {current, after}) {
        EXPECT_FALSE(state.isProtectionEnabled);
        EXPECT_EQ(state.theme, 2);
        // This is the level the fixture's log capture was created with.
        EXPECT_EQ(state.logLevel, static_cast<int32_t>(LogLevel::debug));
    }
    EXPECT_TRUE(logs.contains("Create app state after 1234.5"));

    locator.userSettingsManager()->setThemeOption(7);  // an unknown stored value follows the system
    EXPECT_EQ(api.appState().theme, 0);
}

// The stored pair covers both outcomes under one domain: the rule for example.com turns filtering
// off for www and news, while shop has a block rule of its own, which is tested before any
// allowlist rule.
TEST_F(MainAppApiOverServices, SiteStateFollowsTheStoredUserRules) {
    real.addStoredRule(kAllowExample);
    real.addStoredRule("||shop.example.com^$document,important");

    EXPECT_FALSE(filteringEnabled("https://example.com/page"));
    EXPECT_FALSE(filteringEnabled("https://www.example.com/"));
    EXPECT_FALSE(filteringEnabled("https://news.example.com/a?b=c"));
    EXPECT_TRUE(filteringEnabled("https://shop.example.com/"));  // its own filtering rule, modifiers swapped
    EXPECT_TRUE(filteringEnabled("https://example.org/"));
    // Without a usable host the page is filtered.
    for (const char* url : {"not a url", "about:blank", "", "file:///tmp/x.html"}) {
        EXPECT_TRUE(filteringEnabled(url)) << url;
    }
    // A page without a usable host is logged under a placeholder, not by its address.
    EXPECT_TRUE(logs.contains("Filtering state for (invalid url): true"));
    EXPECT_TRUE(logs.contains("Filtering state for news.example.com: false"));
}

// The state is asked for before each change so that an answer is already kept; a change that
// failed to outdate it would show up as the old answer in the next check.
TEST_F(MainAppApiOverServices, KeptAnswersFollowEveryChangeOfTheRules) {
    EXPECT_TRUE(filteringEnabled("https://example.org/"));
    EXPECT_TRUE(filteringEnabled("https://example.org/again"));  // answered from the kept state
    real.addStoredRule("@@||example.org^$important,document");  // written past the service
    EXPECT_FALSE(filteringEnabled("https://example.org/"));

    // A settings import that is rolled back brings the earlier rules back.
    auto flm = real.pipeline->filterListManager();
    // Saving replaces the whole list, so the allowlist rule for example.org is gone while the
    // transaction is open and the site is filtered again. Asking at that point also leaves an
    // answer for the temporary rules, which the rollback has to outdate in turn.
    ASSERT_TRUE(flm->beginTransaction());
    flm->saveUserRules(std::string("||ads.test^"));
    EXPECT_TRUE(filteringEnabled("https://example.org/"));
    ASSERT_TRUE(flm->rollbackTransaction());
    EXPECT_FALSE(filteringEnabled("https://example.org/"));
}

// Each condition is taken away on its own: first the setting is off, then the site is allowlisted,
// and last protection is off with the setting still on.
TEST_F(MainAppApiOverServices, ExtraScriptNeedsProtectionTheSiteAndTheSetting) {
    auto& locator = real.pipeline->locator();
    real.addStoredRule(kAllowExample);
    EXPECT_FALSE(run(api.extraState("https://example.org/")));  // the setting is off by default
    locator.userSettingsManager()->setBrakvelExtra(true);
    EXPECT_TRUE(run(api.extraState("https://example.org/")));
    EXPECT_FALSE(run(api.extraState("https://example.com/")));
    // A page without a host counts as filtered, so it does not hold the extra script back.
    EXPECT_TRUE(run(api.extraState("about:blank")));
    locator.environment().sharedSettings->setProtectionEnabled(false);
    EXPECT_FALSE(run(api.extraState("https://example.org/")));
}

// Two switches in a row on the same subdomain, with one related and one unrelated rule in the
// list, show what an edit removes, adds and leaves alone.
TEST_F(MainAppApiOverServices, SwitchingASiteEditsTheUserRulesAndAnnouncesThem) {
    real.addStoredRule("||ads.test^");
    real.addStoredRule(kAllowExample);

    // Off for a subdomain: the enclosing domain's rule gives way to the subdomain's.
    auto answer = run(api.setFilteringStatus("https://shop.example.com/cart", false));
    EXPECT_FALSE(answer.error);
    EXPECT_EQ(answer.time, now());
    auto rules = real.storedRules();
    EXPECT_EQ(std::count(rules.begin(), rules.end(), kAllowExample), 0);
    EXPECT_EQ(std::count(rules.begin(), rules.end(), "@@||shop.example.com^$important,document"), 1);
    EXPECT_FALSE(filteringEnabled("https://shop.example.com/"));
    // The rule that was removed had been the one covering example.com, so switching off the
    // subdomain turns filtering back on for its parent.
    EXPECT_TRUE(filteringEnabled("https://example.com/"));

    // Back on: the rule goes, the unrelated rule stays.
    answer = run(api.setFilteringStatus("https://shop.example.com/", true));
    EXPECT_FALSE(answer.error);
    EXPECT_EQ(real.storedRules(), std::vector<std::string>{"||ads.test^"});
    EXPECT_TRUE(filteringEnabled("https://shop.example.com/"));

    // There is one announcement for each switch, and it carries the full list of rules after the
    // edit rather than the change alone.
    const auto announced = real.bus->announced();
    ASSERT_EQ(announced.size(), 2u);
    EXPECT_EQ(announced.back(), (std::vector<flm::FilterRule>{{"||ads.test^", true}}));
    EXPECT_TRUE(logs.contains("Set filtering status false"));
}

// Enabling cannot simply remove the allowlist rule here, since it belongs to the parent domain and
// has to go on covering its other hosts. The subdomain gets a block rule instead, which wins over
// the inherited one, so shop is filtered and example.com is not.
TEST_F(MainAppApiOverServices, EnablingUnderAnAllowlistedDomainAddsTheSitesFilteringRule) {
    real.addStoredRule(kAllowExample);
    const auto answer = run(api.setFilteringStatus("https://shop.example.com/", true));
    EXPECT_FALSE(answer.error);
    const auto rules = real.storedRules();
    EXPECT_EQ(std::count(rules.begin(), rules.end(), kAllowExample), 1);
    EXPECT_EQ(std::count(rules.begin(), rules.end(), "||shop.example.com^$important,document"), 1);
    EXPECT_TRUE(filteringEnabled("https://shop.example.com/"));
    EXPECT_FALSE(filteringEnabled("https://example.com/"));
}

// The host is checked before the direction of the switch is looked at, so enabling and disabling
// fail alike. In a rule text the dollar sign would begin the modifiers, and the host with a comma
// would not name a single site.
TEST_F(MainAppApiOverServices, PagesWithoutAUsableHostEditNothing) {
    real.addStoredRule("||ads.test^");
    for (const char* url : {"about:blank", "not a url", "https://exa$mple.com/", "https://a.test,b.test/"}) {
        for (bool enabled : {false, true}) {
            const auto answer = run(api.setFilteringStatus(url, enabled));
            ASSERT_TRUE(answer.error) << url;
            EXPECT_EQ(answer.error->protocolError(), contract_error::cantSetFilteringStatus);
        }
    }
    EXPECT_EQ(real.storedRules(), std::vector<std::string>{"||ads.test^"});
    EXPECT_TRUE(filteringEnabled("https://example.com/"));
}

// The two calls differ on purpose when the write fails: the site switch raises the announcement
// count to one, and the refused rule must leave it there.
TEST_F(MainAppApiOverServices, AFailedSiteEditIsStillAnnouncedAFailedRuleIsNot) {
    real.userRules->failWrites = true;
    const auto answer = run(api.setFilteringStatus("https://example.com/", false));
    ASSERT_TRUE(answer.error);
    EXPECT_EQ(answer.error->protocolError(), contract_error::cantSetFilteringStatus);
    EXPECT_EQ(real.bus->announced().size(), 1u);
    EXPECT_TRUE(logs.contains("Set filtering status false failed"));

    const auto error = run(api.addRule("example.com##.ad", kExamplePage));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->protocolError(), contract_error::cantAddRule);
    EXPECT_EQ(real.bus->announced().size(), 1u);
}

// A page cannot grow the user rules past what a content blocker holds: the rule is
// refused with the reason logged, and the list stays as it was.
TEST_F(MainAppApiOverServices, NoRuleFromThePageJoinsAListABlockerIsFullWith) {
    // Distinct texts fill the list to exactly 150000, so the single rule offered by the page would
    // make 150001, the number given in the logged reason.
    std::string full;
    for (int i = 0; i < 150000; ++i) full += "||full-" + std::to_string(i) + ".test^\n";
    real.pipeline->filterListManager()->saveUserRules(full);
    const auto refused = run(api.addRule("example.com##.ad", kExamplePage));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->protocolError(), contract_error::cantAddRule);
    EXPECT_TRUE(logs.contains("150001 user rules are more than the 150000 rules a content blocker can hold"));
    const auto stored = real.storedRules();
    EXPECT_EQ(stored.size(), 150000u);
    EXPECT_EQ(std::count(stored.begin(), stored.end(), "example.com##.ad"), 0);
}

// A list from before the bound is past it: the person can still switch a site off
// (the switch's own rule is exempt from the bound).
TEST_F(MainAppApiOverServices, AboveTheBoundTheSiteSwitchKeepsWorking) {
    // The list starts one past the bound. No rule in it concerns the host, so nothing is removed
    // and the switch's own rule brings the count from 150001 to 150002.
    std::string past;
    for (int i = 0; i < 150001; ++i) past += "||past-" + std::to_string(i) + ".test^\n";
    real.pipeline->filterListManager()->saveUserRules(past);
    const auto answer = run(api.setFilteringStatus("https://shop.example.com/", false));
    EXPECT_FALSE(answer.error);
    const auto stored = real.storedRules();
    EXPECT_EQ(stored.size(), 150002u);
    // The new rule is placed ahead of the existing ones.
    EXPECT_EQ(stored.front(), "@@||shop.example.com^$important,document");
}

// One accepted rule comes first, so that the refusals after it can be shown to change neither the
// stored list nor the number of announcements.
TEST_F(MainAppApiOverServices, RulesFromThePageJoinTheUserRulesOnlyWhenHarmless) {
    EXPECT_FALSE(run(api.addRule("example.com##.ad-banner", kExamplePage)));
    EXPECT_EQ(real.storedRules(), std::vector<std::string>{"example.com##.ad-banner"});
    ASSERT_EQ(real.bus->announced().size(), 1u);

    // Stored as it stands, the line break would make two rules out of one, and the second would
    // lift filtering for bank.test.
    const auto refused = run(api.addRule("example.com##.ad\n@@||bank.test^$document", kExamplePage));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->protocolError(), contract_error::cantAddRule);
    EXPECT_EQ(run(api.addRule("#%#//scriptlet('abort-on-property-read', 'x')", kExamplePage))->protocolError(),
              contract_error::cantAddRule);
    EXPECT_EQ(real.storedRules(), std::vector<std::string>{"example.com##.ad-banner"});
    EXPECT_EQ(real.bus->announced().size(), 1u);
    // The refusal is logged with the page's text on one line.
    EXPECT_TRUE(logs.contains("example.com##.ad\\x0A@@||bank.test^$document"));
}

// A hostile page cannot blank or block every site for good: only rules for its own
// site are stored, and each refusal is logged.
TEST_F(MainAppApiOverServices, PageRulesMustNameTheirSite) {
    // A page of nullopt means that the caller did not say where the rule came from, which is a
    // different case from a page such as about:blank that has no host.
    struct Case {
        std::string rule;
        std::optional<std::string> page;
        bool stored;
    };
    const Case cases[] = {
        {"##body", std::nullopt, false},
        {"|https:", std::nullopt, false},
        {"/a/", std::nullopt, false},
        // Without its page a rule could not be held to that page's site.
        {"example.com##.ad", std::nullopt, false},
        {"||ads.example.net^$domain=example.com", std::nullopt, false},
        {"##body", "https://www.example.com/", false},
        {"other.test##.ad", "https://www.example.com/", false},
        {"example.com##.ad", "about:blank", false},
        {"example.com##.ad", "https://www.example.com/page", true},
        {"||ads.example.net^", "https://www.example.com/page", false},
        {"||ads.example.net^$domain=example.com", "https://www.example.com/page", true},
    };
    // The same services go through all the cases, so this list grows with each accepted rule and a
    // refused one must leave it unchanged.
    std::vector<std::string> stored;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule + " from " + c.page.value_or("an unnamed page"));
        const auto error = run(api.addRule(c.rule, c.page));
        EXPECT_EQ(!error, c.stored);
        if (c.stored) {
            stored.push_back(c.rule);
        } else {
            EXPECT_TRUE(logs.contains("Rule from the page refused ("));
        }
        auto rules = real.storedRules();
        // Both lists are sorted because only their content matters here, not the position at which
        // a rule is stored.
        std::sort(rules.begin(), rules.end());
        std::sort(stored.begin(), stored.end());
        EXPECT_EQ(rules, stored);
    }
}

// However the browser writes the page's host (any case, Unicode, Punycode, the root's
// dot), the picker's rule is held to the same site; an address is no domain.
TEST_F(MainAppApiOverServices, PageHostsAreComparedInOneForm) {
    // The refusal text serves as the expected verdict too: an empty one means that the rule must
    // be stored, any other must appear word for word in the log.
    struct Case {
        std::string page;
        std::string rule;
        std::string refusal;  // empty when the rule is stored
    };
    // Expected wherever the rule names a domain under which unrelated sites register, such as
    // github.io or co.uk, even though the page's host ends with it.
    const std::string suffix = "the element-hiding rule names a public suffix, not the page's site";
    // The literals are split after the escape because a hex escape takes in every hex digit that
    // follows, and the letter c is one. The two spellings differ in case, so both must lead to the
    // same Punycode host.
    const std::string bucher = "https://www.b\xC3\xBC" "cher.de/";
    const std::string bucherCaps = "https://www.B\xC3\x9C" "CHER.de/";
    // The table expects this host to become xn--fsqu00a.xn--55qx5d.cn, where the last two labels
    // together are a public suffix and only the full name is a site.
    const std::string chinese = "https://\xE4\xBE\x8B\xE5\xAD\x90.\xE5\x85\xAC\xE5\x8F\xB8.cn/";
    const Case cases[] = {
        {"https://SOMEONE.GITHUB.IO/", "github.io##body", suffix},
        {"https://SOMEONE.GITHUB.IO/", "someone.github.io##.ad", ""},
        {"https://Shop.Example.CO.UK/a", "CO.UK##body", suffix},
        {"https://Shop.Example.CO.UK/a", "example.co.uk##.ad", ""},
        {"https://someone.github.io./", "github.io##body", suffix},
        {"https://someone.github.io./", "someone.github.io##.dot", ""},
        {bucher, "xn--bcher-kva.de##.book", ""},
        {bucherCaps, "www.xn--bcher-kva.de##.caps", ""},
        {"https://www.XN--BCHER-KVA.DE/", "other.de##.ad", "the element-hiding rule names a site other than the page's"},
        {"https://www.XN--BCHER-KVA.DE/", "xn--bcher-kva.de##.puny", ""},
        {chinese, "xn--55qx5d.cn##body", suffix},
        {chinese, "xn--fsqu00a.xn--55qx5d.cn##.ad", ""},
        {"https://192.0.2.7/", "192.0.2.7##.ip", ""},
        {"https://192.0.2.7/", "2.7##.ad", "the element-hiding rule names part of the page's IP address, not the page's host"},
    };
    std::vector<std::string> stored;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule + " from " + c.page);
        const auto error = run(api.addRule(c.rule, c.page));
        EXPECT_EQ(!error, c.refusal.empty());
        if (!c.refusal.empty()) {
            // Reason and rule are matched in one line, so a refusal for a different cause fails
            // the case.
            EXPECT_TRUE(logs.contains("Rule from the page refused (" + c.refusal + "): \"" + c.rule + "\""));
        } else {
            stored.push_back(c.rule);
        }
    }
    auto rules = real.storedRules();
    std::sort(rules.begin(), rules.end());
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(rules, stored);
}

TEST_F(MainAppApiOverServices, ReportLinkOrItsError) {
    auto answer = run(api.reportSite("https://example.com/page"));
    EXPECT_FALSE(answer.address);
    ASSERT_TRUE(answer.error);
    EXPECT_EQ(answer.error->protocolError(), contract_error::cantCreateReportUrl);

    real.reports->answer = "https://reports.test/new?url=https%3A%2F%2Fexample.com";
    answer = run(api.reportSite("https://example.com/page"));
    EXPECT_FALSE(answer.error);
    EXPECT_EQ(answer.address, real.reports->answer);
    // Both calls reached the link maker, including the one that got no link, and the caller's name
    // is added by the service.
    ASSERT_EQ(real.reports->asked.size(), 2u);
    EXPECT_EQ(real.reports->asked[1].first, "https://example.com/page");
    EXPECT_EQ(real.reports->asked[1].second, "safari_popup");
}

// With no blocker disabled, the general one is opened.
TEST_F(MainAppApiOverServices, BrowserSettingsOpenAtTheFirstDisabledBlockerElseTheGeneralOne) {
    EXPECT_FALSE(run(api.openSafariSettings()));
    ASSERT_EQ(real.preferences->shown, std::vector<std::string>{"com.brakvel.safari.Brakvel.BlockerExtension"});

    // The failure's text is handed on unchanged and is not mapped to one of the protocol's own
    // errors, unlike a failed rule or site switch.
    real.preferences->failure = "no window";
    const auto error = run(api.openSafariSettings());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->text, "no window");
    EXPECT_FALSE(error->protocolError());
    EXPECT_TRUE(logs.contains("Failed to open safari preferences: no window"));
}

TEST_F(MainAppApiOverServices, BrowserSettingsOpenAtADisabledBlocker) {
    auto host = real.pipeline->contentBlockerHost();
    // The call returns an error on failure, so a false value means that the blocker was switched.
    // Two are turned off, yet a single identifier may be shown.
    ASSERT_FALSE(host->setEnabled("com.brakvel.safari.Brakvel.BlockerSocial", false));
    ASSERT_FALSE(host->setEnabled("com.brakvel.safari.Brakvel.BlockerOther", false));
    EXPECT_FALSE(run(api.openSafariSettings()));
    EXPECT_EQ(real.preferences->shown, std::vector<std::string>{"com.brakvel.safari.Brakvel.BlockerSocial"});
}

// The switch answers with the time of the change, and the new value is read back twice: from the
// shared settings and through the application state.
TEST_F(MainAppApiOverServices, ProtectionSwitchIsStoredAndStamped) {
    EXPECT_TRUE(api.appState().isProtectionEnabled);
    EXPECT_EQ(run(api.setProtectionStatus(false)), now());
    EXPECT_FALSE(real.pipeline->locator().environment().sharedSettings->protectionEnabled());
    EXPECT_FALSE(api.appState().isProtectionEnabled);
    EXPECT_TRUE(logs.contains("Set protection status false"));
}

// Completion is the opposite of the stored first-run flag, so clearing that flag is what completes
// the onboarding.
TEST_F(MainAppApiOverServices, OnboardingAndPopupAttention) {
    EXPECT_FALSE(api.isOnboardingCompleted());  // first run by default
    real.pipeline->locator().userSettingsManager()->setFirstRun(false);
    EXPECT_TRUE(api.isOnboardingCompleted());
    // Nothing was ever converted here, so the health check wants attention.
    EXPECT_TRUE(run(api.popupPresentationState()));
}

// A page view carries the screen as its name. An action carries the action as its name and the
// screen as its reference, so main_popup moves from one field to the other.
TEST_F(MainAppApiOverServices, PopupTelemetryNamesScreenAndAction) {
    run(api.telemetryPageViewEvent("main_popup"));
    run(api.telemetryActionEvent("main_popup", "protection_off"));
    ASSERT_EQ(real.telemetry->sent.size(), 2u);
    // std::get throws when the variant holds the other kind of event, so the order and the kind
    // are checked along with the fields.
    const auto& view = std::get<telemetry::Pageview>(real.telemetry->sent[0]);
    EXPECT_EQ(view.name, "main_popup");
    EXPECT_FALSE(view.refName);
    const auto& action = std::get<telemetry::CustomEvent>(real.telemetry->sent[1]);
    EXPECT_EQ(action.name, "protection_off");
    EXPECT_EQ(action.refName, "main_popup");
    EXPECT_FALSE(action.action);
    EXPECT_FALSE(action.label);
}

}  // namespace
}  // namespace tessiva::app::extensionapi
