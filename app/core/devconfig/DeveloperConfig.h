#pragma once

#include <sys/types.h>

#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tessiva::app {

// The keys of "devConfig.json" that the product reads.
enum class DevConfigProperty {
    filtersTimerCheckPeriod,
    filtersDiffUpdatePeriod,
    filtersFullUpdatePeriod,
    backendApiUrl,
    reportsApiUrl,
    telemetryApiUrl,
    filtersMetaUrl,
    filtersI18nUrl,
    abTestOverrides,
    urlFilterLevelOverrides,
    urlFilterOverrideUID,
};

std::string_view rawValue(DevConfigProperty property);

// An administrator's overrides of servers and timer periods. The file is honoured
// only when the superuser owns it and neither group nor others may write or execute
// it; it is read once, at the first lookup, and never written.
class DeveloperConfig {
public:
    // `path` absent: there is no file location. `requiredOwner` is the superuser in
    // programs; tests inject their own uid.
    explicit DeveloperConfig(std::optional<std::filesystem::path> path, uid_t requiredOwner = 0);

    // The process's configuration, at the system path chosen at build time.
    static DeveloperConfig& shared();

    std::optional<nlohmann::json> value(DevConfigProperty property);
    // Typed reads: a value of another JSON type counts as absent.
    std::optional<std::string> string(DevConfigProperty property);
    std::optional<double> number(DevConfigProperty property);
    std::optional<long long> integer(DevConfigProperty property);
    std::optional<nlohmann::json> object(DevConfigProperty property);

    const std::optional<std::filesystem::path>& path() const { return path_; }

private:
    void loadOnce();
    std::optional<std::string> readTrusted();  // nothing when refused (logged)

    std::optional<std::filesystem::path> path_;
    uid_t requiredOwner_;
    std::mutex mutex_;
    bool needsLoading_ = true;
    nlohmann::json cache_ = nlohmann::json::object();
};

}  // namespace tessiva::app
