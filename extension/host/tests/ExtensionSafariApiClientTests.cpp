/*
 * Drives the extension's client for the main application inside one test process: a gate listener,
 * a provider that registers a scripted main application with it, and the client that finds that
 * program through the gate. Calls travel from the client to the scripted handlers and their
 * replies come back, while pushes go the other way to a recording delegate. Client and provider
 * share a manual clock, so a retry comes due only when a test advances it. The gate has to be
 * resumed before anything can register, and several outcomes are checked by counting log lines.
 */
#include <gtest/gtest.h>

#include <future>
#include <map>

#include "app/extensionapi/contract/ExtensionApiContract.h"
#include "extension/host/ExtensionSafariApiClient.h"
#include "extension/host/ExtensionSafariApiClientErrorCode.h"
#include "extension/host/SafariApiInteractorImpl.h"
#include "platform/runtime/ManualClock.h"
#include "xpc/PeerValidation.h"
#include "xpc/XPCGate.h"
#include "xpc/XPCListener.h"
#include "xpc/XPCProtocolProvider.h"
#include "xpc/tests/support/XpcTestSupport.h"

namespace tessiva::extension {
namespace {

namespace wire = extensionapi::wire;
namespace api = extensionapi::mainAppApi;

const std::string kGate = "com.test.extension-api-gate";

// The main application's side as the client meets it: each call is answered by the
// test's handler for its selector, and the connections are kept for pushes.
class FakeMainApp final : public xpc::XPCHandlerProtocol {
public:
    using Answer = std::function<void(const std::string& payload, xpc::XPCReply reply)>;

    // Each connection gets its own selector table, but all tables lead back to this object's
    // handlers and call list. The handlers hold a plain `this`, so this object has to outlive the
    // calls that can still reach it.
    void configureConnection(const std::shared_ptr<xpc::XPCConnection>& connection, const std::string&) override {
        auto table = std::make_shared<xpc::XPCSelectorTable>();
        for (const char* selector : api::kSelectors) {
            table->onCall(selector, [this, selector = std::string(selector)](const std::string& payload, xpc::XPCReply reply) {
                Answer answer;
                {
                    // The call is recorded and its handler copied under the lock, but the handler
                    // runs after the lock is released. One that blocks or keeps its reply
                    // therefore does not hold up calls() or the next call.
                    std::lock_guard guard(mutex_);
                    calls_.push_back(selector);
                    if (auto found = answers.find(selector); found != answers.end()) answer = found->second;
                }
                // A selector without a handler is answered with a failure, so its caller is not
                // left waiting for a reply that nobody will give.
                if (answer) answer(payload, std::move(reply));
                else reply.fail("no answer");
            });
        }
        connection->setExportedObject(table);
        // The exported interface is what the client may call here; the remote one is what a test
        // may send back to the client, which the push test needs for its proxy.
        connection->setExportedInterface(extensionapi::mainAppApiInterface());
        connection->setRemoteObjectInterface(extensionapi::safariPopupApiInterface());
        std::lock_guard guard(mutex_);
        connections_.push_back(connection);
    }

    // Tests fill this without taking mutex_, so an entry has to be in place before a call that
    // looks it up can arrive.
    std::map<std::string, Answer> answers;

    std::vector<std::string> calls() {
        std::lock_guard guard(mutex_);
        return calls_;
    }
    // Returns a copy, so a test can invalidate the connections without holding the lock. Ended
    // connections stay in the list, which keeps them in the order they were made.
    std::vector<std::shared_ptr<xpc::XPCConnection>> connections() {
        std::lock_guard guard(mutex_);
        return connections_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> calls_;
    std::vector<std::shared_ptr<xpc::XPCConnection>> connections_;
};

// Turns each callback into one line of text, kept in order of arrival, so that a test can compare
// the whole history at once, including pushes it did not expect.
class RecordingDelegate final : public ExtensionSafariApiClientDelegate {
public:
    // Only the theme is recorded from a state, so two states that differ elsewhere give the same
    // line.
    void appStateChanged(const app::EBAAppState& state) override { add("state " + std::to_string(state.theme)); }
    void setLogLevel(int64_t level) override { add("level " + std::to_string(level)); }
    void setTheme(int64_t theme) override { add("theme " + std::to_string(theme)); }
    void mainAppLinkRestored() override { add("link restored"); }

