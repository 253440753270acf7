#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

namespace tessiva::telemetry {

using Json = nlohmann::ordered_json;

// Closed value sets written as their texts.
enum class Theme { light, dark, systemDark, systemLight };
enum class WebsiteExclusions { general, selective };
enum class AppExclusions { general, selective };
enum class BinaryState { on, off };
enum class RetentionCohort { day1, week1, month1, longtime };
enum class UpdateIntervalSource { systemDefault, custom };
enum class OperatingMode { vpn, integrated };
enum class AppType { tessivaMac };
enum class Experiment { experiment1, experiment2, experiment3 };
enum class ExperimentOption { optA, optB };

std::string text(Theme value);
std::string text(WebsiteExclusions value);
std::string text(AppExclusions value);
std::string text(BinaryState value);
std::string text(RetentionCohort value);
std::string text(UpdateIntervalSource value);
std::string text(OperatingMode value);
std::string text(AppType value);
std::string text(Experiment value);
std::string text(ExperimentOption value);

// Exact, case-sensitive reading of a text; nothing for any other text.
template <class E>
std::optional<E> fromText(const std::string& value);

struct ExperimentVersion {
    std::string experimentName;
    std::string versionName;

    ExperimentVersion() = default;
    ExperimentVersion(std::string experimentName, std::string versionName);
    // versionName = experimentName + "-" + the option's text.
    static ExperimentVersion make(const std::string& experimentName, ExperimentOption option);
    // The text after the last "-" of versionName, when it is an option's text.
    std::optional<ExperimentOption> option() const;
    bool operator==(const ExperimentVersion&) const = default;
};

// The app's and the system's language, worked out once per process.
struct LocaleFacts {
    std::string appLocale;
    std::string systemLocale;
    static const LocaleFacts& process();
};

// The properties record of every body.
struct Props {
    std::optional<WebsiteExclusions> websiteExclusions;
    std::optional<AppExclusions> appExclusions;
    std::string appLocale;
    std::string systemLocale;
    std::optional<Theme> theme;
    std::optional<BinaryState> killSwitch;
    std::optional<BinaryState> stats;
    std::optional<RetentionCohort> retentionCohort;
    std::optional<UpdateIntervalSource> updateInterval;
    std::optional<OperatingMode> operatingMode;
    std::optional<std::string> experiment1;
    std::optional<std::string> experiment2;
    std::optional<std::string> experiment3;

    Props(std::optional<WebsiteExclusions> websiteExclusions = {}, std::optional<AppExclusions> appExclusions = {},
          std::optional<Theme> theme = {}, std::optional<BinaryState> killSwitch = {},
          std::optional<BinaryState> stats = {}, std::optional<RetentionCohort> retentionCohort = {},
          std::optional<UpdateIntervalSource> updateInterval = {}, std::optional<OperatingMode> operatingMode = {},
          const std::map<Experiment, ExperimentVersion>& experiments = {},
          const LocaleFacts& locales = LocaleFacts::process());

    Json toJson() const;
};

struct Pageview {
    std::string name;
    std::optional<std::string> refName;
    Json toJson() const;
};

struct CustomEvent {
    std::string name;
    std::string refName;
    std::optional<std::string> action;
    std::optional<std::string> label;
    Json toJson() const;
};

using Event = std::variant<Pageview, CustomEvent>;

struct Device {
    std::string brand;
    std::optional<std::string> model;
};

struct OS {
    std::string name;
    std::optional<std::string> platform;
    std::string version;
};

struct UserAgent {
    std::optional<Device> device;
    OS os;
    Json toJson() const;
    // This machine's facts, worked out once per process.
    static const UserAgent& process();
};

// The body of every request.
struct EventInfo {
    std::string syntheticId;
    AppType appType = AppType::tessivaMac;
    std::string version;
    UserAgent userAgent;
    std::optional<Pageview> pageview;
    std::optional<CustomEvent> event;
    Json props;
    std::optional<std::map<std::string, std::string>> tests;

    Json toJson() const;
    // Every field with its value, for logs.
    std::string dump() const;
};

// The answer to a session start: the versions of up to three experiments.
struct StartSessionResponse {
    std::map<Experiment, ExperimentVersion> versions;
    // Throws std::runtime_error (nlohmann's errors included) on a malformed answer.
    static StartSessionResponse parse(const std::string& bytes);
};

}  // namespace tessiva::telemetry
