/*
 * Tests both users of the gate: the provider, which registers its protocols and keeps trying to
 * reach the gate, and the consumer, which looks up an endpoint and connects to it directly.
 * Connections are real, but retry delays and lookup timeouts run on a manual clock, so the tests
 * can stop 1 ms short of a deadline and then cross it. Counts of log lines tell how many attempts
 * were made, and the clock's pending entries show whether another is due.
 */
#include <gtest/gtest.h>

#include <future>

#include "platform/runtime/ManualClock.h"
#include "xpc/PeerValidation.h"
#include "xpc/XPCGate.h"
#include "xpc/XPCGateClient.h"
#include "xpc/XPCGateProtocol.h"
#include "xpc/XPCProtocolProvider.h"
#include "xpc/tests/TestApi.h"
#include "xpc/tests/support/XpcTestSupport.h"

namespace tessiva::xpc {
namespace {

using namespace std::chrono_literals;

const std::string kProviderGate = "com.test.gate";

class EchoHandler final : public XPCHandlerProtocol {
public:
    void configureConnection(const std::shared_ptr<XPCConnection>& connection, const std::string&) override {
        test::exportEcho(*connection);
    }
};

class EchoConsumer final : public XPCGateClientDelegate {
public:
    void configureServiceConnection(XPCConnection& connection) override {
        connection.setRemoteObjectInterface(test::providerInterface());
    }
};

struct ProviderFixture {
    test::XpcScope scope;
    std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
    std::shared_ptr<test::RecordingDelegate> gate = [] {
        auto recording = std::make_shared<test::RecordingDelegate>();
        // Hands the work on to a real gate, while the recording delegate around it lets a test
        // wait for connections or cut them all.
        recording->forward = XPCGate::create(std::string(kTeamRequirement));
        return recording;
    }();
    std::shared_ptr<XPCListener> gateListener = XPCListener::initWithName(kProviderGate, gate);

