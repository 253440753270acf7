/*
 * Runs EffectRunner against fakes of the main application, discovery, browser and appearance, and
 * checks both the answer and what the fakes recorded. A table covers the effects that end in one
 * or two calls to the main application; separate tests cover opening, restarting, browser,
 * appearance, log level and telemetry logging. The last two tests run effects as spawned tasks and
 * cancel them, to tell the effects that drop their answer from those that still give it.
 * Everything runs on one io_context, so nothing queued there moves until a test drives it.
 */
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include <functional>

#include "extension/popup/effects/EffectRunner.h"
#include "extension/popup/testing/PopupFakes.h"
#include "testsupport/CapturingLogHandler.h"

namespace tessiva::extension {
namespace {

using namespace testing;
using Store::Error;
namespace A = Store::action;
namespace E = Store::effect;
using Telemetry::Event;
using Telemetry::Screen;

// Holds one runner and the fakes behind it. GoogleTest builds a new fixture for each test, so
// failures, counters and removed pages set in one test do not reach the next.
class EffectRunnerTest : public ::testing::Test {
protected:
    EffectRunnerTest() {
        // The numbers differ from one another, so a snapshot with two fields mixed up does not
        // match: time 5000, log level 3 and theme 1 must come back as {true, 5000, 3, 1}.
        api->state.isProtectionEnabled = true;
        api->state.lastCheckTime = 5000;
        api->state.logLevel = 3;
        api->state.theme = 1;
    }

    std::optional<Store::Action> run(Store::Effect effect) { return runToEnd(io, runner->run(std::move(effect))); }

