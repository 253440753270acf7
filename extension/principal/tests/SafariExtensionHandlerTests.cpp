/*
 * Hands messages, block reports, navigations and page closings to the extension handler and checks
 * what goes back to the page, what reaches the main application, what is logged and what is
 * recorded. Pages, browser and main application are doubles held by a harness; table rows that
 * need one build their own, so no session or count carries over. Work that ends in a task is
 * awaited through a log line or the page's dispatch counter before results are compared, while
 * decisions made during the call are checked at once. A log capture has to be open before the call
 * it watches.
 */
#include <gtest/gtest.h>

#include "extension/principal/tests/HandlerHarness.h"
#include "app/core/urlschemes/UrlComponents.h"
#include "testsupport/CapturingLogHandler.h"

namespace tessiva::extension {
namespace {

using nlohmann::json;
using namespace testing;
using tessiva::testing::ScopedLogCapture;

TEST(SafariExtensionHandler, PongIsAnsweredWithOneBlockElement) {
    HandlerHarness h;
    auto page = std::make_shared<InMemoryPage>("https://example.org/");
    h.handler->messageReceived("blockElementPong", page, json{{"anything", 1}});
    auto sent = page->sent();
    // An assertion rather than an expectation, because the next lines index the first element.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].name, "blockElement");
    EXPECT_FALSE(sent[0].userInfo) << "sent without user information";
    EXPECT_TRUE(h.advanced->received.empty());
}

TEST(SafariExtensionHandler, RuleResponses) {
    struct Case {
        const char* label;
        std::optional<UserInfo> userInfo;
        const char* logged;
        bool reachesMainApp;
    };
    // Only a rule that is text goes on. A missing dictionary and a missing key are both logged as
    // nil, while a value of another type is logged as it stands, here 5.
    const Case cases[] = {
        {"no user information", std::nullopt, "Try to add rule to user rules: nil", false},
        {"no rule key", json::object(), "Try to add rule to user rules: nil", false},
        {"a rule that is no text", json{{"rule", 5}}, "Try to add rule to user rules: 5", false},
        {"a text rule", json{{"rule", "example.org##.ad"}}, "Try to add rule to user rules: example.org##.ad", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        HandlerHarness h;
        // Set for each row, though only the text rule gets as far as the call; its error line is
        // what the wait below needs.
        h.api->failures["addRule"] = linkTimeout();
        ScopedLogCapture log;
        auto page = std::make_shared<InMemoryPage>("https://example.org/");
        // The session is opened directly, without the popup, and for the malformed rows too, so
        // that the rule's shape alone decides the outcome.
        h.pickerSessions->open(page->id(), "https://example.org/");
        h.handler->messageReceived("ruleResponse", page, c.userInfo);
        // Checked without waiting: this line is written before messageReceived returns, whether or
        // not a task follows.
        EXPECT_TRUE(log.contains(c.logged));
        if (c.reachesMainApp) {
            // The call is made in a task, so its log line has to be awaited before the list of
            // calls is read.
            log.waitFor("Can't add rule \"example.org##.ad\". Error: ");
            EXPECT_EQ(h.api->calls(), std::vector<std::string>{"addRule(example.org##.ad on https://example.org/)"});
        } else {
            EXPECT_TRUE(h.api->calls().empty()) << "no task is started without a text rule";
        }
        EXPECT_TRUE(page->sent().empty()) << "nothing goes back to the page";
    }
}

// A page may hand over a rule only as the one answer to a picker the user started for
// it from the popup, within the time limit; everything else is dropped with a warning.
// The rule goes to the main application with the address the page had when the picker
// started, which the main application checks the rule's site against.
TEST(SafariExtensionHandler, RulesFromPagesOnlyInsideAPickerSession) {
    using Picked = std::shared_ptr<InMemoryPage>;
    struct Case {
        const char* label;
        bool startPicker;
        // Runs after the picker has started and before the rule arrives, which is the span in
        // which a session can end.
        std::function<void(HandlerHarness&, const Picked&)> between;
        bool fromOtherPage;
        bool accepted;
        // Rows that leave this out get the ordinary address; only the last row gives its own, an
        // absent one.
        std::optional<std::string> pickedUrl = "https://example.org/";
    };
    const auto nothing = [](HandlerHarness&, const Picked&) {};
    // The two time rows enclose the limit: a rule after 59 seconds is still taken, one after 60 is
    // dropped. In the "another page" row the session stays open, but the rule comes from a page
    // that it does not belong to.
    const Case cases[] = {
        {"inside the session", true, nothing, false, true},
        {"no session was started", false, nothing, false, false},
        {"the session's time is up", true,
         [](HandlerHarness& h, const Picked&) { h.clock->advance(std::chrono::minutes(1)); }, false, false},
        {"just before the time limit", true,
         [](HandlerHarness& h, const Picked&) { h.clock->advance(std::chrono::seconds(59)); }, false, true},
        {"another page", true, nothing, true, false},
        {"the page navigated away", true,
         [](HandlerHarness& h, const Picked& picked) { h.handler->pageWillNavigate(picked, "https://example.org/next"); },
         false, false},
        {"a page without an address", true, nothing, false, false, std::nullopt},
    };
    const json rule = {{"rule", "example.org##.picked"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        HandlerHarness h;
        // A failing call logs once the task that adds the rule has run.
        h.api->failures["addRule"] = linkTimeout();
        auto picked = std::make_shared<InMemoryPage>(c.pickedUrl);
        auto other = std::make_shared<InMemoryPage>("https://example.com/");
        // The picker starts on the active page of the active window, so the picked page has to be
        // put there first. The other page is never active.
        h.browser->setActiveWindow(std::make_shared<InMemoryWindow>(std::make_shared<InMemoryTab>(picked)));
        if (c.startPicker) {
            h.startPickerOnActivePage();
            // Holds for the page without an address as well: it gets its ping, and yet the rule it
            // sends later is dropped.
            ASSERT_EQ(picked->sent().size(), 1u);
            EXPECT_EQ(picked->sent()[0].name, "blockElementPing");
        }
        c.between(h, picked);

        // Opened only now, so that lines logged while the picker was starting cannot satisfy the
        // checks below.
        ScopedLogCapture log;
        h.handler->messageReceived("ruleResponse", c.fromOtherPage ? other : picked, rule);
        if (c.accepted) {
            // Waits until the first rule's task has run, so the call list compared at the end is
            // complete.
            log.waitFor("Can't add rule \"example.org##.picked\"");
            // One rule per session: the next one is dropped.
            h.handler->messageReceived("ruleResponse", picked, json{{"rule", "example.org##.second"}});
        }
        // The dropped rule's text is part of the warning. In an accepted row the search is for the
        // second rule, in the others for the first, so each row sees exactly the drop it provokes.
        EXPECT_TRUE(log.contains("Dropped a rule from a page without an open element-picker session: " +
                                 std::string(c.accepted ? "example.org##.second" : "example.org##.picked")));
        // The accepted rows expect one call and no more, which also shows that the second rule did
        // not reach the main application.
        EXPECT_EQ(h.api->calls(), c.accepted ? std::vector<std::string>{"addRule(example.org##.picked on https://example.org/)"}
                                             : std::vector<std::string>{});
    }
}

TEST(SafariExtensionHandler, CompanionScriptAnswers) {
    struct Case {
        const char* label;
        UserInfo userInfo;
        // The level the log capture runs at, which is what the answer's "verbose" field is derived
        // from.
        LogLevel level;
        json requestId;
        bool verbose;
    };
    // The request id comes back with its JSON type kept: 7 stays a number and an object stays an
    // object. "verbose" is true at debug only; the last row shows that the verbose level does not
    // count as debug.
    const Case cases[] = {
        {"number request id echoed as a number", {{"requestId", 7}}, LogLevel::debug, 7, true},
        {"missing request id becomes empty text", json::object(), LogLevel::debug, "", true},
        {"object request id echoed", {{"requestId", {{"n", 1}}}}, LogLevel::info, {{"n", 1}}, false},
        {"verbose level is not debug", {{"requestId", "a"}}, LogLevel::verbose, "a", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The text given here is the companion script, and the same text has to come back under
        // "script".
        HandlerHarness h("/* companion */");
        h.api->extraState = true;
        // Has to be in place before the message is handled, or the answer would reflect another
        // log level.
        ScopedLogCapture log(c.level);
        auto page = std::make_shared<InMemoryPage>("https://example.org/");
        h.handler->messageReceived("getBrakvelExtraData", page, c.userInfo);
        // The answer is sent only after the main application has been asked for its state, so it
        // may come after messageReceived has returned.
        page->dispatched.waitFor(1);
        auto sent = page->sent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].name, "brakvelExtraData");
        EXPECT_EQ(*sent[0].userInfo,
                  (json{{"script", "/* companion */"}, {"verbose", c.verbose}, {"requestId", c.requestId}}));
        EXPECT_EQ(h.api->calls(), std::vector<std::string>{"getExtraState(https://example.org/)"});
    }
}

TEST(SafariExtensionHandler, CompanionScriptRefusals) {
    struct Case {
        const char* label;
        std::optional<std::string> pageUrl;
        bool extraState;
        // Null lets the state query succeed with the row's extraState.
        std::exception_ptr failure;
        const char* logged;
        LogLevel level;
    };
    // The first three rows have the extra state switched on, so only the missing address or the
    // failing query can stop the answer. A link timeout is logged at debug, any other failure
    // shown here at error.
    const Case cases[] = {
        {"page without address", std::nullopt, true, nullptr, "Invalid page for Brakvel Extra", LogLevel::error},
        {"state query fails", "https://example.org/", true,
         std::make_exception_ptr(ExtensionSafariApiClientErrorCode::other("broken answer")), "Error getExtraState: ",
         LogLevel::error},
        {"main program away", "https://example.org/", true, linkTimeout(),
         "No companion script: the main application is out of reach", LogLevel::debug},
        {"inactive for the page", "https://example.org/", false, nullptr, "Brakvel extra is inactive", LogLevel::debug},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        HandlerHarness h;
        h.api->extraState = c.extraState;
        if (c.failure) h.api->failures["getExtraState"] = c.failure;
        ScopedLogCapture log;
        auto page = std::make_shared<InMemoryPage>(c.pageUrl);
        h.handler->messageReceived("getBrakvelExtraData", page, json::object());
        // Without this wait the check for an empty page would hold simply because nothing had
        // happened yet.
        log.waitFor(c.logged);
        // The wait goes by text alone; the level is checked here.
        EXPECT_TRUE(log.containsAt(c.level, c.logged));
        EXPECT_TRUE(page->sent().empty());
    }
}

TEST(SafariExtensionHandler, AMissingCompanionScriptIsLookedForOnce) {
    HandlerHarness h(std::nullopt);
    // With the state off, the handler would stop at "inactive" and not look for the script.
    h.api->extraState = true;
    ScopedLogCapture log;
    auto page = std::make_shared<InMemoryPage>("https://example.org/");
    h.handler->messageReceived("getBrakvelExtraData", page, json::object());
    // The second argument is the number of matching lines to wait for, hence 2 after the next
    // message.
    log.waitFor("Can't find or read script in bundle", 1);
    // Written now, but the outcome of the first look stays.
    std::ofstream(h.dir.path() / "brakvel-extra.js") << "late";
    h.handler->messageReceived("getBrakvelExtraData", page, json::object());
    log.waitFor("Can't find or read script in bundle", 2);
    auto texts = log.texts();
    // Two different lines are involved: "Can't find or read" comes with each request, "Can't find
    // script" with the look at the disk. One of the latter against two of the former shows that
    // the missing result is remembered.
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                            [](const std::string& t) { return t.find("Can't find script in bundle") != t.npos; }),
              1);
    EXPECT_TRUE(page->sent().empty());
}

// The inner block ends the first harness and its log capture before the second half builds its
// own.
TEST(SafariExtensionHandler, FilterSubscriptions) {
    {
        HandlerHarness h;
        ScopedLogCapture log;
        // A url that is a number counts as missing, just like an absent dictionary. The second
        // check waits for two lines because one is there already.
        h.handler->messageReceived("addFilterSubscription", std::make_shared<InMemoryPage>(), json{{"url", 12}});
        EXPECT_TRUE(log.contains("Can't add filter subscription. Missing url"));
        h.handler->messageReceived("addFilterSubscription", std::make_shared<InMemoryPage>(), std::nullopt);
        log.waitFor("Can't add filter subscription. Missing url", 2);
    }
    HandlerHarness h;
    // Opening fails on purpose: the failure leaves a log line to wait for, and the address to be
    // opened is recorded all the same.
    h.discovery->openFailure = std::make_exception_ptr(MainAppDiscoveryError());
    ScopedLogCapture log;
    h.handler->messageReceived("addFilterSubscription", std::make_shared<InMemoryPage>(),
                               json{{"url", "https://lists.test/a.txt?x=1&y=2"}});
    log.waitFor("Can't start subscribe to custom filter. Error: ");
    ASSERT_EQ(h.discovery->opened.size(), 1u);
    // The address travels whole, its own query characters escaped, as the one item "url".
    auto url = app::UrlComponents::parse(h.discovery->opened[0].first);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->path, "subscribe_filter");
    // Had the "&" gone out unescaped, "y=2" would have become a second item and the count would be
    // 2.
    ASSERT_EQ(url->queryItems->size(), 1u);
    EXPECT_EQ(url->firstQueryValue("url"), "https://lists.test/a.txt?x=1&y=2");
    EXPECT_TRUE(h.discovery->opened[0].second.activates);
}