    std::shared_ptr<XPCProtocolProvider> provider(const std::string& gateName = kProviderGate) {
        return XPCProtocolProvider::create(gateName, false, {{test::kTestProtocol, std::make_shared<EchoHandler>()}},
                                           clock);
    }
    std::string registered() { return "for protocol " + std::string(test::kTestProtocol); }
    // Works from the current manual time, so call it before advancing the clock to get the
    // deadline of a timer that was just set.
    runtime::Clock::TimePoint dueIn(runtime::Clock::Duration delay) { return clock->now() + delay; }
};

std::string echo(XPCRemoteProxy& proxy, const std::string& text) {
    std::promise<std::string> answer;
    // Errors fill the same promise as replies, so a failed call comes back as text beginning with
    // "error " and fails the comparison instead of hanging the test.
    auto reporting = proxy.withErrorHandler([&](const XPCError& error) { answer.set_value("error " + error.message); });
    reporting->call(test::kEcho, text, [&](const std::string& reply) { answer.set_value(reply); });
    return answer.get_future().get();
}

TEST(XpcProvider, AnInterruptionGivesOneReconnectionAfterOneSecond) {
    ProviderFixture f;
    ASSERT_TRUE(f.gateListener->resume());
    auto provider = f.provider();
    provider->connectToGate();
    f.scope.log().waitFor("Set endpoint");

    f.gate->invalidateAll();
    f.scope.log().waitFor("Reconnect scheduled");
    EXPECT_EQ(f.clock->pendingCount(), 1u);
    // An interrupted connection is retried after 1 second, whereas a gate that cannot be reached
    // is retried after 3.
    EXPECT_EQ(f.clock->nextDue(), f.dueIn(1s));
    f.clock->advance(999ms);
    // The one line stems from connectToGate itself; at 999 ms the retry must not have begun.
    EXPECT_EQ(f.scope.log().count("Reset Gate Connection"), 1u);
    f.clock->advance(1ms);
    // Waits for the second registration, which shows that the new connection has registered its
    // protocol again and not merely been opened.
    f.scope.log().waitFor("Set endpoint", 2);
    // The interrupted connection was forgotten without its invalidation handler.
    EXPECT_EQ(f.clock->pendingCount(), 0u);
    EXPECT_EQ(f.scope.log().count("Reconnect scheduled"), 1u);
    provider->disconnect();
}

TEST(XpcProvider, AMissingGateIsTriedAgainEveryThreeSeconds) {
    ProviderFixture f;
    auto provider = f.provider();
    provider->connectToGate();
    f.scope.log().waitFor("Reconnect scheduled");
    EXPECT_EQ(f.clock->nextDue(), f.dueIn(3s));

    // Resumed before the clock moves, so that the retry due at 3 seconds finds a gate.
    ASSERT_TRUE(f.gateListener->resume());
    f.clock->advance(3s);
    f.scope.log().waitFor("Set endpoint");
    // The first attempt and one retry.
    EXPECT_EQ(f.scope.log().count("Reset Gate Connection"), 2u);
    provider->disconnect();
}

TEST(XpcProvider, NoGateProxyIsTriedAgainAfterThreeSecondsUntilDisconnect) {
    ProviderFixture f;
    auto provider = f.provider(std::string(120, 'g'));  // no socket address is that long
    provider->connectToGate();
    // Checked without waiting: a missing proxy is noticed inside connectToGate, before it returns.
    EXPECT_EQ(f.scope.log().count("Gate proxy is nil"), 1u);
    EXPECT_EQ(f.clock->nextDue(), f.dueIn(3s));
    f.clock->advance(3s);
    // The second scheduling line shows that a failed retry sets up the next one, so the attempts
    // go on until disconnect.
    f.scope.log().waitFor("Reconnect scheduled", 2);

    provider->disconnect();
    // Disconnect has to cancel the pending retry. Moving on by 10 seconds, well past the 3 second
    // delay, then leaves the count at 2: the first attempt and one retry.
    EXPECT_EQ(f.clock->pendingCount(), 0u);
    f.clock->advance(10s);
    EXPECT_EQ(f.scope.log().count("Reset Gate Connection"), 2u);
}

TEST(XpcProvider, AProviderLetGoWhileARetryIsPendingEndsAndNeverRetries) {
    ProviderFixture f;
    auto provider = f.provider();
    provider->connectToGate();
    f.scope.log().waitFor("Reconnect scheduled");
    // A weak pointer lets the test see the provider's end without prolonging its life.
    std::weak_ptr<XPCProtocolProvider> weak = provider;

    provider.reset();
    // The failed connection's handler may hold it a moment longer.
    test::waitUntil([&] { return weak.expired(); });
    // A pending retry must neither keep the provider alive nor outlast it, so its timer is gone
    // once the provider is.
    EXPECT_EQ(f.clock->pendingCount(), 0u);
    f.clock->advance(10s);
    EXPECT_EQ(f.scope.log().count("Reset Gate Connection"), 1u);
}

TEST(XpcProvider, WithoutProtocolsItConnectsAndRegistersNothing) {
    ProviderFixture f;
    ASSERT_TRUE(f.gateListener->resume());
    auto provider = XPCProtocolProvider::create(kProviderGate, false, {}, f.clock);
    provider->connectToGate();
    // Shows that the connection did arrive at the gate; without this wait, the missing
    // registration could just mean that nothing had happened yet.
    f.gate->waitForConnections(1);
    EXPECT_EQ(f.scope.log().count("Set endpoint"), 0u);
    provider->disconnect();
}

TEST(XpcConsumer, FindsTheProviderAndLooksAgainAfterTheConnectionBreaks) {
    ProviderFixture f;
    ASSERT_TRUE(f.gateListener->resume());
    auto provider = f.provider();
    provider->connectToGate();
    // The consumer may only start after this line, since a lookup ahead of the registration would
    // find no provider.
    f.scope.log().waitFor("Set endpoint");

    auto delegate = std::make_shared<EchoConsumer>();
    auto consumer = XPCGateClient::create(kProviderGate, false, test::kTestProtocol, delegate, f.clock);
    auto proxy = consumer->ensureRemoteProxy();
    ASSERT_TRUE(proxy);
    EXPECT_EQ(echo(*proxy, "one"), "echo one");
    EXPECT_EQ(f.scope.log().count("Found endpoint"), 1u);
    EXPECT_EQ(echo(*consumer->ensureRemoteProxy(), "two"), "echo two");
    EXPECT_EQ(f.scope.log().count("Found endpoint"), 1u);  // the connection was reused

    // Without its direct connection the consumer asks the gate again: an endpoint
    // serves one connection only.
    consumer->endpointDisconnect();
    EXPECT_EQ(echo(*consumer->ensureRemoteProxy(), "three"), "echo three");
    // The second lookup belongs to the call after the disconnect; the first served both "one" and
    // "two".
    EXPECT_EQ(f.scope.log().count("Found endpoint"), 2u);
    consumer->disconnect();
    provider->disconnect();
}

TEST(XpcConsumer, NoProviderAnswersAtOnceWithCodeTwo) {
    ProviderFixture f;
    ASSERT_TRUE(f.gateListener->resume());
    auto consumer = XPCGateClient::create(kProviderGate, false, test::kTestProtocol, std::make_shared<EchoConsumer>(), f.clock);
    EXPECT_EQ(consumer->ensureRemoteProxy(), nullptr);  // the manual clock never moved
    // Code 2 is the gate's own answer that nobody has registered the protocol, so the lookup ends
    // without a timeout.
    EXPECT_EQ(f.scope.log().count("Failed to request endpoint: err = 2"), 1u);
    EXPECT_EQ(f.scope.log().count("Service connection is invalid"), 1u);
    EXPECT_EQ(f.scope.log().count("Failed to request endpoint: timeout"), 0u);
}

TEST(XpcConsumer, NoGateFailsAtOnceWithCodeOne) {
    ProviderFixture f;
    auto consumer = XPCGateClient::create(kProviderGate, false, test::kTestProtocol, std::make_shared<EchoConsumer>(), f.clock);
    // The gate's listener was never resumed, so the request itself fails and gives code 1, unlike
    // the code 2 of a gate that answers.
    EXPECT_EQ(consumer->connectToService(), nullptr);
    EXPECT_EQ(f.scope.log().count("Error while performing XPC request"), 1u);
    EXPECT_EQ(f.scope.log().count("Failed to request endpoint: err = 1"), 1u);
}

TEST(XpcConsumer, ASilentGateEndsTheLookupAfterThreeSecondsWithCodeOne) {
    test::XpcScope scope;
    auto clock = std::make_shared<runtime::ManualClock>();
    test::SilentGate silent;
    auto listener = XPCListener::initWithName(kProviderGate, silent.delegate());
    ASSERT_TRUE(listener->resume());
    auto consumer = XPCGateClient::create(kProviderGate, false, test::kTestProtocol, std::make_shared<EchoConsumer>(), clock);
    // The lookup blocks until it times out, so it runs on another thread while this one advances
    // the clock.
    auto lookup = std::async(std::launch::async, [&] { return consumer->connectToService(); });
    silent.waitForLookup();
    clock->advance(2999ms);
    // Both failure lines checked below begin with this text, so a count of 0 rules out either of
    // them at 2999 ms.
    EXPECT_EQ(scope.log().count("Failed to request endpoint"), 0u);
    clock->advance(1ms);
    EXPECT_EQ(lookup.get(), nullptr);
    // A timeout logs a line of its own and then ends with code 1, the same code as an unreachable
    // gate; the extra line is what tells the two apart.
    EXPECT_EQ(scope.log().count("Failed to request endpoint: timeout"), 1u);
    EXPECT_EQ(scope.log().count("Failed to request endpoint: err = 1"), 1u);
    consumer->disconnect();
}

}  // namespace
}  // namespace tessiva::xpc
