/*
 * Decides whether DNS blocks the iCloud relay hosts by resolving a control host first and the
 * relay hosts after it. A call moves onto the actor's strand and is answered from a fresh verdict,
 * or else waits on the running check, starting one if there is none. runCheck() stores the verdict
 * in the shared State and then wakes the waiters. An inconclusive check, for instance without
 * hosts or with an unresolved control host, gives false.
 */
#include "app/urlfilter/dnscheck/ICloudDomainBlockageChecker.h"

#include <algorithm>
#include <fstream>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "platform/bundle/Bundle.h"
#include "platform/runtime/WhenAll.h"
#include "shared/logger/Logger.h"

namespace tessiva::app {

using runtime::Task;

namespace {

constexpr auto kVerdictLifetime = std::chrono::seconds(3);

struct HostVerdict {
    std::string host;
    bool blocked;
};

// Both parameters are taken by value, so they live in the coroutine's frame across the co_await.
Task<HostVerdict> checkHost(std::shared_ptr<DomainResolving> resolver, std::string host) {
    const auto result = co_await resolver->resolve(host);
    LogDebug(fmt::format("iCloud domain DNS check: {} -> {}", host, result.description()));
    co_return HostVerdict{host, isBlockedResolution(result)};
}

}  // namespace

std::optional<ICloudDNSCheckHosts> ICloudDNSCheckHosts::load(const std::filesystem::path& file) {
    // Bad JSON, a missing key and a wrong type all throw, and end in the one handler below.
    try {
        std::ifstream in(file);
        if (!in) {
            LogError(fmt::format("iCloud domain DNS check hosts file is missing: {}", file.string()));
            return std::nullopt;
        }
        const auto json = nlohmann::json::parse(in);
        ICloudDNSCheckHosts hosts;
        hosts.controlHost = json.at("controlHost").get<std::string>();
        hosts.relayHosts = json.at("relayHosts").get<std::vector<std::string>>();
        // Thrown so that empty settings are logged and refused just like malformed ones.
        if (hosts.controlHost.empty() || hosts.relayHosts.empty()) throw std::invalid_argument("empty host list");
        return hosts;
    } catch (const std::exception& error) {
        LogError(fmt::format("iCloud domain DNS check hosts file {} is malformed: {}", file.string(), error.what()));
        return std::nullopt;
    }
}

std::optional<ICloudDNSCheckHosts> ICloudDNSCheckHosts::fromBundle() {
    return load(platform::Bundle::main().resourcePath() / "URLFilterDNSCheck.json");
}

std::shared_ptr<SystemDomainResolver> makeDNSCheckResolver(std::shared_ptr<runtime::Clock> clock,
                                                           const std::optional<ICloudDNSCheckHosts>& hosts,
                                                           SystemDomainResolver::Lookup lookup) {
    const size_t relays = hosts ? hosts->relayHosts.size() : 0;
    // At least the default of 4 and at most 64: 2 relays give 4 threads, 10 give 10 and 100 give
    // 64. The cap comes before the cast, so the size fits an int.
    const int threads = std::max(SystemDomainResolver::kDefaultThreads, static_cast<int>(std::min<size_t>(relays, 64)));
    return std::make_shared<SystemDomainResolver>(std::move(clock), threads, std::move(lookup));
}

ICloudDomainBlockageChecker::ICloudDomainBlockageChecker(std::shared_ptr<DomainResolving> resolver,
                                                         std::shared_ptr<runtime::Clock> clock,
                                                         std::optional<ICloudDNSCheckHosts> hosts)
    : state_(std::make_shared<State>()) {
    state_->resolver = std::move(resolver);
    state_->clock = std::move(clock);
    state_->hosts = std::move(hosts);
}

Task<bool> ICloudDomainBlockageChecker::isICloudDomainBlocked() {
    return isolated<bool>([this] { return isICloudDomainBlockedIsolated(); });
}

Task<bool> ICloudDomainBlockageChecker::isICloudDomainBlockedIsolated() {
    auto& state = *state_;
    // The comparison is strict, so a verdict is already stale at the very moment it expires.
    if (state.cachedVerdict && state.cachedVerdict->expiresAt > state.clock->now())
        co_return state.cachedVerdict->isBlocked;
    // Every caller waits on its own answer; the check itself is no caller's task, so
    // cancelling a caller ends only that caller's wait.
    runtime::AsyncStream<bool> answer;
    if (!state.inFlightCheck) {
        state.inFlightCheck = std::make_shared<InFlightCheck>();
        // Registered before the check is spawned, so even a check that ends at once finds this
        // waiter.
        state.inFlightCheck->waiters.push_back(answer);
        // The check gets the shared state and not this object. The handler can stay empty because
        // runCheck catches what performCheck throws.
        runtime::spawn(strand(), runCheck(state_), [](std::exception_ptr) {});
    } else {
        state.inFlightCheck->waiters.push_back(answer);
    }
    const auto verdict = co_await answer.next();
    // A wait that ends without an answer reads as not blocked.
    co_return verdict.value_or(false);
}

Task<void> ICloudDomainBlockageChecker::runCheck(std::shared_ptr<State> state) {
    bool verdict = false;
    try {
        verdict = co_await performCheck(state);
    } catch (...) {
        // Resolvers answer rather than throw; should one throw, the check is inconclusive
        // and the callers waiting on it still get their answer.
    }
    // Taking the check out leaves inFlightCheck null. No co_await stands between this and the
    // stored verdict, so a caller on the strand sees either the running check or the new verdict,
    // not a finished check that would leave it waiting.
    auto check = std::move(state->inFlightCheck);
    // The lifetime counts from the end of the check: one that finishes at 2 s serves callers until
    // just before 5 s. Inconclusive results are kept just as long.
    state->cachedVerdict = CachedVerdict{verdict, state->clock->now() + kVerdictLifetime};
    if (check)
        for (const auto& waiter : check->waiters) waiter.send(verdict);
}

Task<bool> ICloudDomainBlockageChecker::performCheck(std::shared_ptr<State> state) {
    if (!state->hosts) co_return false;
    // The reference stays valid across the awaits because this coroutine holds its own share of
    // the state.
    const auto& hosts = *state->hosts;
    const auto control = co_await state->resolver->resolve(hosts.controlHost);
    LogDebug(fmt::format("iCloud domain DNS check: control {} -> {}", hosts.controlHost, control.description()));
    // A relay host that is not found counts as blocked, so without this guard a broken resolver
    // could pass for a blocked relay.
    if (control.kind != DomainResolutionResult::Kind::addresses) {
        LogInfo("iCloud domain DNS check inconclusive: control host did not resolve");
        co_return false;
    }
    std::vector<Task<HostVerdict>> lookups;
    for (const auto& host : hosts.relayHosts) lookups.push_back(checkHost(state->resolver, host));
    const auto verdicts = co_await runtime::whenAll(std::move(lookups));
    std::vector<std::string> blocked;
    for (const auto& verdict : verdicts)
        if (verdict.blocked) blocked.push_back("\"" + verdict.host + "\"");
    // One blocked relay host is enough for a true verdict.
    if (blocked.empty()) co_return false;
    // Sorted so that the log line does not depend on the order in the settings file.
    std::sort(blocked.begin(), blocked.end());
    LogInfo(fmt::format("iCloud domain DNS check: blocked hosts [{}]", fmt::join(blocked, ", ")));
    co_return true;
}

}  // namespace tessiva::app
