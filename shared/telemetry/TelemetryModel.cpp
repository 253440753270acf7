/*
 * Converts the telemetry values to JSON and reads the session-start answer. One table per
 * enumeration pairs values with their texts, and text() and fromText() search it in opposite
 * directions. Props collects settings, locales and experiment versions; its JSON goes into an
 * EventInfo beside the user agent and the pageview, event or tests, and EventInfo produces the
 * final object. Locale facts and the user agent are worked out once per process and shared from
 * then on.
 */
#include "shared/telemetry/TelemetryModel.h"

#include <fmt/format.h>

#include <array>
#include <stdexcept>

#include "shared/locales/Locales.h"
#include "shared/sysinfo/SystemInfo.h"

namespace tessiva::telemetry {
namespace {

// N must equal the number of rows. A larger N still compiles but leaves rows with a null text,
// which reverse() must not compare against.
template <class E, std::size_t N>
using Table = std::array<std::pair<E, const char*>, N>;

constexpr Table<Theme, 4> kTheme{{{Theme::light, "LIGHT"},
                                  {Theme::dark, "DARK"},
                                  {Theme::systemDark, "SYSTEM_DARK"},
                                  {Theme::systemLight, "SYSTEM_LIGHT"}}};
constexpr Table<WebsiteExclusions, 2> kWebsite{
    {{WebsiteExclusions::general, "GENERAL"}, {WebsiteExclusions::selective, "SELECTIVE"}}};
constexpr Table<AppExclusions, 2> kApp{{{AppExclusions::general, "GENERAL"}, {AppExclusions::selective, "SELECTIVE"}}};
constexpr Table<BinaryState, 2> kBinary{{{BinaryState::on, "ON"}, {BinaryState::off, "OFF"}}};
constexpr Table<RetentionCohort, 4> kCohort{{{RetentionCohort::day1, "DAY_1"},
                                             {RetentionCohort::week1, "WEEK_1"},
                                             {RetentionCohort::month1, "MONTH_1"},
                                             {RetentionCohort::longtime, "LONGTIME"}}};
constexpr Table<UpdateIntervalSource, 2> kInterval{
    {{UpdateIntervalSource::systemDefault, "SYSTEM_DEFAULT"}, {UpdateIntervalSource::custom, "CUSTOM"}}};
constexpr Table<OperatingMode, 2> kMode{{{OperatingMode::vpn, "VPN"}, {OperatingMode::integrated, "INTEGRATED"}}};
constexpr Table<AppType, 1> kAppType{{{AppType::tessivaMac, "MAC_TESSIVA"}}};
// These texts are keys on both ways: text() names the entries of "tests" with them, and parse()
// looks them up under "versions".
constexpr Table<Experiment, 3> kExperiment{{{Experiment::experiment1, "experiment_1"},
                                            {Experiment::experiment2, "experiment_2"},
                                            {Experiment::experiment3, "experiment_3"}}};
// An option text must not contain a hyphen, because ExperimentVersion::option() cuts the version
// name at its last one.
constexpr Table<ExperimentOption, 2> kOption{{{ExperimentOption::optA, "a_def"}, {ExperimentOption::optB, "b"}}};

// A value without a row gives an empty string and no error, so a new enumerator needs a row in its
// table.
template <class E, std::size_t N>
std::string lookup(const Table<E, N>& table, E value) {
    for (const auto& [e, t] : table)
        if (e == value) return t;
    return {};
}

// Compares whole texts with regard to case; an unknown text gives nothing, which lets callers tell
// it from a real value.
template <class E, std::size_t N>
std::optional<E> reverse(const Table<E, N>& table, const std::string& value) {
    for (const auto& [e, t] : table)
        if (value == t) return e;
    return std::nullopt;
}

// An absent value leaves its key out of the object instead of writing null. Strings go in
// unchanged, enumerations through their table text.
template <class T>
void putOptional(Json& object, const char* key, const std::optional<T>& value) {
    if (!value) return;
    if constexpr (std::is_same_v<T, std::string>) {
        object[key] = *value;
    } else {
        object[key] = text(*value);
    }
}

// For log text only: the quotes distinguish a present string "nil" from an absent value, and inner
// quotes are not escaped.
std::string quoted(const std::optional<std::string>& value) {
    return value ? fmt::format("\"{}\"", *value) : std::string("nil");
}

}  // namespace

std::string text(Theme v) { return lookup(kTheme, v); }
std::string text(WebsiteExclusions v) { return lookup(kWebsite, v); }
std::string text(AppExclusions v) { return lookup(kApp, v); }
std::string text(BinaryState v) { return lookup(kBinary, v); }
std::string text(RetentionCohort v) { return lookup(kCohort, v); }
std::string text(UpdateIntervalSource v) { return lookup(kInterval, v); }
std::string text(OperatingMode v) { return lookup(kMode, v); }
std::string text(AppType v) { return lookup(kAppType, v); }
std::string text(Experiment v) { return lookup(kExperiment, v); }
std::string text(ExperimentOption v) { return lookup(kOption, v); }

// Each specialisation has to use the same table as the text() overload of its type, so that a
// written text reads back as the same value.
template <> std::optional<Theme> fromText<Theme>(const std::string& t) { return reverse(kTheme, t); }
template <> std::optional<WebsiteExclusions> fromText<WebsiteExclusions>(const std::string& t) { return reverse(kWebsite, t); }
template <> std::optional<AppExclusions> fromText<AppExclusions>(const std::string& t) { return reverse(kApp, t); }
template <> std::optional<BinaryState> fromText<BinaryState>(const std::string& t) { return reverse(kBinary, t); }
template <> std::optional<RetentionCohort> fromText<RetentionCohort>(const std::string& t) { return reverse(kCohort, t); }
template <> std::optional<UpdateIntervalSource> fromText<UpdateIntervalSource>(const std::string& t) { return reverse(kInterval, t); }
template <> std::optional<OperatingMode> fromText<OperatingMode>(const std::string& t) { return reverse(kMode, t); }
template <> std::optional<AppType> fromText<AppType>(const std::string& t) { return reverse(kAppType, t); }
template <> std::optional<Experiment> fromText<Experiment>(const std::string& t) { return reverse(kExperiment, t); }
template <> std::optional<ExperimentOption> fromText<ExperimentOption>(const std::string& t) { return reverse(kOption, t); }

ExperimentVersion::ExperimentVersion(std::string name, std::string version)
    : experimentName(std::move(name)), versionName(std::move(version)) {}

// Joins name and option with a hyphen: "experiment_1" with optB becomes "experiment_1-b". option()
// undoes this.
ExperimentVersion ExperimentVersion::make(const std::string& experimentName, ExperimentOption option) {
    return {experimentName, experimentName + "-" + text(option)};
}

std::optional<ExperimentOption> ExperimentVersion::option() const {
    // Searching from the end lets the experiment name itself contain hyphens: "my-test-a_def"
    // still yields "a_def", hence optA. No hyphen or an unknown ending gives nothing.
    const auto hyphen = versionName.rfind('-');
    if (hyphen == std::string::npos) return std::nullopt;
    return fromText<ExperimentOption>(versionName.substr(hyphen + 1));
}

const LocaleFacts& LocaleFacts::process() {
    // Computed on first use and then fixed, so a language change while the process runs does not
    // show up. An empty language list falls back to "en-US" because front() needs at least one
    // element.
    static const LocaleFacts facts = [] {
        const auto& languages = Locales::systemPreferredLanguages();
        return LocaleFacts{Locales::navigatorLang(), languages.empty() ? std::string("en-US") : languages.front()};
    }();
    return facts;
}

// Copies the settings and both locales, and reduces the experiments map to three optional version
// names.
Props::Props(std::optional<WebsiteExclusions> websiteExclusions_, std::optional<AppExclusions> appExclusions_,
             std::optional<Theme> theme_, std::optional<BinaryState> killSwitch_, std::optional<BinaryState> stats_,
             std::optional<RetentionCohort> retentionCohort_, std::optional<UpdateIntervalSource> updateInterval_,
             std::optional<OperatingMode> operatingMode_, const std::map<Experiment, ExperimentVersion>& experiments,
             const LocaleFacts& locales)
    : websiteExclusions(websiteExclusions_),
      appExclusions(appExclusions_),
      appLocale(locales.appLocale),
      systemLocale(locales.systemLocale),
      theme(theme_),
      killSwitch(killSwitch_),
      stats(stats_),
      retentionCohort(retentionCohort_),
      updateInterval(updateInterval_),
      operatingMode(operatingMode_) {
    // Uses find instead of operator[] since the map is const and a missing experiment must stay
    // absent. What is kept is the version name, such as "experiment_1-b", not the experiment's own
    // name.
    auto version = [&](Experiment e) -> std::optional<std::string> {
        const auto it = experiments.find(e);
        if (it == experiments.end()) return std::nullopt;
        return it->second.versionName;
    };
    experiment1 = version(Experiment::experiment1);
    experiment2 = version(Experiment::experiment2);
    experiment3 = version(Experiment::experiment3);
}

// Both locales are written even if empty; the other keys appear only when their value is set. With
// no settings and no experiments the object has just "app_locale" and "system_locale".
Json Props::toJson() const {
    Json object = Json::object();
    putOptional(object, "website_exclusions", websiteExclusions);
    putOptional(object, "app_exclusions", appExclusions);
    object["app_locale"] = appLocale;
    object["system_locale"] = systemLocale;
    putOptional(object, "theme", theme);
    putOptional(object, "kill_switch", killSwitch);
    putOptional(object, "stats", stats);
    putOptional(object, "retention_cohort", retentionCohort);
    putOptional(object, "update_interval", updateInterval);
    putOptional(object, "operating_mode", operatingMode);
    putOptional(object, "experiment_1", experiment1);
    putOptional(object, "experiment_2", experiment2);
    putOptional(object, "experiment_3", experiment3);
    return object;
}

Json Pageview::toJson() const {
    Json object = Json::object();
    object["name"] = name;
    // Optional here, whereas a custom event writes its "ref_name" unconditionally.
    putOptional(object, "ref_name", refName);
    return object;
}

Json CustomEvent::toJson() const {
    Json object = Json::object();
    object["name"] = name;
    object["ref_name"] = refName;
    putOptional(object, "action", action);
    putOptional(object, "label", label);
    return object;
}

Json UserAgent::toJson() const {
    Json object = Json::object();
    // Without a device the whole "device" object is missing, while "os" is written in any case and
    // lacks at most its platform.
    if (device) {
        Json d = Json::object();
        d["brand"] = device->brand;
        putOptional(d, "model", device->model);
        object["device"] = std::move(d);
    }
    Json o = Json::object();
    o["name"] = os.name;
    putOptional(o, "platform", os.platform);
    o["version"] = os.version;
    object["os"] = std::move(o);
    return object;
}

const UserAgent& UserAgent::process() {
    // The receiving service knows the device and system by these fixed names.
    static const UserAgent agent = [] {
        std::optional<std::string> platform;
        // An unknown processor leaves the platform unset, so the key is omitted from the JSON
        // instead of carrying a made-up value.
        switch (SystemInfo::getCPUType()) {
            case CPUType::arm64: platform = "arm"; break;
            case CPUType::x86_64: platform = "x64"; break;
            case CPUType::unknown: break;
        }
        // The model is set in any case, because getHardwareModel() falls back to "unknown". Model
        // and version are read when the agent is first needed and not refreshed later.
        return UserAgent{Device{"Apple", SystemInfo::getHardwareModel()},
                         OS{"Mac", platform, SystemInfo::getOSVersion()}};
    }();
    return agent;
}

// Assembles the complete body. The props were already turned into JSON when the record was filled,
// so they are inserted as they are. Building the object does not check the strings; invalid UTF-8
// shows only when the result is serialised.
Json EventInfo::toJson() const {
    Json object = Json::object();
    object["synthetic_id"] = syntheticId;
    object["app_type"] = text(appType);
    object["version"] = version;
    object["user_agent"] = userAgent.toJson();
    if (pageview) object["pageview"] = pageview->toJson();
    if (event) object["event"] = event->toJson();
    object["props"] = props;
    // Set but empty differs from unset: the first writes an empty object, as a session start
    // without tests does, the second writes no key, as for ordinary events.
    if (tests) {
        Json t = Json::object();
        for (const auto& [key, value] : *tests) t[key] = value;
        object["tests"] = std::move(t);
    }
    return object;
}

// Produces readable text for the log, not JSON. Telemetry::encode calls it while handling a
// serialising error, so the props are dumped with the replace handler: bytes that are not valid
// UTF-8 become replacement characters, where the strict default would throw a second time out of
// the handler.
std::string EventInfo::dump() const {
    std::string testsText = "nil";
    if (tests) {
        testsText = "[";
        for (const auto& [key, value] : *tests) testsText += fmt::format("\"{}\": \"{}\", ", key, value);
        testsText += "]";
    }
    return fmt::format(
        "EventInfo(synthetic_id: \"{}\", app_type: {}, version: \"{}\", user_agent: (device: {}, os: (name: \"{}\", "
        "platform: {}, version: \"{}\")), pageview: {}, event: {}, props: {}, tests: {})",
        syntheticId, text(appType), version,
        userAgent.device ? fmt::format("(brand: \"{}\", model: {})", userAgent.device->brand,
                                       quoted(userAgent.device->model))
                         : std::string("nil"),
        userAgent.os.name, quoted(userAgent.os.platform), userAgent.os.version,
        pageview ? fmt::format("(name: \"{}\", ref_name: {})", pageview->name, quoted(pageview->refName))
                 : std::string("nil"),
        event ? fmt::format("(name: \"{}\", ref_name: \"{}\", action: {}, label: {})", event->name, event->refName,
                            quoted(event->action), quoted(event->label))
              : std::string("nil"),
        props.dump(-1, ' ', false, Json::error_handler_t::replace), testsText);
}

// Throws on malformed JSON, on a missing or mistyped "versions", and on an experiment entry of the
// wrong shape. One bad entry therefore fails the whole answer, and no partial result is returned.
StartSessionResponse StartSessionResponse::parse(const std::string& bytes) {
    const Json answer = Json::parse(bytes);
    if (!answer.is_object() || !answer.contains("versions")) throw std::runtime_error("keyNotFound: versions");
    const Json& versions = answer.at("versions");
    if (!versions.is_object()) throw std::runtime_error("typeMismatch: versions is not an object");
    StartSessionResponse response;
    // Walks the known experiments instead of the keys received, so an unknown key in the answer is
    // ignored, whatever its content.
    for (const auto& [experiment, key] : kExperiment) {
        const auto it = versions.find(key);
        // An experiment that is absent or null gets no entry in the map, so callers look it up
        // with find.
        if (it == versions.end() || it->is_null()) continue;
        if (!it->is_object()) throw std::runtime_error(fmt::format("typeMismatch: {} is not an object", key));
        // Both fields are required: at() throws if one is missing and get() if it is not a string.
        // An entry with the version name "experiment_1-b" is stored unchanged and is split only
        // when option() is called.
        response.versions[experiment] =
            ExperimentVersion(it->at("experiment_name").get<std::string>(), it->at("version_name").get<std::string>());
    }
    return response;
}

}  // namespace tessiva::telemetry