    // Declared before the runner, which takes its executor on construction, and destroyed after
    // it.
    asio::io_context io;
    std::shared_ptr<FakeSafariApi> api = std::make_shared<FakeSafariApi>();
    std::shared_ptr<FakeDiscovery> discovery = std::make_shared<FakeDiscovery>();
    std::shared_ptr<FakeSafariApp> safari = std::make_shared<FakeSafariApp>();
    std::shared_ptr<FakeAppearance> appearance = std::make_shared<FakeAppearance>();
    int dismissals = 0;
    // The same io_context serves as the main executor, so work sent to the main actor also runs
    // when the test drives it. The callback counts into the fixture.
    std::shared_ptr<EffectRunner> runner = std::make_shared<EffectRunner>(EffectRunner::Dependencies{
        api, discovery, safari, [this] { ++dismissals; }, io.get_executor(), appearance});
};

// One effect with the state it meets and what must come of it. An empty answer means that the
// runner sends no action back; the calls are listed in order, with their arguments as the fake
// writes them.
struct Row {
    const char* name;
    std::function<void(FakeSafariApi&, FakeDiscovery&, FakeSafariApp&)> setUp;
    Store::Effect effect;
    std::optional<Store::Action> answer;
    std::vector<std::string> calls;
};

void none(FakeSafariApi&, FakeDiscovery&, FakeSafariApp&) {}
// Gives a set-up step that makes one operation fail. The key is the bare operation name, such as
// setProtectionStatus, while the recorded call also shows the argument, as in
// setProtectionStatus(true). Name and error are captured by value because the step runs later,
// from the table loop.
auto failing(std::string operation, std::exception_ptr error) {
    return [operation, error](FakeSafariApi& api, FakeDiscovery&, FakeSafariApp&) { api.failures[operation] = error; };
}

TEST_F(EffectRunnerTest, CallsTheMainApplicationAndAnswers) {
    // Taken from the fixture's fake although the rows run on fresh ones, so the table relies on
    // each new fake starting with the same answer time.
    const double t = api->answerTime;
    // An error of neither client kind, to show that a refresh turns an unrelated exception into a
    // skipped answer too.
    const auto plain = std::make_exception_ptr(std::runtime_error("decoding failed"));
    // The flag of a skipped refresh tells a lost link from other failures: a link timeout gives
    // true, another client error or a plain exception gives false. The two state calls report
    // different times, 5001 for appState and 5000 for appStateAfter, so the answer shows which one
    // was used. A failing health check answers PopupReady{false} when the popup is being prepared,
    // but the catch-up form, PreparePopup{false}, gives no answer.
    const std::vector<Row> rows{
        {"protection on", none, E::SetProtectionStatus{true}, A::SetProtectionStatusCompleted{t},
         {"setProtectionStatus(true)"}},
        {"protection switch failing", failing("setProtectionStatus", otherClientError()),
         E::SetProtectionStatus{false}, A::SetProtectionStatusCompleted{Error::protectionToggleFailed()},
         {"setProtectionStatus(false)"}},
        {"site switch", none, E::SetFilteringStatusForUrl{"https://a.example/", false},
         A::SetFilteringStatusCompleted{t}, {"setFilteringStatusWithUrl(https://a.example/,false)"}},
        {"site switch failing", failing("setFilteringStatusWithUrl", linkTimeout()),
         E::SetFilteringStatusForUrl{"https://a.example/", true},
         A::SetFilteringStatusCompleted{Error::of(Error::Kind::filteringStateFetchFailed)},
         {"setFilteringStatusWithUrl(https://a.example/,true)"}},
        {"state refresh", none, E::RefreshAppState{std::nullopt},
         A::AppStateChanged{Store::AppStateSnapshot{true, 5001, 3, 1}}, {"appState"}},
        {"state refresh after a time", none, E::RefreshAppState{12.5},
         A::AppStateChanged{Store::AppStateSnapshot{true, 5000, 3, 1}}, {"appStateAfter(12.500000)"}},
        {"state refresh without link", failing("appState", linkTimeout()), E::RefreshAppState{std::nullopt},
         A::AppStateRefreshSkipped{true}, {"appState"}},
        {"state refresh with a client error", failing("appStateAfter", otherClientError()), E::RefreshAppState{1.0},
         A::AppStateRefreshSkipped{false}, {"appStateAfter(1.000000)"}},
        {"state refresh with another error", failing("appState", plain), E::RefreshAppState{std::nullopt},
         A::AppStateRefreshSkipped{false}, {"appState"}},
        {"prerequisites of a page",
         [](FakeSafariApi& api, FakeDiscovery&, FakeSafariApp&) { api.filteringEnabled = false; },
         E::RefreshPrereqs{true, "https://a.example/"}, A::PrereqsRefreshed{true, "https://a.example/", false},
         {"isOnboardingCompleted", "getCurrentFilteringState(https://a.example/)"}},
        {"prerequisites without a page make one call",
         [](FakeSafariApi& api, FakeDiscovery&, FakeSafariApp&) {
             api.onboardingCompleted = false;
             // Set to false so that a needless query would show: with an empty URL the answer must
             // still carry true, and getCurrentFilteringState must be missing from the calls.
             api.filteringEnabled = false;
         },
         E::RefreshPrereqs{false, ""}, A::PrereqsRefreshed{false, "", true}, {"isOnboardingCompleted"}},
        {"prerequisites losing the link on the second call", failing("getCurrentFilteringState", linkTimeout()),
         E::RefreshPrereqs{false, "https://a.example/"}, A::PrereqsRefreshSkipped{true},
         {"isOnboardingCompleted", "getCurrentFilteringState(https://a.example/)"}},
        {"prerequisites failing otherwise", failing("isOnboardingCompleted", otherClientError()),
         E::RefreshPrereqs{false, "https://a.example/"}, A::PrereqsRefreshSkipped{false}, {"isOnboardingCompleted"}},
        {"report page", none, E::ReportSite{"https://a.example/"},
         A::ReportSiteCompleted{std::string("https://report.example/issue?site=1")}, {"reportSite(https://a.example/)"}},
        {"report answer that is no URL",
         [](FakeSafariApi& api, FakeDiscovery&, FakeSafariApp&) { api.reportPage = "no url at all"; },
         E::ReportSite{"https://a.example/"}, A::ReportSiteCompleted{Error::of(Error::Kind::reportFailed)},
         {"reportSite(https://a.example/)"}},
        {"report answer that is empty",
         [](FakeSafariApi& api, FakeDiscovery&, FakeSafariApp&) { api.reportPage.clear(); },
         E::ReportSite{"https://a.example/"}, A::ReportSiteCompleted{Error::of(Error::Kind::reportFailed)},
         {"reportSite(https://a.example/)"}},
        {"report failing", failing("reportSite", otherClientError()), E::ReportSite{"https://a.example/"},
         A::ReportSiteCompleted{Error::of(Error::Kind::reportFailed)}, {"reportSite(https://a.example/)"}},
        {"health check", [](FakeSafariApi& api, FakeDiscovery&, FakeSafariApp&) { api.attention = true; },
         E::PreparePopup{}, A::PopupReady{true}, {"popupPresentationState"}},
        {"health check failing", failing("popupPresentationState", linkTimeout()), E::PreparePopup{},
         A::PopupReady{false}, {"popupPresentationState"}},
        {"catch-up of the attention row", [](FakeSafariApi& api, FakeDiscovery&, FakeSafariApp&) { api.attention = true; },
         E::PreparePopup{false}, A::PopupReady{true, false}, {"popupPresentationState"}},
        {"catch-up without an answer changes nothing", failing("popupPresentationState", linkTimeout()),
         E::PreparePopup{false}, std::nullopt, {"popupPresentationState"}},
        {"telemetry page view", none, E::SendTelemetry{Event::pageView(Screen::protectionDisabled)}, std::nullopt,
         {"telemetryPageViewEvent(safari_popup_protection_disabled)"}},
        {"telemetry click", none,
         E::SendTelemetry{Event::click(Telemetry::Action::fixItPopupClick, Screen::healthCheckAttention)},
         std::nullopt, {"telemetryActionEvent(fix_it_popup_click,safari_popup_health_check_attention)"}},
        {"window opened, failure ignored", failing("notifyWindowOpened", linkTimeout()), E::NotifyWindowOpened{},
         std::nullopt, {"notifyWindowOpened"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new fake for each row keeps failures and recorded calls from leaking into the next
        // one. Discovery and browser are shared, which works because no row changes them.
        auto fresh = std::make_shared<FakeSafariApi>();
        // The fixture's constructor prepared its own fake only, so the state has to be copied
        // over.
        fresh->state = api->state;
        row.setUp(*fresh, *discovery, *safari);
        // The popover callback can stay empty because no row dismisses the popover.
        EffectRunner subject(EffectRunner::Dependencies{fresh, discovery, safari, {}, io.get_executor(), appearance});
        const auto answer = runToEnd(io, subject.run(row.effect));
        EXPECT_TRUE(answer == row.answer);
        // Compares number and order too, so a retry or an additional call fails the row even when
        // the answer is right.
        EXPECT_EQ(fresh->calls(), row.calls);
    }
}

// A page name becomes the page query item; without one the address has no query at all. An empty
// optional in the answer stands for success.
TEST_F(EffectRunnerTest, OpensSettingsInTheForeground) {
    EXPECT_TRUE(run(E::OpenSettings{"safari_protection"}) == Store::Action(A::OpenSettingsCompleted{std::nullopt}));
    EXPECT_TRUE(run(E::OpenSettings{std::nullopt}) == Store::Action(A::OpenSettingsCompleted{std::nullopt}));
    ASSERT_EQ(discovery->opened.size(), 2u);
    EXPECT_EQ(discovery->opened[0].first, "bktessivaInternal:open_settings?page=safari_protection");
    EXPECT_EQ(discovery->opened[1].first, "bktessivaInternal:open_settings");
    EXPECT_TRUE(discovery->opened[0].second == foregroundOpenConfiguration());

    // Set last, since the failure stays in place for later opens. It must come back as an error in
    // the answer and not as an exception.
    discovery->openFailure = std::make_exception_ptr(MainAppDiscoveryError());
    EXPECT_TRUE(run(E::OpenSettings{std::nullopt}) ==
                Store::Action(A::OpenSettingsCompleted{Error::of(Error::Kind::openSettingsFailed)}));
}

// Uses the same scheme as the settings, but with the background configuration, so that a restart
// does not bring the application to the front.
TEST_F(EffectRunnerTest, RestartsThroughTheInternalSchemeInTheBackground) {
    EXPECT_TRUE(run(E::RestartMainApp{}) == Store::Action(A::RestartMainAppCompleted{std::nullopt}));
    ASSERT_EQ(discovery->opened.size(), 1u);
    EXPECT_EQ(discovery->opened[0].first, "bktessivaInternal:restart");
    EXPECT_TRUE(discovery->opened[0].second == backgroundOpenConfiguration());
    // The flags are checked on their own because the comparison above uses the same helper on its
    // expected side and would still pass if the helper changed.
    EXPECT_FALSE(backgroundOpenConfiguration().activates);
    EXPECT_TRUE(backgroundOpenConfiguration().hides);

    discovery->openFailure = std::make_exception_ptr(MainAppDiscoveryError());
    EXPECT_TRUE(run(E::RestartMainApp{}) ==
                Store::Action(A::RestartMainAppCompleted{Error::of(Error::Kind::restartFailed)}));
}

TEST_F(EffectRunnerTest, LaunchAnswersAtOnceWithoutError) {
    EXPECT_TRUE(run(E::LaunchMainApp{}) == Store::Action(A::LaunchMainAppCompleted{std::nullopt}));
    EXPECT_EQ(discovery->launches, 1);
}

// The steps build on each other: first a window with a page, then no page, then no window either.
// Their order matters, since the later counts include what the earlier steps did.
TEST_F(EffectRunnerTest, BrowserEffects) {
    EXPECT_FALSE(run(E::OpenUrlInNewTab{"https://report.example/"}).has_value());
    EXPECT_EQ(safari->openedTabs, std::vector<std::string>{"https://report.example/"});

    // The answer tells whether there was a page to receive the message.
    EXPECT_TRUE(run(E::DispatchPageScriptMessage{"blockElementPing"}) == Store::Action(A::BlockElementCompleted{true}));
    EXPECT_EQ(safari->page->messages, std::vector<std::string>{"blockElementPing"});

    // With the page gone, and then the window too, the effect still answers, with false, so the
    // store is not left waiting.
    safari->page = nullptr;
    EXPECT_TRUE(run(E::DispatchPageScriptMessage{"blockElementPing"}) == Store::Action(A::BlockElementCompleted{false}));
    safari->window = nullptr;
    EXPECT_TRUE(run(E::DispatchPageScriptMessage{"blockElementPing"}) == Store::Action(A::BlockElementCompleted{false}));
    // Without a window no tab opens and nothing is reported; the count stays at 1 from the first
    // step.
    EXPECT_FALSE(run(E::OpenUrlInNewTab{"https://other.example/"}).has_value());
    EXPECT_EQ(safari->openedTabs.size(), 1u);

    // The window is still missing here, and the toolbar update is requested all the same.
    EXPECT_FALSE(run(E::RequestToolbarUpdate{}).has_value());
    EXPECT_EQ(safari->toolbarUpdates, 1);
}

TEST_F(EffectRunnerTest, AppearanceAndPopoverOnTheMainActor) {
    EXPECT_FALSE(run(E::SetAppTheme{app::Theme::dark}).has_value());
    EXPECT_FALSE(run(E::SetAppTheme{app::Theme::system}).has_value());
    // The system theme arrives as an empty optional, meaning no theme of its own, while dark is
    // passed on as it is.
    EXPECT_EQ(appearance->applied, (std::vector<std::optional<app::Theme>>{app::Theme::dark, std::nullopt}));
    EXPECT_FALSE(run(E::DismissPopover{}).has_value());
    EXPECT_EQ(dismissals, 1);
}

TEST_F(EffectRunnerTest, LogLevelChangesOnlyWhenDifferent) {
    tessiva::testing::ScopedLogCapture capture(LogLevel::info);
    const std::string line = "Going to set log level to debug (was info)";
    EXPECT_FALSE(run(E::SetLogLevel{LogLevel::debug}).has_value());
    // Lets work still queued on the main executor finish before the level is read.
    drain(io);
    EXPECT_EQ(Logger::shared().logLevel(), LogLevel::debug);
    EXPECT_TRUE(capture.contains(line));

    // Drops the first change's line. The level is now debug, so a second line at info or debug
    // would be captured, and an empty capture shows that setting the same level is skipped.
    capture.handler().clear();
    run(E::SetLogLevel{LogLevel::debug});
    drain(io);
    EXPECT_TRUE(capture.texts().empty());
    EXPECT_EQ(Logger::shared().logLevel(), LogLevel::debug);
}

TEST_F(EffectRunnerTest, FailedTelemetryWritesOneDebugLine) {
    // Captures from debug on, because the line expected below is written at that level.
    tessiva::testing::ScopedLogCapture capture(LogLevel::debug);
    api->failures["telemetryPageViewEvent"] = otherClientError();
    EXPECT_FALSE(run(E::SendTelemetry{Event::pageView(Screen::main)}).has_value());
    const auto texts = capture.texts();
    // Exactly one line: the failure is logged once, and the effect still ends without an answer.
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find("Can't send telemetry event: reply carried an error"),
              std::string::npos);
    EXPECT_EQ(api->calls().size(), 1u);  // no retry
}

// Runs one effect as the store does, in a task of its own, keeping the answer.
runtime::Task<void> runInto(std::shared_ptr<EffectRunner> runner, Store::Effect effect,
                            std::shared_ptr<std::optional<Store::Action>> answer) {
    *answer = co_await runner->run(std::move(effect));
}

// Each case stops its call to the main application at a latch and cancels the task while the call
// is under way. The answer must be dropped, yet the call is neither repeated nor undone.
TEST_F(EffectRunnerTest, ACancelledTaskDropsItsAnswerButTheCallStands) {
    struct Case {
        const char* name;
        Store::Effect effect;
        std::string heldOperation;
    };
    const std::vector<Case> cases{
        {"protection switch", E::SetProtectionStatus{false}, "setProtectionStatus"},
        {"state refresh", E::RefreshAppState{std::nullopt}, "appState"},
        {"site report", E::ReportSite{"https://a.example/"}, "reportSite"},
        {"health check", E::PreparePopup{}, "popupPresentationState"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The run without cancel is the control: it shows that holding the call does not by itself
        // lose the answer.
        for (const bool cancel : {false, true}) {
            auto fresh = std::make_shared<FakeSafariApi>();
            fresh->held = {c.heldOperation};
            auto subject = std::make_shared<EffectRunner>(
                EffectRunner::Dependencies{fresh, discovery, safari, {}, io.get_executor(), appearance});
            // Shared with the spawned task, which writes the answer through its own pointer.
            auto answer = std::make_shared<std::optional<Store::Action>>();
            auto task = runtime::spawn(io.get_executor(), runInto(subject, c.effect, answer));
            // Drives the task up to the latch. The check that follows makes sure that the cancel
            // meets a call already made, not a task that has yet to begin.
            drain(io);
            ASSERT_EQ(fresh->latch.waiting(), 1u);
            if (cancel) task.cancel();
            // Gives the cancellation a chance to be handled while the call is still held, before
            // the latch opens.
            drain(io);
            fresh->latch.releaseOne();  // the call itself ends normally
            drain(io);
            EXPECT_TRUE(task.isFinished());
            // An answer is expected exactly when the task was not cancelled: cancel false needs a
            // value, cancel true needs none.
            EXPECT_EQ(answer->has_value(), !cancel) << "cancel " << cancel;
            EXPECT_EQ(fresh->calls().size(), 1u);
        }
    }
}

// The counterpart of the test above: a page message is carried out directly, so its answer is
// kept. The cancel comes before the io_context is driven at all, and the effect must still reach
// the page and answer true.
TEST_F(EffectRunnerTest, DirectEffectsAnswerEvenWhenCancelled) {
    auto answer = std::make_shared<std::optional<Store::Action>>();
    auto task = runtime::spawn(io.get_executor(), runInto(runner, E::DispatchPageScriptMessage{"blockElementPing"}, answer));
    task.cancel();
    drain(io);
    EXPECT_TRUE(*answer == Store::Action(A::BlockElementCompleted{true}));
}

}  // namespace
}  // namespace tessiva::extension
