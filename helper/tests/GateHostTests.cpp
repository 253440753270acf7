// The login helper's gate with real programs around it: a provider and two consumers
// find each other through it and keep working when either side is restarted.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "helper/GateHost.h"
#include "xpc/XPCGate.h"
#include "xpc/tests/TestApi.h"
#include "xpc/tests/support/XpcTestSupport.h"

namespace tessiva::helper {
namespace {

using xpc::test::Program;

bool gateAnswers() { return xpc::XPCGate::pingGate(kGateServiceName, std::chrono::seconds(3)); }

std::unique_ptr<Program> startGate() {
    auto gate = std::make_unique<Program>(std::vector<std::string>{GATE_HOST});
    xpc::test::waitUntil(gateAnswers);
    return gate;
}

std::unique_ptr<Program> startProvider() {
    auto provider = std::make_unique<Program>(std::vector<std::string>{TEST_PEER, "provider", xpc::test::kTestProtocol});
    const auto ready = provider->readLine();
    EXPECT_TRUE(ready && ready->rfind("ready /", 0) == 0) << ready.value_or("(ended)");
    return provider;
}

std::unique_ptr<Program> startConsumer() {
    auto consumer = std::make_unique<Program>(std::vector<std::string>{TEST_PEER, "consumer", xpc::test::kTestProtocol});
    EXPECT_EQ(consumer->readLine(), "ready");
    return consumer;
}

std::string call(Program& consumer, const std::string& text) {
    consumer.send("call " + text);
    return consumer.readLine().value_or("(ended)");
}

// The first call after a peer went away may still meet the old connection; it fails
// at once and the client forgets that connection, so the call after it must work.
std::string callAfterRestart(Program& consumer, const std::string& text) {
    const auto first = call(consumer, text);
    return first.rfind("reply ", 0) == 0 ? first : call(consumer, text);
}

TEST(GateHost, ProviderAndTwoConsumersCallAndReceiveMessages) {
    xpc::test::XpcScope scope;
    auto gate = startGate();
    auto provider = startProvider();
    auto first = startConsumer();
    auto second = startConsumer();
    EXPECT_EQ(call(*first, "from first"), "reply echo from first");
    EXPECT_EQ(call(*second, "from second"), "reply echo from second");

    provider->send("broadcast theme dark");
    EXPECT_EQ(provider->readLine(), "sent 2");
    EXPECT_EQ(first->readLine(), "notified theme dark");
    EXPECT_EQ(second->readLine(), "notified theme dark");
    EXPECT_EQ(first->finish(), 0);
    EXPECT_EQ(second->finish(), 0);
    EXPECT_EQ(provider->finish(), 0);
    EXPECT_EQ(gate->terminate(), 0);
}

TEST(GateHost, ASecondCopyFindsTheNameTakenAndEnds) {
    xpc::test::XpcScope scope;
    auto gate = startGate();
    Program second({GATE_HOST});
    EXPECT_EQ(second.finish(), 0);
    EXPECT_TRUE(gateAnswers());
    EXPECT_EQ(gate->terminate(), 0);
    // The socket went with it; nothing answers on the name any more.
    EXPECT_FALSE(gateAnswers());
}

TEST(GateHost, TheNextCallWorksAfterTheProviderRestarts) {
    xpc::test::XpcScope scope;
    auto gate = startGate();
    auto provider = startProvider();
    auto consumer = startConsumer();
    EXPECT_EQ(call(*consumer, "before"), "reply echo before");

    provider->kill();
    provider = startProvider();
    EXPECT_EQ(callAfterRestart(*consumer, "after"), "reply echo after");
    provider->finish();
    consumer->finish();
}

TEST(GateHost, TheNextCallWorksAfterTheGateRestarts) {
    xpc::test::XpcScope scope;
    auto gate = startGate();
    auto provider = startProvider();
    auto consumer = startConsumer();
    EXPECT_EQ(call(*consumer, "before"), "reply echo before");

    gate->kill();
    gate = startGate();
    // The direct connection does not need the gate.
    EXPECT_EQ(call(*consumer, "direct"), "reply echo direct");
    // A new consumer finds the provider once it has registered with the new gate
    // (its reconnection timer runs on real time).
    auto late = startConsumer();
    xpc::test::waitUntil([&] { return call(*late, "late") == "reply echo late"; });
    late->finish();
    consumer->finish();
    provider->finish();
}

// A crash of the helper leaves one report with its component in the product's store.
TEST(GateHost, ACrashLeavesAReportInTheSharedStore) {
    xpc::test::XpcScope scope;
    Program gate({GATE_HOST}, {"ASAN_OPTIONS=handle_segv=0:allow_user_segv_handler=1:detect_leaks=0"});
    xpc::test::waitUntil(gateAnswers);
    ASSERT_EQ(::kill(gate.pid(), SIGSEGV), 0);
    gate.finish();
    std::vector<std::filesystem::path> reports;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(scope.root())) {
        if (entry.path().parent_path().filename() == "Reports" && entry.path().extension() == ".json") {
            reports.push_back(entry.path());
        }
    }
    ASSERT_EQ(reports.size(), 1u);
    std::ifstream in(reports[0]);
    const auto report = nlohmann::json::parse(in);
    EXPECT_EQ(report["tags"]["component"], kGateServiceName);
    EXPECT_EQ(report["exception"]["signal"], SIGSEGV);
    EXPECT_NE(reports[0].string().find("TmpStorage/CrashReports/crashstore/BK/Reports"), std::string::npos);
}

}  // namespace
}  // namespace tessiva::helper