    // `count` is the total since the delegate was made, not the number still to come. The wait
    // also ends when more have arrived, so a test that wants an exact number compares received()
    // afterwards. There is no time limit.
    void waitFor(size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return received_.size() >= count; });
    }
    std::vector<std::string> received() {
        std::lock_guard guard(mutex_);
        return received_;
    }

private:
    void add(std::string what) {
        std::lock_guard guard(mutex_);
        received_.push_back(std::move(what));
        changed_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> received_;
};

template <class Message>
void answerWith(xpc::XPCReply& reply, const Message& message) {
    reply(extensionapi::encodePayload(message));
}

// Members are built from top to bottom and destroyed in reverse, so the scope exists before the
// XPC objects and goes after them. The client uses the clock and `running`, so both have to stay
// above it.
struct ClientFixture : ::testing::Test {
    xpc::test::XpcScope scope;
    std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
    std::shared_ptr<xpc::XPCListener> gateListener =
        xpc::XPCListener::initWithName(kGate, xpc::XPCGate::create(std::string(xpc::kTeamRequirement)));
    std::shared_ptr<FakeMainApp> mainApp = std::make_shared<FakeMainApp>();
    std::shared_ptr<xpc::XPCProtocolProvider> provider;
    // Read through the client's callback at the time of asking, so a test can make the program
    // "quit" halfway. It is atomic because the callback may run on another thread than the test.
    std::atomic<bool> running{true};
    std::shared_ptr<ExtensionSafariApiClientImpl> client = ExtensionSafariApiClientImpl::create(
        {.gate = kGate, .mainAppRunningProvider = [this] { return running.load(); }, .clock = clock});
    SafariApiInteractorImpl interactor{client};

    // Returns only after the log shows that the registration reached the gate; a call made earlier
    // could find nobody registered. The gate may already be running when this is called, as in the
    // test of a program that comes back, so resume() has to succeed then too.
    void startMainApp() {
        ASSERT_TRUE(gateListener->resume());
        provider = xpc::XPCProtocolProvider::create(kGate, false,
                                                    {{std::string(extensionapi::kSafariApiProtocolId), mainApp}}, clock);
        provider->connectToGate();
        scope.log().waitFor("Set endpoint");
    }
    // Ends the registration while the other members still exist. Tests that registered nobody have
    // no provider.
    void TearDown() override {
        if (provider) provider->disconnect();
    }