TEST(SafariExtensionHandler, OtherNamesGoToTheAdvancedHandler) {
    HandlerHarness h;
    ScopedLogCapture log(LogLevel::debug);
    auto page = std::make_shared<InMemoryPage>("https://example.org/");
    // Both names take the same way: the handler calls even requestRules unknown and leaves judging
    // the name to the advanced handler, which gets the messages in order of arrival.
    h.handler->messageReceived("requestRules", page, json{{"url", "https://example.org/"}});
    h.handler->messageReceived("foo", page, std::nullopt);
    EXPECT_TRUE(log.contains("Received unknown message requestRules. Try send to AdvancedBlocking"));
    EXPECT_TRUE(log.contains("Received unknown message foo. Try send to AdvancedBlocking"));
    ASSERT_EQ(h.advanced->received.size(), 2u);
    EXPECT_EQ(h.advanced->received[0].second, (json{{"url", "https://example.org/"}}));
    EXPECT_EQ(h.advanced->received[1].second, json::object()) << "absent user information is an empty dictionary";
    // The message record follows once the page told its address.
    log.waitFor("The extension received a message \"foo\" from a script injected into (https://example.org/) "
                "with userInfo ({})");
}

TEST(SafariExtensionHandler, BlockedResourceReports) {
    HandlerHarness h;
    ScopedLogCapture log(LogLevel::debug);
    auto page = std::make_shared<InMemoryPage>("https://example.org/");
    auto other = std::make_shared<InMemoryPage>("https://example.org/");

    // The identifier is a known one, so the empty list alone stops the report. This check comes
    // first, while the capture is still empty.
    h.handler->blockedResources("com.brakvel.safari.Brakvel.BlockerPrivacy", {}, page);
    EXPECT_TRUE(log.texts().empty()) << "an empty list does nothing at all";
    // Here the list is filled and the identifier is unknown: the report is logged but nothing is
    // counted.
    h.handler->blockedResources("com.brakvel.safari.Brakvel.BlockerMail", {"https://ads.test/a.js"}, page);
    EXPECT_TRUE(log.contains("Unknown content blocker identifier: com.brakvel.safari.Brakvel.BlockerMail"));
    EXPECT_TRUE(h.record->snapshot().empty());

    // Each accepted report adds two records, "tab" and "daily", with the number of addresses as
    // the count: 2 for the first page, 1 for the other.
    h.handler->blockedResources("com.brakvel.safari.Brakvel.BlockerSocial", {"https://a.test/1", "https://a.test/2"},
                                page);
    h.handler->blockedResources("com.brakvel.safari.Brakvel.BlockerExtension", {"https://a.test/3"}, other);
    EXPECT_TRUE(log.contains("Content blocker socialWidgetsAndAnnoyances blocked 2 resource(s)"));
    const std::string key = std::to_string(page->id());
    const std::string otherKey = std::to_string(other->id());
    // Two pages at the same address keep apart: the key is the browser's page id.
    EXPECT_EQ(h.record->snapshot(),
              (std::vector<std::string>{"tab " + key + " socialWidgetsAndAnnoyances 2",
                                        "daily " + key + " socialWidgetsAndAnnoyances 2", "tab " + otherKey + " general 1",
                                        "daily " + otherKey + " general 1"}));
    // One throttled request for each accepted report; the empty and the unknown one ask for none.
    EXPECT_EQ(h.record->throttleRequests.count(), 2u);
}

