// Round trips between two connections of this process (through the kernel, with the
// peer check on admission), connecting with validation, and a gate lookup.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <vector>

#include "shared/logger/Logger.h"
#include "xpc/PeerValidation.h"
#include "xpc/XPCClient.h"
#include "xpc/XPCGate.h"
#include "xpc/XPCGateProtocol.h"
#include "xpc/XPCListener.h"

namespace {

using namespace tessiva::xpc;

// The library logs every admission and lookup at info; the figures are of the messaging.
const bool quietLog = [] {
    // Initialising this constant runs before main, and so before any benchmark starts.
    tessiva::Logger::shared().setLogLevel(tessiva::LogLevel::error);
    return true;
}();

// A fresh name for each run: a listener may outlive its run by an admission in flight.
std::string freshName(const std::string& kind) {
    static int runs = 0;
    // The process id keeps parallel processes apart and the counter keeps runs apart: in process
    // 4242 the first two echo names are bench.echo.4242.1 and bench.echo.4242.2.
    return "bench." + kind + "." + std::to_string(::getpid()) + "." + std::to_string(++runs);
}

auto echoInterface() {
    // Both ends use this one description: the server exports it and the client sets it as its
    // remote interface.
    static const auto interface = std::make_shared<const XPCInterface>(XPCInterface("Echo").call("echo:"));
    return interface;
}

class EchoServer final : public XPCListenerDelegateProtocol {
public:
    void configureConnection(const std::shared_ptr<XPCConnection>& connection, XPCListener&) override {
        // Each connection gets its own table. Object and interface must both be set, or the
        // listener turns the connection away.
        auto table = std::make_shared<XPCSelectorTable>();
        table->onCall("echo:", [](const std::string& payload, XPCReply reply) { reply(payload); });
        connection->setExportedObject(table);
        connection->setExportedInterface(echoInterface());
    }
};

class RemoteEcho final : public XPCClientDelegate {
public:
    void configureConnection(XPCConnection& connection, XPCClient&) override {
        connection.setRemoteObjectInterface(echoInterface());
    }
};

class GateInterface final : public XPCClientDelegate {
public:
    void configureConnection(XPCConnection& connection, XPCClient&) override {
        connection.setRemoteObjectInterface(gateInterface());
    }
};

// Sends one echo and blocks until it is settled. A failed call yields the error's message in place
// of the reply, so the wait ends in either case.
std::string roundTrip(XPCRemoteProxy& proxy, const std::string& payload) {
    std::promise<std::string> answer;
    // Both callbacks refer to the local promise, which stays in scope while this function waits
    // for its value.
    auto reporting = proxy.withErrorHandler([&](const XPCError& error) { answer.set_value(error.message); });
    reporting->call("echo:", payload, [&](const std::string& reply) { answer.set_value(reply); });
    return answer.get_future().get();
}

// Sorts the caller's samples in place and picks by index, without interpolation: with 1000
// samples, p50 is element 500 and p99 is element 990. An empty set leaves the counters out, as
// there is no element to pick.
void reportPercentiles(benchmark::State& state, std::vector<double>& micros) {
    if (micros.empty()) return;
    std::sort(micros.begin(), micros.end());
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

// A listening echo service under a fresh name; nothing (and the run marked) when it
// cannot listen.
std::shared_ptr<XPCListener> echoService(benchmark::State& state, std::string& name) {
    name = freshName("echo");
    auto listener = XPCListener::initWithName(name, std::make_shared<EchoServer>());
    if (listener->resume()) return listener;
    // Marks the benchmark as skipped; the caller sees the null pointer and returns before its
    // timing loop.
    state.SkipWithError("cannot listen");
    return nullptr;
}

void BM_RoundTrip(benchmark::State& state) {
    std::string service;
    auto listener = echoService(state, service);
    if (!listener) return;
    auto delegate = std::make_shared<RemoteEcho>();
    auto client = XPCClient::clientWithServiceName(service, XPCConnectionOptions::machService, delegate);
    auto proxy = client->remoteProxy();
    const std::string payload(static_cast<size_t>(state.range(0)), 'x');
    // Connecting and the peer check would otherwise fall into the first sample and distort p99.
    roundTrip(*proxy, payload);  // admission happens once, before timing
    std::vector<double> micros;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(roundTrip(*proxy, payload));
        // Each trip is timed separately because the library reports an average over iterations,
        // which cannot give percentiles.
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    reportPercentiles(state, micros);
    client->disconnect();
}
// Payloads of 16 bytes and 64 KiB (65536 bytes) set the fixed cost of a message against the cost
// of copying. Real time is used because the thread mostly sleeps while it waits, and CPU time
// would miss that.
BENCHMARK(BM_RoundTrip)->Arg(16)->Arg(64 * 1024)->UseRealTime();

// Creates and disconnects the client inside the loop, so each iteration pays for a new connection,
// its validation, one small echo and the teardown. The listener and the delegate are shared by all
// iterations.
void BM_ConnectWithValidation(benchmark::State& state) {
    std::string service;
    auto listener = echoService(state, service);
    if (!listener) return;
    auto delegate = std::make_shared<RemoteEcho>();
    for (auto _ : state) {
        // Both sides check each other's signature before the first reply.
        auto client = XPCClient::clientWithServiceName(service, XPCConnectionOptions::machService, delegate);
        // The reply is what shows that the connection was admitted; creating the client alone
        // would not prove it.
        benchmark::DoNotOptimize(roundTrip(*client->remoteProxy(), "hi"));
        client->disconnect();
    }
}
BENCHMARK(BM_ConnectWithValidation)->UseRealTime();

void BM_GateLookup(benchmark::State& state) {
    const auto kGate = freshName("gate");
    // The gate is itself the delegate of a named listener, so a lookup takes the same admission
    // path as any other service.
    auto listener = XPCListener::initWithName(kGate, XPCGate::create(std::string(kTeamRequirement)));
    if (!listener->resume()) {
        state.SkipWithError("cannot listen");
        return;
    }
    auto delegate = std::make_shared<GateInterface>();
    auto provider = XPCClient::clientWithServiceName(kGate, XPCConnectionOptions::machService, delegate);
    // The path serves only as data to store and return; the benchmark never connects to it.
    sendSetEndpoint(*provider->remoteProxy(), XPCEndpoint{"/run/bench.sock", ::getpid()}, "bench");
    // A second client, so that lookups travel over a different connection from the registration,
    // as between two programs.
    auto consumer = XPCClient::clientWithServiceName(kGate, XPCConnectionOptions::machService, delegate);
    auto proxy = consumer->remoteProxy();
    for (auto _ : state) {
        std::promise<uint64_t> answer;
        // Only the code is kept, to signal completion; waiting on it allows one lookup in flight
        // at a time, so the figure is latency and not throughput.
        requestEndpoint(*proxy, "bench", [&](std::optional<XPCEndpoint>, uint64_t code) { answer.set_value(code); });
        benchmark::DoNotOptimize(answer.get_future().get());
    }
    consumer->disconnect();
    provider->disconnect();
}
BENCHMARK(BM_GateLookup)->UseRealTime();

}  // namespace
