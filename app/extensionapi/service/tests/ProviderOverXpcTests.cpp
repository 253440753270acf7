/*
 * Runs the extension API provider and its clients against each other over XPC and checks what each
 * side sees. In most tests the provider registers at the fixture's gate, Extension objects connect
 * through that gate, and calls then go one way while pushes come back the other. Pushes are
 * collected under a lock, so tests wait for a number of them instead of reading at once.
 * Registration and disconnection also take effect later than the call that causes them, so tests
 * wait on log lines or on the storage's connection count before going on.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>

#include "app/core/settings/AppSettingUpdateHandler.h"
#include "app/extensionapi/push/SafariPopupApiClient.h"
#include "app/extensionapi/service/SafariApiProvider.h"
#include "app/extensionapi/service/tests/RealServices.h"
#include "shared/logger/LogLevelObservation.h"
#include "xpc/PeerValidation.h"
#include "xpc/XPCGate.h"
#include "xpc/XPCGateClient.h"
#include "xpc/tests/support/XpcTestSupport.h"

namespace tessiva::app::extensionapi {
namespace {

namespace contract = tessiva::extensionapi;
namespace wire = tessiva::extensionapi::wire;

// The gate's listener, the provider and the clients must all use this one name to meet; the
// provider program gets it as its argument.
const std::string kGate = "com.test.extensionapi.gate";

// An extension process's side of one connection: it records the pushes it receives.
class ExtensionSide final : public xpc::XPCGateClientDelegate {
public:
    // The handlers capture a bare `this`, so this object has to outlive message delivery.
    // Extension holds it in `side` and disconnects before its members are released.
    void configureServiceConnection(xpc::XPCConnection& connection) override {
        auto table = std::make_shared<xpc::XPCSelectorTable>();
        table->onMessage(contract::safariPopupApi::setLogLevel, [this](const std::string& payload) {
            record("setLogLevel " + std::to_string(contract::decodePayload<wire::SetLogLevelMessage>(payload)->level()));
        });
        table->onMessage(contract::safariPopupApi::setTheme, [this](const std::string& payload) {
            record("setTheme " + std::to_string(contract::decodePayload<wire::SetThemeMessage>(payload)->theme()));
        });
        table->onMessage(contract::safariPopupApi::appStateChanged, [this](const std::string& payload) {
            // Decoding has two stages, the message and then the state archived inside it. If
            // either fails, a text is still recorded, so a waiting test sees a mismatch instead of
            // blocking for a push that never counts.
            const auto message = contract::decodePayload<wire::AppStateChangedMessage>(payload);
            const auto state = message ? contract::unarchiveAppState(message->app_state()) : std::nullopt;
            record(state ? "appStateChanged protection=" + std::to_string(state->isProtectionEnabled)
                         : "appStateChanged undecodable");
        });
        // The popup interface is exported here because the provider calls it; the main
        // application's interface is the remote one because the tests call that.
        connection.setExportedObject(table);
        connection.setExportedInterface(contract::safariPopupApiInterface());
        connection.setRemoteObjectInterface(contract::mainAppApiInterface());
    }

    // Blocks until `count` pushes have arrived, then gives them all.
    std::vector<std::string> waitForPushes(size_t count) {
        // The count covers all pushes since this object was made, not those since the last wait:
        // after waiting for 4, the next push is awaited with 5 and read from the back. There is no
        // timeout, so a count that is never reached blocks the test.
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return pushes_.size() >= count; });
        return pushes_;
    }

private:
    void record(std::string push) {
        std::lock_guard guard(mutex_);
        pushes_.push_back(std::move(push));
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> pushes_;
};

// One call and its reply payload, or the connection's error.
std::string call(xpc::XPCRemoteProxy& proxy, const char* selector, const std::string& payload) {
    // The promise accepts one value, so this relies on either the reply or the error handler
    // running, not both. Errors come back with the prefix "error ", which is how callers tell them
    // from a payload.
    std::promise<std::string> answer;
    auto reporting = proxy.withErrorHandler([&](const xpc::XPCError& error) { answer.set_value("error " + error.message); });
    reporting->call(selector, payload, [&](const std::string& reply) { answer.set_value(reply); });
    return answer.get_future().get();
}

struct Extension {
    // Has to stay above `client`, whose initializer passes `side` on; members are initialized in
    // declaration order.
    std::shared_ptr<ExtensionSide> side = std::make_shared<ExtensionSide>();
    std::shared_ptr<xpc::XPCGateClient> client;
    explicit Extension(std::shared_ptr<runtime::Clock> clock)
        : client(xpc::XPCGateClient::create(kGate, false, std::string(contract::kSafariApiProtocolId), side, clock)) {}
    ~Extension() { client->disconnect(); }
};

class ProviderOverXpc : public ::testing::Test {
protected:
    void SetUp() override {
        // The real gate is put in place before the listener resumes, so no connection can arrive
        // while there is nothing to forward it to. A failed assertion here makes gtest skip the
        // test body.
        gate->forward = xpc::XPCGate::create(std::string(xpc::kTeamRequirement));
        ASSERT_TRUE(gateListener->resume());
    }

    std::shared_ptr<SafariApiProvider> startedProvider() {
        auto provider = SafariApiProvider::create(storage, service, {kGate, real.clock, runtime::poolExecutor()});
        provider->start();
        // start() returns before the gate is known to hold the registration. Without this wait an
        // extension could ask for the endpoint too early and get no proxy.
        scope.log().waitFor("Set endpoint");
        return provider;
    }

    // Declared first, so it is built before the other members and destroyed after them. Likewise
    // `service` needs `real`, and `gateListener` needs `gate`, to be declared above them.
    xpc::test::XpcScope scope;
    testing::RealServices real;
    std::shared_ptr<MainAppApiService> service = std::make_shared<MainAppApiService>(real.dependencies());
    std::shared_ptr<XPCConnectionStorageImpl> storage = std::make_shared<XPCConnectionStorageImpl>();
    std::shared_ptr<xpc::test::RecordingDelegate> gate = std::make_shared<xpc::test::RecordingDelegate>();
    std::shared_ptr<xpc::XPCListener> gateListener = xpc::XPCListener::initWithName(kGate, gate);
};

TEST_F(ProviderOverXpc, AnswersCallsAndPushesToEveryConnectedExtension) {
    auto provider = startedProvider();
    Extension first(real.clock), second(real.clock);
    auto firstProxy = first.client->ensureRemoteProxy();
    auto secondProxy = second.client->ensureRemoteProxy();
    ASSERT_TRUE(firstProxy && secondProxy);

    // Changed straight in the settings and then read back through the connection, which shows that
    // the reply carries the current value.
    real.pipeline->locator().userSettingsManager()->setThemeOption(1);
    const auto state = contract::decodePayload<wire::AppStateReply>(
        call(*firstProxy, contract::mainAppApi::appState, contract::encodePayload(wire::AppStateArguments{})));
    ASSERT_TRUE(state && state->has_app_state());
    EXPECT_EQ(contract::unarchiveAppState(state->app_state())->theme, 1);

    // about:blank has no host, so the call is refused. The refusal travels as an error inside a
    // reply that decodes, unlike the undecodable arguments below, which end in the connection's
    // error handler.
    wire::SetFilteringStatusArguments noHost;
    noHost.set_url("about:blank");
    const auto refused = contract::decodePayload<wire::SetFilteringStatusReply>(
        call(*secondProxy, contract::mainAppApi::setFilteringStatus, contract::encodePayload(noHost)));
    ASSERT_TRUE(refused);
    EXPECT_EQ(contract::errorOf(*refused)->protocolError(),
              contract::ExtensionSafariApiProtocolError::cantSetFilteringStatus);
    EXPECT_EQ(call(*secondProxy, contract::mainAppApi::addRule, "\xff\xff"), "error Undecodable arguments of addRule:reply:");
    ASSERT_EQ(storage->count(), 2u);

    // A change of the log level reaches both; so does each push of the popup API client,
    // with the settings' debug-logging switch sending its level a second time.
    setObservedLogLevel(LogLevel::warning);
    auto client = std::make_shared<SafariPopupApiClient>(storage);
    client->setTheme(2);
    client->setLogLevel(9);  // not a level: not sent
    // Only the popup client is supplied, as the debug-logging and theme paths are the ones used in
    // these tests.
    AppSettingUpdateHandlerImpl settings(nullptr, {client, nullptr, nullptr});
    settings.handleDebugLoggingUpdates(false, true);
    // Traced in order: the warning level gives 3, the theme gives 2, level 9 leaves no entry, and
    // the debug switch gives level 1 twice. Comparing the whole list also checks the order; a
    // level 9 that got through would show up third.
    const std::vector<std::string> expected{"setLogLevel 3", "setTheme 2", "setLogLevel 1", "setLogLevel 1"};
    EXPECT_EQ(first.side->waitForPushes(4), expected);
    EXPECT_EQ(second.side->waitForPushes(4), expected);

    // An extension that goes away leaves the storage; the other still gets pushes.
    first.client->endpointDisconnect();
    // The provider notices the disconnect some time later, so the count is polled before the next
    // push is sent.
    xpc::test::waitUntil([&] { return storage->count() == 1; });
    client->setTheme(0);
    EXPECT_EQ(second.side->waitForPushes(5).back(), "setTheme 0");
}

// The toolbar shows the switch: a change is pushed at once, so the extension never
// answers a toolbar check with the state from before it.
TEST_F(ProviderOverXpc, AProtectionChangeIsPushedToEveryConnectedExtension) {
    auto provider = startedProvider();
    Extension extension(real.clock);
    ASSERT_TRUE(extension.client->ensureRemoteProxy());
    // No call is made here whose reply would show that the provider has taken the connection, so
    // wait until the storage counts it; a change made earlier could miss this extension.
    xpc::test::waitUntil([&] { return storage->count() == 1; });

    // The test flips whatever state it finds and flips it back. If protection starts on, the
    // expected pushes are protection=0 and then protection=1. Each change is run to its end before
    // the next begins, which fixes their order.
    const bool before = real.protection->isProtectionEnabled();
    runtime::blockOn(runtime::poolExecutor(), real.protection->setProtectionEnabled(!before));
    runtime::blockOn(runtime::poolExecutor(), real.protection->setProtectionEnabled(before));
    EXPECT_EQ(extension.side->waitForPushes(2),
              (std::vector<std::string>{"appStateChanged protection=" + std::to_string(!before),
                                        "appStateChanged protection=" + std::to_string(before)}));
}

TEST_F(ProviderOverXpc, StopInvalidatesEveryConnectionAndLeavesTheGateUntilStartedAgain) {
    auto provider = startedProvider();
    Extension first(real.clock), second(real.clock);
    std::vector<std::shared_ptr<xpc::XPCRemoteProxy>> proxies{first.client->ensureRemoteProxy(),
                                                              second.client->ensureRemoteProxy()};
    const auto onboarding = contract::encodePayload(wire::IsOnboardingCompletedArguments{});
    for (const auto& proxy : proxies) {
        ASSERT_TRUE(proxy);
        ASSERT_TRUE(contract::decodePayload<wire::IsOnboardingCompletedReply>(
            call(*proxy, contract::mainAppApi::isOnboardingCompleted, onboarding)));
    }

    provider->stop();
    provider->stop();  // a second stop does nothing
    EXPECT_FALSE(provider->isStarted());
    // Read without waiting: the storage must already be empty when stop() returns.
    EXPECT_EQ(storage->count(), 0u);
    for (const auto& proxy : proxies) {
        // rfind with position 0 is a "starts with" test, so any connection error passes and its
        // wording is left open.
        EXPECT_EQ(call(*proxy, contract::mainAppApi::isOnboardingCompleted, onboarding).rfind("error ", 0), 0u);
    }
    // The gate forgets the registration once the provider's connection to it has ended.
    scope.log().waitFor("Connection was");
    Extension late(real.clock);
    EXPECT_FALSE(late.client->ensureRemoteProxy());

    provider->start();
    // The log still holds the line from the first start, so a wait for a single occurrence would
    // be over at once; the second one belongs to this start.
    scope.log().waitFor("Set endpoint", 2);
    // The same client that got no proxy above asks again, so an earlier failure must not stick to
    // it.
    auto again = late.client->ensureRemoteProxy();
    ASSERT_TRUE(again);
    EXPECT_TRUE(contract::decodePayload<wire::IsOnboardingCompletedReply>(
        call(*again, contract::mainAppApi::isOnboardingCompleted, onboarding)));
}

TEST_F(ProviderOverXpc, ReleasingAStartedProviderStopsIt) {
    auto provider = startedProvider();
    Extension extension(real.clock);
    auto proxy = extension.client->ensureRemoteProxy();
    ASSERT_TRUE(proxy);
    const auto args = contract::encodePayload(wire::NotifyWindowOpenedArguments{});
    ASSERT_TRUE(contract::decodePayload<wire::NotifyWindowOpenedReply>(
        call(*proxy, contract::mainAppApi::notifyWindowOpened, args)));
    // Drops the test's only reference while the connection is in use, with no stop() beforehand.
    // The count of exactly one "Stopping" line also rules out a second shutdown.
    provider.reset();
    EXPECT_TRUE(scope.log().count("Stopping") == 1);
    EXPECT_EQ(storage->count(), 0u);
    EXPECT_EQ(call(*proxy, contract::mainAppApi::notifyWindowOpened, args).rfind("error ", 0), 0u);
}

}  // namespace
}  // namespace tessiva::app::extensionapi

namespace tessiva::app::extensionapi {
namespace {

// The provider program other tests run: registered, answering and pushing from its own process.
TEST_F(ProviderOverXpc, TheProviderProgramServesAnExtensionInAnotherProcess) {
    // The fixture supplies just the gate here; the provider lives in the child process, so
    // startedProvider() is not called. The program prints "ready" only after the gate hands out
    // its endpoint, so the extension can connect right away.
    xpc::test::Program program({TEST_PROVIDER, kGate});
    ASSERT_EQ(program.readLine(), "ready");
    Extension extension(real.clock);
    auto proxy = extension.client->ensureRemoteProxy();
    ASSERT_TRUE(proxy);
    wire::AddRuleArguments rule;
    rule.set_rule("example.com##.ad");
    rule.set_page_url("https://example.com/");
    const auto added = contract::decodePayload<wire::AddRuleReply>(
        call(*proxy, contract::mainAppApi::addRule, contract::encodePayload(rule)));
    ASSERT_TRUE(added);
    EXPECT_FALSE(contract::errorOf(*added));
    // The rule was stored in the child's own data root, so the child has to be asked for it;
    // `real` in this process does not see it.
    program.send("rules");
    EXPECT_EQ(program.readLine(), "rules example.com##.ad");

    program.send("debug 1");
    EXPECT_EQ(program.readLine(), "ok");
    program.send("theme 2");
    EXPECT_EQ(program.readLine(), "ok");
    EXPECT_EQ(extension.side->waitForPushes(3),
              (std::vector<std::string>{"setLogLevel 1", "setLogLevel 1", "setTheme 2"}));
    // The program returns 0 once its input has ended and it has stopped its provider.
    EXPECT_EQ(program.finish(), 0);
}

}  // namespace
}  // namespace tessiva::app::extensionapi