TEST(SafariExtensionHandler, BlockerIdentifiersMapExactly) {
    // The match is on the whole identifier and its case: a small "b" in "brakvel" is enough to
    // fail, and the extension's own identifier is not a blocker's.
    const std::pair<const char*, std::optional<app::SafariBlockerType>> table[] = {
        {"com.brakvel.safari.Brakvel.BlockerExtension", app::SafariBlockerType::general},
        {"com.brakvel.safari.Brakvel.BlockerPrivacy", app::SafariBlockerType::privacy},
        {"com.brakvel.safari.Brakvel.BlockerSecurity", app::SafariBlockerType::security},
        {"com.brakvel.safari.Brakvel.BlockerSocial", app::SafariBlockerType::socialWidgetsAndAnnoyances},
        {"com.brakvel.safari.Brakvel.BlockerOther", app::SafariBlockerType::other},
        {"com.brakvel.safari.Brakvel.BlockerCustom", app::SafariBlockerType::custom},
        {"com.brakvel.safari.Brakvel.Extension", std::nullopt},
        {"com.brakvel.safari.brakvel.BlockerCustom", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [identifier, type] : table) {
        // A static function, so the table needs no harness.
        EXPECT_EQ(SafariExtensionHandler::blockerType(identifier), type) << identifier;
    }
}

TEST(SafariExtensionHandler, NavigationRefreshesTheToolbarAtOnceAndDestructionResetsTheThrottle) {
    HandlerHarness h;
    auto page = std::make_shared<InMemoryPage>("https://example.org/");
    h.handler->pageWillNavigate(page, "https://example.org/next");
    // A navigation without a known target is still one: the page's counts are reset, and the
    // address is recorded as "none".
    h.handler->pageWillNavigate(page, std::nullopt);
    // Counted without any wait: each navigation updates the toolbar before pageWillNavigate
    // returns.
    EXPECT_EQ(h.browser->toolbarUpdates.count(), 2u);
    const std::string key = std::to_string(page->id());
    EXPECT_EQ(h.record->snapshot(),
              (std::vector<std::string>{"reset " + key + " https://example.org/next", "reset " + key + " none"}));
    // Destroyed by hand while the harness and its record still live, so that what the destructor
    // does can be seen.
    h.handler.reset();
    EXPECT_EQ(h.record->throttleResets.count(), 1u);
}

// A closed tab's page is forgotten: its counts, and a picker session still open on it.
TEST(SafariExtensionHandler, AClosedPageIsForgotten) {
    HandlerHarness h;
    auto page = std::make_shared<InMemoryPage>("https://example.org/");
    h.browser->setActiveWindow(std::make_shared<InMemoryWindow>(std::make_shared<InMemoryTab>(page)));
    // Opens a session in which the rule below would be accepted; without it the drop would say
    // nothing about closing.
    h.startPickerOnActivePage();
    h.handler->pageClosed(page);
    EXPECT_EQ(h.record->snapshot(), std::vector<std::string>{"forget " + std::to_string(page->id())});
    ScopedLogCapture log;
    // The same page object and therefore the same id; only pageClosed lies between the picker's
    // start and this rule.
    h.handler->messageReceived("ruleResponse", page, json{{"rule", "example.org##.late"}});
    EXPECT_TRUE(log.contains("Dropped a rule from a page without an open element-picker session: example.org##.late"));
    EXPECT_TRUE(h.api->calls().empty());
}

}  // namespace
}  // namespace tessiva::extension
