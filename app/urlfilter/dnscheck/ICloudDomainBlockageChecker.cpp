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

Task<HostVerdict> checkHost(std::shared_ptr<DomainResolving> resolver, std::string host) {
    const auto result = co_await resolver->resolve(host);
    LogDebug(fmt::format("iCloud domain DNS check: {} -> {}", host, result.description()));
    co_return HostVerdict{host, isBlockedResolution(result)};
}

}  // namespace

std::optional<ICloudDNSCheckHosts> ICloudDNSCheckHosts::load(const std::filesystem::path& file) {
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

ICloudDomainBlockageChecker::ICloudDomainBlockageChecker(std::shared_ptr<DomainResolving> resolver,
                                                         std::shared_ptr<runtime::Clock> clock,
                                                         std::optional<ICloudDNSCheckHosts> hosts)
    : resolver_(std::move(resolver)), clock_(std::move(clock)), hosts_(std::move(hosts)) {}

Task<bool> ICloudDomainBlockageChecker::isICloudDomainBlocked() {
    return isolated<bool>([this] { return isICloudDomainBlockedIsolated(); });
}

Task<bool> ICloudDomainBlockageChecker::isICloudDomainBlockedIsolated() {
    if (cachedVerdict_ && cachedVerdict_->expiresAt > clock_->now()) co_return cachedVerdict_->isBlocked;
    if (inFlightCheck_) {
        runtime::AsyncStream<bool> answer;
        inFlightCheck_->waiters.push_back(answer);
        const auto verdict = co_await answer.next();
        co_return verdict.value_or(false);
    }
    auto check = std::make_shared<InFlightCheck>();
    inFlightCheck_ = check;
    bool verdict = false;
    try {
        verdict = co_await performCheck();
    } catch (...) {
        // Resolvers answer rather than throw; should one throw, the check is inconclusive
        // and the callers waiting on it still get their answer.
    }
    inFlightCheck_.reset();
    cachedVerdict_ = CachedVerdict{verdict, clock_->now() + kVerdictLifetime};
    for (const auto& waiter : check->waiters) waiter.send(verdict);
    co_return verdict;
}

Task<bool> ICloudDomainBlockageChecker::performCheck() {
    if (!hosts_) co_return false;
    const auto control = co_await resolver_->resolve(hosts_->controlHost);
    LogDebug(fmt::format("iCloud domain DNS check: control {} -> {}", hosts_->controlHost, control.description()));
    if (control.kind != DomainResolutionResult::Kind::addresses) {
        LogInfo("iCloud domain DNS check inconclusive: control host did not resolve");
        co_return false;
    }
    std::vector<Task<HostVerdict>> lookups;
    for (const auto& host : hosts_->relayHosts) lookups.push_back(checkHost(resolver_, host));
    const auto verdicts = co_await runtime::whenAll(std::move(lookups));
    std::vector<std::string> blocked;
    for (const auto& verdict : verdicts)
        if (verdict.blocked) blocked.push_back("\"" + verdict.host + "\"");
    if (blocked.empty()) co_return false;
    std::sort(blocked.begin(), blocked.end());
    LogInfo(fmt::format("iCloud domain DNS check: blocked hosts [{}]", fmt::join(blocked, ", ")));
    co_return true;
}

}  // namespace tessiva::app
