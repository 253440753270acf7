/*
 * Tests the gate, a registry through which programs publish an endpoint under a protocol id and
 * others look it up. Registrations and lookups travel over real connections to a listener whose
 * delegate is the gate, and log lines tell when a one-way registration has taken effect. The
 * liveness probe is tested against a missing gate, a working one and one that stays silent, the
 * last with a manual clock.
 */
#include <gtest/gtest.h>

#include <future>

#include "platform/runtime/ManualClock.h"
#include "xpc/PeerValidation.h"
#include "xpc/XPCGate.h"
#include "xpc/XPCGateProtocol.h"
#include "xpc/tests/support/XpcTestSupport.h"

namespace tessiva::xpc {
namespace {

const std::string kGate = "com.test.gate";

// Member order matters: the listener is built from the gate, so the gate has to be declared before
// it, and the scope comes first so that it is destroyed last.
struct GateFixture {
    test::XpcScope scope;
    std::shared_ptr<XPCGate> gate = XPCGate::create(std::string(kTeamRequirement));
    std::shared_ptr<XPCListener> listener = XPCListener::initWithName(kGate, gate);

    std::shared_ptr<XPCClient> client() {
        auto delegate = std::make_shared<test::ClientConfig>(
            [](XPCConnection& connection) { connection.setRemoteObjectInterface(gateInterface()); });
        // Keeps the delegate alive for as long as the fixture, whatever the client itself holds on
        // to.
        delegates.push_back(delegate);
        return XPCClient::clientWithServiceName(kGate, XPCConnectionOptions::machService, delegate);
    }
    std::pair<std::optional<XPCEndpoint>, uint64_t> lookup(XPCClient& client, const std::string& protoId) {
        std::promise<std::pair<std::optional<XPCEndpoint>, uint64_t>> answer;
        requestEndpoint(*client.remoteProxy(), protoId,
                        [&](std::optional<XPCEndpoint> endpoint, uint64_t code) { answer.set_value({endpoint, code}); });
        // Blocks until the answer arrives, which also keeps the local promise alive while the
        // callback can still fill it.
        return answer.get_future().get();
    }
    // Asks the gate object directly, with no connection in between. It relies on the callback
    // running before endpointForProtocol returns, as found is read straight afterwards.
    std::optional<XPCEndpoint> gateLookup(const std::string& protoId) {
        std::optional<XPCEndpoint> found;
        gate->endpointForProtocol(protoId, [&](std::optional<XPCEndpoint> endpoint, uint64_t) { found = endpoint; });
        return found;
    }
    std::vector<std::shared_ptr<test::ClientConfig>> delegates;
};

// Serve as plain values to register and compare; the tests never connect to these paths.
const XPCEndpoint kFirst{"/run/first.sock", 100};
const XPCEndpoint kSecond{"/run/second.sock", 200};

TEST(XpcGate, NewestRegistrationWinsAndTheEarlierReturnsWhenItsConnectionEnds) {
    GateFixture f;
    ASSERT_TRUE(f.listener->resume());
    auto first = f.client();
    sendSetEndpoint(*first->remoteProxy(), kFirst, "proto");
    // The two providers use separate connections, which have no order between them. Waiting for
    // this line makes sure that kFirst is the earlier registration.
    f.scope.log().waitFor("Set endpoint " + kFirst.description() + " for protocol proto");
    auto second = f.client();
    sendSetEndpoint(*second->remoteProxy(), kSecond, "proto");
    f.scope.log().waitFor("Set endpoint " + kSecond.description() + " for protocol proto");

    auto consumer = f.client();
    const auto [endpoint, code] = f.lookup(*consumer, "proto");
    EXPECT_EQ(endpoint, kSecond);
    EXPECT_EQ(code, kGateFound);

    second->disconnect();
    f.scope.log().waitFor("Connection was interrupted");
    // The gate may still hold the ended connection's entry when the log line appears, so the test
    // polls until the earlier registration is back.
    test::waitUntil([&] { return f.gateLookup("proto") == kFirst; });
    EXPECT_EQ(f.lookup(*consumer, "proto").first, kFirst);
    first->disconnect();
    consumer->disconnect();
}

TEST(XpcGate, ARepeatedIdOnOneConnectionReplacesAndNilRemoves) {
    GateFixture f;
    ASSERT_TRUE(f.listener->resume());
    auto provider = f.client();
    sendSetEndpoint(*provider->remoteProxy(), kFirst, "proto");
    sendSetEndpoint(*provider->remoteProxy(), kSecond, "proto");
    f.scope.log().waitFor("Set endpoint " + kSecond.description());
    EXPECT_EQ(f.lookup(*provider, "proto").first, kSecond);
    sendSetEndpoint(*provider->remoteProxy(), std::nullopt, "proto");
    // No wait is needed after the removal: it and the lookup travel on the same connection, so the
    // removal arrives first.
    EXPECT_EQ(f.lookup(*provider, "proto").second, kGateNotFound);
    provider->disconnect();
}

TEST(XpcGate, UnknownIdAnswersCodeTwoAndStillLogsTheLookup) {
    GateFixture f;
    ASSERT_TRUE(f.listener->resume());
    auto consumer = f.client();  // only looks up: its handler answers nil for every id
    const auto [endpoint, code] = f.lookup(*consumer, "nobody");
    EXPECT_FALSE(endpoint);
    EXPECT_EQ(code, kGateNotFound);
    EXPECT_EQ(f.scope.log().count("Found endpoint (null) for protocol nobody"), 1u);
    consumer->disconnect();
}

TEST(XpcGate, InvalidRegistrationsAreRefusedAndLogged) {
    GateFixture f;
    ASSERT_TRUE(f.listener->resume());
    auto provider = f.client();
    sendSetEndpoint(*provider->remoteProxy(), XPCEndpoint{"relative.sock", 5}, "proto");
    f.scope.log().waitFor("Invalid endpoint for protocol proto");
    EXPECT_EQ(f.lookup(*provider, "proto").second, kGateNotFound);
    provider->disconnect();
}

TEST(XpcGate, ProbeAnswersYesWithoutEndpointAndNoWhenGone) {
    GateFixture f;
    // The listener exists but has not been resumed, so there is nothing to connect to and the
    // probe fails.
    EXPECT_FALSE(XPCGate::pingGate(kGate, std::chrono::seconds(3)));
    f.scope.log().waitFor("Checking XPCGate connection invalidated");
    ASSERT_TRUE(f.listener->resume());
    // A lookup that finds no endpoint still proves that the gate answers, and that is enough for a
    // yes.
    EXPECT_TRUE(XPCGate::pingGate(kGate, std::chrono::seconds(3)));
    EXPECT_EQ(f.scope.log().count("Found endpoint (null) for protocol dummy_protocol"), 1u);
}

TEST(XpcGate, ProbeOfASilentGateEndsAtItsTimeout) {
    test::XpcScope scope;
    test::SilentGate silent;
    auto listener = XPCListener::initWithName(kGate, silent.delegate());
    ASSERT_TRUE(listener->resume());
    auto clock = std::make_shared<runtime::ManualClock>();
    // pingGate blocks until its timeout, so it needs a thread of its own while this one moves the
    // clock.
    auto probe = std::async(std::launch::async, [&] { return XPCGate::pingGate(kGate, std::chrono::seconds(3), clock); });
    silent.waitForLookup();
    // Advanced only once the lookup has reached the gate. 2999 ms must not end the probe; the 1 ms
    // that follows completes the 3 seconds and must.
    clock->advance(std::chrono::milliseconds(2999));
    EXPECT_EQ(scope.log().count("Timed out to checking XPCGate"), 0u);
    clock->advance(std::chrono::milliseconds(1));
    EXPECT_FALSE(probe.get());
    EXPECT_EQ(scope.log().count("Timed out to checking XPCGate"), 1u);
}

}  // namespace
}  // namespace tessiva::xpc