    // Runs the task on the pool and blocks the test's thread until it ends. An exception from the
    // task comes out here, which clientError and the try blocks in the tests depend on.
    template <class T>
    T await(runtime::Task<T> task) {
        return runtime::blockOn(runtime::poolExecutor(), std::move(task));
    }
    // The client error an awaited call threw; nothing when it threw none or another.
    template <class T>
    std::optional<ExtensionSafariApiClientErrorCode> clientError(runtime::Task<T> task) {
        try {
            await(std::move(task));
        } catch (const ExtensionSafariApiClientErrorCode& error) {
            return error;
        }
        return std::nullopt;
    }
};

TEST_F(ClientFixture, CallsReachTheMainApplicationAndItsRepliesComeBackUnchanged) {
    startMainApp();
    app::EBAAppState state;
    state.isProtectionEnabled = true;
    state.logLevel = 4;
    state.theme = 2;
    mainApp->answers[api::appState] = [&](const std::string&, xpc::XPCReply reply) {
        wire::AppStateReply answer;
        answer.set_app_state(extensionapi::archiveAppState(state));
        answerWith(reply, answer);
    };
    mainApp->answers[api::setProtectionStatus] = [](const std::string& payload, xpc::XPCReply reply) {
        auto arguments = extensionapi::decodePayload<wire::SetProtectionStatusArguments>(payload);
        wire::SetProtectionStatusReply answer;
        // The check of the argument is folded into the answer: only a payload that decodes with
        // `enabled` false gives the real time, so a lost or flipped flag shows up as -1. The
        // fraction .25 is exact in a double, so the test can compare with plain equality.
        answer.set_time(arguments && !arguments->enabled() ? 1700000000.25 : -1);
        answerWith(reply, answer);
    };
    mainApp->answers[api::addRule] = [](const std::string& payload, xpc::XPCReply reply) {
        auto arguments = extensionapi::decodePayload<wire::AddRuleArguments>(payload);
        wire::AddRuleReply answer;
        // The page travels with its rule, for the main application's site check.
        if (!arguments || arguments->rule() == "#%#alert(1)" || arguments->page_url() != "https://example.org/page") {
            // The refusal travels inside an ordinary reply, not as a failed call. The client side
            // has to unpack it and throw it as a MainAppApiError with the same domain and code,
            // which the test catches below.
            extensionapi::putError(extensionapi::ApiError::of(extensionapi::ExtensionSafariApiProtocolError::cantAddRule),
                                   answer.mutable_error());
        }
        answerWith(reply, answer);
    };
    mainApp->answers[api::telemetryActionEvent] = [](const std::string& payload, xpc::XPCReply reply) {
        auto arguments = extensionapi::decodePayload<wire::TelemetryActionEventArguments>(payload);
        wire::TelemetryActionEventReply answer;
        // The screen's name first, the action's second.
        if (!arguments || arguments->screen_name() != Telemetry::name(Telemetry::Screen::main) ||
            arguments->action() != Telemetry::name(Telemetry::Action::reportIssueClick)) {
            answer.mutable_error()->set_text("names out of order");
        }
        answerWith(reply, answer);
    };

    const auto got = await(interactor.appState());
    EXPECT_TRUE(got.isProtectionEnabled);
    EXPECT_EQ(got.logLevel, 4);
    EXPECT_EQ(got.theme, 2);
    EXPECT_EQ(got.lastCheckTime, state.lastCheckTime);
    EXPECT_EQ(await(interactor.setProtectionStatus(false)), 1700000000.25);
    await(interactor.addRule("example.org##.ad", "https://example.org/page"));
    try {
        await(interactor.addRule("#%#alert(1)", "https://example.org/page"));
        ADD_FAILURE() << "the main application's error was lost";
    } catch (const MainAppApiError& error) {
        EXPECT_EQ(error.domain, extensionapi::kProtocolErrorDomain);
        EXPECT_EQ(error.code, 2);
    }
    await(interactor.telemetryActionEvent(Telemetry::Action::reportIssueClick, Telemetry::Screen::main));
    // addRule appears twice, once for the accepted rule and once for the refused one. The exact
    // list also shows that the refusal did not lead to another attempt.
    EXPECT_EQ(mainApp->calls(), (std::vector<std::string>{api::appState, api::setProtectionStatus, api::addRule,
                                                         api::addRule, api::telemetryActionEvent}));
    EXPECT_EQ(scope.log().count("Link Timeout"), 0u);
}

// Every operation with its substitute: what the caller's reply got, as text.
std::vector<std::pair<std::string, std::function<void(ExtensionSafariApiClientImpl&, std::function<void(std::string)>)>>>
everyOperation() {
    // Reduces a reply's error to one word: "none" for a null pointer, "linkTimeout" or "other" for
    // the client's own error type, and "foreign" for an exception of another type.
    auto error = [](std::exception_ptr e) {
        try {
            if (e) std::rethrow_exception(e);
        } catch (const ExtensionSafariApiClientErrorCode& code) {
            return code.kind() == ExtensionSafariApiClientErrorCode::Kind::linkTimeout ? "linkTimeout" : "other";
        } catch (...) {
            return "foreign";
        }
        return "none";
    };
    using C = ExtensionSafariApiClientImpl;
    using Done = std::function<void(std::string)>;
    auto flag = [](bool b) { return b ? "YES" : "NO"; };
    // Everything is captured by value because these functions run after this one has returned.
    // Each gives the value first and the error second, so getExtraState answering false on a
    // time-out reads "NO linkTimeout"; operations whose reply has no value give the error alone.
    // The tests below count log lines per operation, so a new entry here changes their 14.
    return {
        {"appStateAfter", [=](C& c, Done d) { c.appStateAfter(5, [=](auto s, auto e) { d(std::string(s ? "state" : "nil") + " " + error(e)); }); }},
        {"appState", [=](C& c, Done d) { c.appState([=](auto s, auto e) { d(std::string(s ? "state" : "nil") + " " + error(e)); }); }},
        {"getCurrentFilteringState", [=](C& c, Done d) { c.getCurrentFilteringState("https://a.org/", [=](auto s, auto e) { d(std::string(s ? "state" : "nil") + " " + error(e)); }); }},
        {"getExtraState", [=](C& c, Done d) { c.getExtraState("https://a.org/", [=](bool v, auto e) { d(std::string(flag(v)) + " " + error(e)); }); }},
        {"popupPresentationState", [=](C& c, Done d) { c.popupPresentationState([=](bool v, auto e) { d(std::string(flag(v)) + " " + error(e)); }); }},
        {"isOnboardingCompleted", [=](C& c, Done d) { c.isOnboardingCompleted([=](bool v, auto e) { d(std::string(flag(v)) + " " + error(e)); }); }},
        {"setProtectionStatus", [=](C& c, Done d) { c.setProtectionStatus(true, [=](double v, auto e) { d(std::to_string(v) + " " + error(e)); }); }},
        {"setFilteringStatus", [=](C& c, Done d) { c.setFilteringStatus("https://a.org/", false, [=](double v, auto e) { d(std::to_string(v) + " " + error(e)); }); }},
        {"addRule", [=](C& c, Done d) { c.addRule("a.org##.x", "https://a.org/", [=](auto e) { d(error(e)); }); }},
        {"reportSite", [=](C& c, Done d) { c.reportSite("https://a.org/", [=](auto s, auto e) { d(std::string(s ? "text" : "nil") + " " + error(e)); }); }},
        {"openSafariSettings", [=](C& c, Done d) { c.openSafariSettings([=](auto e) { d(error(e)); }); }},
        {"telemetryPageViewEvent", [=](C& c, Done d) { c.telemetryPageViewEvent("main_screen", [=](auto e) { d(error(e)); }); }},
        {"telemetryActionEvent", [=](C& c, Done d) { c.telemetryActionEvent("main_screen", "rate", [=](auto e) { d(error(e)); }); }},
        {"notifyWindowOpened", [=](C& c, Done d) { c.notifyWindowOpened([=](auto e) { d(error(e)); }); }},
    };
}

// Nine operations hand back an empty value beside the error. The other five, such as addRule,
// reply with an error only and take the default. "0.000000" is how std::to_string writes the
// double 0.
std::string substituteOf(const std::string& operation) {
    static const std::map<std::string, std::string> substitutes = {
        {"appStateAfter", "nil linkTimeout"},         {"appState", "nil linkTimeout"},
        {"getCurrentFilteringState", "nil linkTimeout"}, {"getExtraState", "NO linkTimeout"},
        {"popupPresentationState", "NO linkTimeout"}, {"isOnboardingCompleted", "NO linkTimeout"},
        {"setProtectionStatus", "0.000000 linkTimeout"}, {"setFilteringStatus", "0.000000 linkTimeout"},
        {"reportSite", "nil linkTimeout"},
    };
    auto found = substitutes.find(operation);
    return found == substitutes.end() ? "linkTimeout" : found->second;
}

// Turns a callback into a blocking call. The callback refers to the local promise, which lives
// only until this returns, so it counts on exactly one reply for each call; with none it would
// wait forever.
std::string callOnce(ExtensionSafariApiClientImpl& client,
                     const std::function<void(ExtensionSafariApiClientImpl&, std::function<void(std::string)>)>& call) {
    std::promise<std::string> answer;
    call(client, [&](std::string text) { answer.set_value(std::move(text)); });
    return answer.get_future().get();
}

TEST_F(ClientFixture, WithoutARunningMainApplicationEveryCallEndsAtOnceWithItsSubstitute) {
    running = false;  // and no gate either
    for (const auto& [name, call] : everyOperation()) EXPECT_EQ(callOnce(*client, call), substituteOf(name)) << name;
    // One skipped request for each entry of the table, and no line about a missing proxy: the
    // check whether the program runs comes before a proxy is asked for.
    EXPECT_EQ(scope.log().count("XPC request skipped: main app is not running"), 14u);
    EXPECT_EQ(scope.log().count("Nil API proxy"), 0u);
    EXPECT_EQ(scope.log().count("TRACE LINE 116"), 1u);
}

TEST_F(ClientFixture, ARunningButUnregisteredMainApplicationGivesLinkTimeoutWithoutRetry) {
    ASSERT_TRUE(gateListener->resume());  // the gate runs, nobody registered
    for (const auto& [name, call] : everyOperation()) EXPECT_EQ(callOnce(*client, call), substituteOf(name)) << name;
    // Here `running` stays true, so each call gets past that check and fails at the proxy instead:
    // one attempt and one time-out for each of the 14 operations.
    EXPECT_EQ(scope.log().count("Nil API proxy for MainAppApi"), 14u);
    EXPECT_EQ(scope.log().count("Link Timeout"), 14u);
    EXPECT_EQ(scope.log().count("Retry in 1 sec"), 0u);
    // No call waits for a second attempt; only the link's own look for the program does.
    EXPECT_EQ(clock->pendingCount(), 1u);
}

// The main program comes back after it was out of reach: first started but not yet
// registered, then restarted (its connection ends, a new one registers later). The
// client looks for it again by itself, backing off, and tells its delegate once it
// reached it; a program that is not running is not looked for.
TEST_F(ClientFixture, AMainApplicationThatComesBackIsFoundAgainAndTheDelegateHearsOfIt) {
    auto delegate = std::make_shared<RecordingDelegate>();
    client->setDelegate(delegate);
    ASSERT_TRUE(gateListener->resume());  // running, not registered yet
    // This failed call also leaves the link looking for the program, and that look is the timer
    // the first nextLook waits for.
    EXPECT_EQ(clientError(interactor.isOnboardingCompleted()), ExtensionSafariApiClientErrorCode::linkTimeout());
    // Runs the look due `after` from now, once it is the only thing waiting: the looks
    // back off, so a look due at another moment never comes.
    const auto nextLook = [&](std::chrono::seconds after) {
        // The clock stands still while this waits, so the difference is exact: a look planned for
        // 2 seconds never matches a wait for 1. Advancing before the timer is in place would plan
        // it from the later time.
        xpc::test::waitUntil([&] {
            const auto due = clock->nextDue();
            return clock->pendingCount() == 1 && due && *due - clock->now() == after;
        });
        clock->advance(after);
    };
    mainApp->answers[api::isOnboardingCompleted] = [](const std::string&, xpc::XPCReply reply) {
        wire::IsOnboardingCompletedReply answer;
        answer.set_value(true);
        answerWith(reply, answer);
    };
    // The look asks for the state: a program counts as reached once it answers.
    mainApp->answers[api::appState] = [](const std::string&, xpc::XPCReply reply) {
        answerWith(reply, wire::AppStateReply());
    };
    startMainApp();
    nextLook(std::chrono::seconds(1));
    // Advancing the clock only makes the look due. Its call and reply still have to run, so the
    // delegate's news is what shows that the program was reached.
    delegate->waitFor(1);
    EXPECT_TRUE(await(interactor.isOnboardingCompleted()));

    // A restart: the program's connections and registration end, a new one comes later.
    provider->disconnect();
    provider.reset();
    for (auto& connection : mainApp->connections()) connection->invalidate();
    scope.log().waitFor("Connection was interrupted");  // the gate let the registration go
    // Nobody registered: the looks find nobody (one may still reach the connection that
    // is ending, and fail on it) and come later each time.
    nextLook(std::chrono::seconds(1));
    // The delays double. Counted from the end of the connection, the looks come after 1, 3 and 7
    // seconds (1, then 2 more, then 4 more). The new program registers between the second and the
    // third, so the third finds it. The first was due after 1 second again because reaching the
    // program had reset the delay.
    nextLook(std::chrono::seconds(2));
    // A second object rather than the old one, so its call list starts empty and shows only what
    // reached the restarted program.
    auto restarted = std::make_shared<FakeMainApp>();
    restarted->answers = mainApp->answers;
    provider = xpc::XPCProtocolProvider::create(kGate, false,
                                                {{std::string(extensionapi::kSafariApiProtocolId), restarted}}, clock);
    provider->connectToGate();
    // The log still holds the line from the first registration, so the new one is the second.
    scope.log().waitFor("Set endpoint", 2);
    nextLook(std::chrono::seconds(4));
    delegate->waitFor(2);
    EXPECT_TRUE(await(interactor.isOnboardingCompleted()));
    // The appState call is the look itself, and the other is the test's own, so the look asked
    // just once.
    EXPECT_EQ(restarted->calls(), (std::vector<std::string>{api::appState, api::isOnboardingCompleted}));

    // Quit: one look finds it not running, and nothing more waits.
    running = false;
    for (auto& connection : restarted->connections()) connection->invalidate();
    nextLook(std::chrono::seconds(1));
    // The look that finds the program not running plans no further one, so the clock is left
    // without timers.
    xpc::test::waitUntil([&] { return clock->pendingCount() == 0; });
    // One line for the first start and one for the restart. The first counts as well, because a
    // call had already failed to reach the program; quitting adds nothing.
    EXPECT_EQ(delegate->received(), (std::vector<std::string>{"link restored", "link restored"}));
}

TEST_F(ClientFixture, APositiveTimeoutRetriesEverySecondUntilItHasPassed) {
    ASSERT_TRUE(gateListener->resume());  // running, never registered
    std::promise<void> ended;
    client->withSafariApi(2.0, std::nullopt, [&] { ended.set_value(); },
                          [](std::shared_ptr<xpc::XPCRemoteProxy>) { ADD_FAILURE() << "no proxy exists"; });
    for (size_t retry = 1; retry <= 2; ++retry) {
        // The next attempt is due one second after the last one.
        // The link's own retry is due then too (the first time) or later: the call's
        // retry is in once it said so and a second timer is due at that moment.
        const auto due = clock->now() + std::chrono::seconds(1);
        // The call's retry has to be waiting before time moves. If the clock advanced first, the
        // retry would be planned from the later time, and the attempts would no longer fall at 1
        // and 2 seconds.
        xpc::test::waitUntil([&] {
            return scope.log().count("Retry in 1 sec") == retry && clock->nextDue() == due && clock->pendingCount() >= 2;
        });
        clock->advance(std::chrono::seconds(1));
    }
    ended.get_future().wait();  // two seconds after the first attempt: the link time-out
    // The attempts come at 0, 1 and 2 seconds, each without a proxy. The first two plan a retry;
    // at the third the two seconds have passed, so the call ends with its single time-out.
    EXPECT_EQ(scope.log().count("Nil API proxy for MainAppApi"), 3u);
    EXPECT_EQ(scope.log().count("Retry in 1 sec"), 2u);
    EXPECT_EQ(scope.log().count("Link Timeout"), 1u);
}

TEST_F(ClientFixture, AConnectionLostBeforeTheReplyGivesExactlyOneLinkTimeout) {
    startMainApp();
    std::promise<void> arrived;
    // Kept outside the handler so that the reply stays alive and unanswered after the handler
    // returns. The test lets go of it only once the connection has ended.
    std::shared_ptr<xpc::XPCReply> held;
    mainApp->answers[api::isOnboardingCompleted] = [&](const std::string&, xpc::XPCReply reply) {
        held = std::make_shared<xpc::XPCReply>(std::move(reply));  // never answered before the break
        arrived.set_value();
    };
    std::atomic<int> replies{0};
    std::promise<std::string> first;
    client->isOnboardingCompleted([&](bool value, std::exception_ptr error) {
        // Only the first reply may fill the promise, since a second set_value would throw. Later
        // ones are just counted, and the count is checked at the end.
        if (replies++ > 0) return;
        try {
            if (error) std::rethrow_exception(error);
            first.set_value(value ? "YES" : "NO");
        } catch (const ExtensionSafariApiClientErrorCode& code) {
            first.set_value(code == ExtensionSafariApiClientErrorCode::linkTimeout() ? "linkTimeout" : "other");
        }
    });
    // Makes sure the request has reached the other side before the connection breaks; otherwise
    // the break could come before the call and the test would cover another case.
    arrived.get_future().wait();
    for (auto& connection : mainApp->connections()) connection->invalidate();
    EXPECT_EQ(first.get_future().get(), "linkTimeout");
    // The main program's stop is said once, not as an error of each call.
    scope.log().waitFor("The connection to the main application ended");
    held.reset();  // a late answer on the dead connection reaches nobody
    // The next call connects again through the gate.
    mainApp->answers[api::isOnboardingCompleted] = [](const std::string&, xpc::XPCReply reply) {
        wire::IsOnboardingCompletedReply answer;
        answer.set_value(true);
        answerWith(reply, answer);
    };
    EXPECT_TRUE(await(interactor.isOnboardingCompleted()));
    // Checked only after a whole further call has gone through, which gives a second reply to the
    // first call time to show itself.
    EXPECT_EQ(replies.load(), 1);
    EXPECT_EQ(scope.log().count("The connection to the main application ended"), 1u);
    EXPECT_EQ(scope.log().count("Browser API proxy error"), 0u);
}

TEST_F(ClientFixture, PushesReachTheDelegateWhileThereIsOne) {
    startMainApp();
    // The test owns the delegate: the reset further down counts on the client not keeping it
    // alive.
    auto delegate = std::make_shared<RecordingDelegate>();
    client->setDelegate(delegate);
    mainApp->answers[api::notifyWindowOpened] = [](const std::string&, xpc::XPCReply reply) {
        answerWith(reply, wire::NotifyWindowOpenedReply());
    };
    // The client connects only when it first makes a call. Until then the list of connections is
    // empty, and at(0) below would throw.
    await(interactor.notifyWindowOpened());  // connects
    auto connection = mainApp->connections().at(0);
    auto popup = connection->remoteObjectProxy();
    wire::SetLogLevelMessage level;
    level.set_level(4);
    popup->send(extensionapi::safariPopupApi::setLogLevel, extensionapi::encodePayload(level));
    wire::SetThemeMessage theme;
    theme.set_theme(2);
    popup->send(extensionapi::safariPopupApi::setTheme, extensionapi::encodePayload(theme));
    wire::AppStateChangedMessage state;
    app::EBAAppState pushed;
    pushed.theme = 1;
    state.set_app_state(extensionapi::archiveAppState(pushed));
    popup->send(extensionapi::safariPopupApi::appStateChanged, extensionapi::encodePayload(state));
    delegate->waitFor(3);
    // The pushes share one connection and are expected in the order sent. The delegate gets the
    // plain numbers, while the log names them: level 4 as "error" and theme 2 as "dark".
    EXPECT_EQ(delegate->received(), (std::vector<std::string>{"level 4", "theme 2", "state 1"}));
    EXPECT_EQ(scope.log().count("setLogLevel: error"), 1u);
    EXPECT_EQ(scope.log().count("setTheme: dark"), 1u);

    // Without a delegate only the record remains.
    delegate.reset();
    popup->send(extensionapi::safariPopupApi::setLogLevel, extensionapi::encodePayload(level));
    // The second such line in all. It shows that the push still arrived and was handled although
    // nobody was there to be told.
    scope.log().waitFor("setLogLevel: error", 2);
}

TEST(ExtensionSafariApiClientErrorCodeTest, EqualityAndTexts) {
    using E = ExtensionSafariApiClientErrorCode;
    EXPECT_EQ(E::linkTimeout(), E::linkTimeout());
    EXPECT_NE(E::linkTimeout(), E::other());
    // An error with its own text still differs from the time-out. That text comes back unchanged
    // from what(), and only an empty other() falls back to the general sentence.
    EXPECT_NE(E::other("x"), E::linkTimeout());
    EXPECT_STREQ(E::linkTimeout().what(), "Can't connect to main app, timeout reached.");
    EXPECT_STREQ(E::other().what(), "Unknown error occurred.");
    EXPECT_STREQ(E::other("refused").what(), "refused");
}

TEST(ExtensionSafariApiClientTest, ItsQueueIsNamedForThePopupApi) {
    auto a = ExtensionSafariApiClientImpl::create();
    auto b = ExtensionSafariApiClientImpl::create();
    // rfind with position 0 can match only at the start, so this is a test for the prefix. The 36
    // characters after it differ from client to client, which keeps the labels apart.
    EXPECT_EQ(a->workQueueLabel().rfind("SafariPopupApi.queue.", 0), 0u);
    EXPECT_EQ(a->workQueueLabel().size(), std::string("SafariPopupApi.queue.").size() + 36);
    EXPECT_NE(a->workQueueLabel(), b->workQueueLabel());
}

}  // namespace
}  // namespace tessiva::extension
