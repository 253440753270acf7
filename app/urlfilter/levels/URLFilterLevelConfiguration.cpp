/*
 * Builds the table of filter settings for each protection level from three server URLs and then
 * lays developer overrides over it. The servers file is accepted whole or not at all, and without
 * it the table stays empty. URLFilterLevelConfigurations computes the built-in and the effective
 * table lazily, the second from a copy of the first.
 */
#include "app/urlfilter/levels/URLFilterLevelConfiguration.h"

#include <fstream>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "app/core/urlschemes/UrlComponents.h"
#include "app/urlfilter/levels/URLFilterLevelOverrides.h"
#include "platform/bundle/Bundle.h"
#include "shared/logger/Logger.h"

namespace tessiva::app {

namespace {

// An https URL of scheme and host only, as the system expects the PIR endpoints.
bool isHostURL(const std::string& text) {
    auto components = UrlComponents::parse(text);
    return components && components->scheme == "https" && components->host && !components->host->empty() &&
           components->path.empty() && !components->queryItems && text.find('#') == std::string::npos;
}

std::string bloomParams(const URLFilterServers& servers, URLFilterProtectionLevel level) {
    return fmt::format("{}/pir/bloom-{}.json", servers.filtersServer, name(level));
}

}  // namespace

std::optional<URLFilterServers> URLFilterServers::load(const std::filesystem::path& file) {
    nlohmann::json json;
    try {
        std::ifstream in(file);
        if (!in) {
            LogError(fmt::format("URLFilter servers file is missing: {}", file.string()));
            return std::nullopt;
        }
        json = nlohmann::json::parse(in);
    } catch (const std::exception& error) {
        LogError(fmt::format("URLFilter servers file {} is not JSON: {}", file.string(), error.what()));
        return std::nullopt;
    }
    URLFilterServers servers;
    // Pairs each member with its destination so that all three pass the same check.
    const std::pair<const char*, std::string*> members[] = {
        {"pirServer", &servers.pirServer},
        {"privacyPassIssuer", &servers.privacyPassIssuer},
        {"filtersServer", &servers.filtersServer},
    };
    for (const auto& [member, target] : members) {
        // The order matters: operator[] would throw on a value that is not an object, outside the
        // try block, and would insert a null for a missing member.
        if (!json.is_object() || !json.contains(member) || !json[member].is_string() ||
            !isHostURL(json[member].get<std::string>())) {
            LogError(fmt::format("URLFilter servers file {}: \"{}\" must be an https URL of a host", file.string(), member));
            return std::nullopt;
        }
        *target = json[member].get<std::string>();
    }
    return servers;
}

std::optional<URLFilterServers> URLFilterServers::fromBundle() {
    return load(platform::Bundle::main().resourcePath() / "URLFilterServers.json");
}

URLFilterLevelTable defaultURLFilterConfigurations(const URLFilterServers& servers) {
    URLFilterLevelTable table;
    for (auto level : kAllURLFilterProtectionLevels) {
        table[level] = URLFilterLevelConfiguration{servers.pirServer, servers.privacyPassIssuer, "",
                                                   bloomParams(servers, level)};
    }
    return table;
}

void applyDevConfigOverrides(URLFilterLevelTable& table, DeveloperConfig& config) {
    auto overrides = URLFilterLevelOverrides::loadDevConfigOverrides(config);
    if (!overrides) return;
    std::vector<std::string_view> active;
    for (auto level : kAllURLFilterProtectionLevels) {
        // Only levels where at least one value was supplied are listed; an empty override object
        // does not count.
        if (URLFilterLevelOverrides::merge(overrides->level(level), level, table)) active.push_back(name(level));
    }
    if (active.empty()) return;
    LogInfo(fmt::format("[DevConfig] URL filter overrides active for: {}", fmt::join(active, ", ")));
}

// The configuration is kept by reference and read at the first configurations() call, so it must
// still exist then.
URLFilterLevelConfigurations::URLFilterLevelConfigurations(std::optional<URLFilterServers> servers,
                                                           DeveloperConfig& config)
    : servers_(std::move(servers)), config_(config) {}

URLFilterLevelConfigurations& URLFilterLevelConfigurations::shared() {
    static URLFilterLevelConfigurations instance(URLFilterServers::fromBundle(), DeveloperConfig::shared());
    return instance;
}

const URLFilterLevelTable& URLFilterLevelConfigurations::defaultConfigurations() {
    // Runs once even when there are no servers: the table then stays empty and is not tried again.
    std::call_once(defaultsOnce_, [this] {
        if (servers_) defaults_ = defaultURLFilterConfigurations(*servers_);
    });
    return defaults_;
}

const URLFilterLevelTable& URLFilterLevelConfigurations::configurations() {
    std::call_once(effectiveOnce_, [this] {
        // A copy, so the overrides never reach defaults_. The nested call_once uses a different
        // flag and cannot deadlock with this one. If the built-in table is empty, merge() finds no
        // entry to change and the result is empty too.
        effective_ = defaultConfigurations();
        applyDevConfigOverrides(effective_, config_);
    });
    return effective_;
}

}  // namespace tessiva::app
