/*
 * Builds and sends telemetry: single events, and a session start that also asks for options for
 * undecided experiments. Both first check the allowTelemetry setting, let the client build a
 * request for the current base address, convert it and pass it to send, which turns network errors
 * and statuses outside 200 to 299 into an empty result. startSession then parses the answer and
 * records an option for each pending experiment. If it stops before that step nothing is recorded,
 * so the experiments are still pending at the next session.
 */
#include "app/support/telemetry/TelemetryService.h"

#include <sys/random.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <regex>

#include "shared/logger/Logger.h"

namespace tessiva::app {
namespace {

constexpr double kTimeout = 5;
// Fifteen characters, without a zero. The modulus in generateSyntheticId and the pattern in
// loadOrCreateSyntheticId both depend on this set.
constexpr const char* kAlphabet = "abcdef123456789";

NetworkRequest toNetworkRequest(const TelemetryRequest& request) {
    NetworkRequest out;
    out.request.url = request.url;
    out.request.method = request.method;
    out.request.headers = request.headers;
    out.request.body = request.body;
    // Seconds become milliseconds, so 5 gives 5000. Multiplying before the cast keeps fractions:
    // 0.5 gives 500 and not 0.
    out.request.timeout = std::chrono::milliseconds(static_cast<long long>(request.timeoutInterval * 1000));
    return out;
}

telemetry::Event libraryEvent(const TelemetryEvents::Event& event) {
    if (const auto* page = std::get_if<TelemetryEvents::Pageview>(&event)) {
        return telemetry::Pageview{page->name, page->refName};
    }
    // Anything that is not a page view must be a custom event, otherwise std::get throws. An
    // absent refName is passed on as an empty string.
    const auto& custom = std::get<TelemetryEvents::CustomEvent>(event);
    return telemetry::CustomEvent{custom.name, custom.refName.value_or(""), custom.action, custom.label};
}

std::optional<telemetry::Experiment> telemetrySlot(ABTests::Experiment slot) {
    switch (slot) {
        case ABTests::Experiment::exp1: return telemetry::Experiment::experiment1;
        case ABTests::Experiment::exp2: return telemetry::Experiment::experiment2;
        case ABTests::Experiment::exp3: return telemetry::Experiment::experiment3;
        // The placeholder has no counterpart, so an experiment in it is left out of the request.
        case ABTests::Experiment::placeholder: return std::nullopt;
    }
    return std::nullopt;
}

// The reverse of telemetrySlot. The names must equal the texts of ABTests::Experiment, since
// startSession builds keys from them that are compared with ABTests::key.
std::string slotName(telemetry::Experiment experiment) {
    switch (experiment) {
        case telemetry::Experiment::experiment1: return "exp1";
        case telemetry::Experiment::experiment2: return "exp2";
        case telemetry::Experiment::experiment3: return "exp3";
    }
    return "exp1";
}

}  // namespace

std::string generateSyntheticId() {
    unsigned char bytes[8];
    size_t filled = 0;
    // getrandom may return fewer bytes than asked for or be interrupted by a signal, so the loop
    // goes on from the first unfilled byte. Other errors throw, and no id is made.
    while (filled < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw std::system_error(errno, std::generic_category(), "no random bytes for a synthetic id");
        filled += static_cast<size_t>(n);
    }
    std::string id;
    // A byte of 200 gives 200 % 15 = 5 and so "f". As 256 is not a multiple of 15, "a" comes up
    // for 18 byte values and the others for 17 each.
    for (const unsigned char b : bytes) id += kAlphabet[b % 15];
    return id;
}

std::string loadOrCreateSyntheticId(platform::UserDefaults& defaults) {
    static const std::regex form("^[a-f1-9]{8}$");
    // Only the form that generateSyntheticId produces is accepted. A stored value of another
    // length, or with a zero or a capital, is replaced and the new id saved.
    if (auto stored = defaults.stringForKey("telemetryId"); stored && std::regex_match(*stored, form)) return *stored;
    std::string id = generateSyntheticId();
    defaults.set("telemetryId", id);
    return id;
}

TelemetryServiceImpl::TelemetryServiceImpl(Dependencies dependencies) : deps_(std::move(dependencies)) {
    // Only the clock and the dark mode query have defaults. The other dependencies are used
    // without a check, so the caller must set them.
    if (!deps_.clock) deps_.clock = runtime::Clock::system();
    if (!deps_.isDarkMode) deps_.isDarkMode = [] { return false; };
}

// Read from the settings on each call, so a change takes effect with the next event without a
// restart.
bool TelemetryServiceImpl::allowed() const { return deps_.defaults->boolForKey("allowTelemetry"); }

telemetry::Theme TelemetryServiceImpl::currentTheme() const {
    switch (deps_.defaults->integerForKey("themeOption")) {
        case 1: return telemetry::Theme::light;
        case 2: return telemetry::Theme::dark;
        // Any value other than 1 or 2 follows the system, which is asked only in this case.
        default: return deps_.isDarkMode() ? telemetry::Theme::systemDark : telemetry::Theme::systemLight;
    }
}

telemetry::RetentionCohort TelemetryServiceImpl::retentionCohort() const {
    const auto value = deps_.defaults->object("firstStartDate");
    const auto* date = value ? value->get<platform::PreferenceDate>() : nullptr;
    // A missing date, or a value of another type, counts as an old installation.
    if (!date) return telemetry::RetentionCohort::longtime;
    const double elapsed =
        std::chrono::duration<double>(deps_.clock->wallNow().time_since_epoch()).count() - date->unixSeconds;
    constexpr double day = 86400;
    // Tested from the longest span down, with strict limits: exactly 7 days is still week1, and 8
    // days is month1. A clock set back before the first start gives a negative span and so day1.
    if (elapsed > 30 * day) return telemetry::RetentionCohort::longtime;
    if (elapsed > 7 * day) return telemetry::RetentionCohort::month1;
    if (elapsed > day) return telemetry::RetentionCohort::week1;
    return telemetry::RetentionCohort::day1;
}

telemetry::Props TelemetryServiceImpl::makeProps() const {
    return telemetry::Props({}, {}, currentTheme(), {}, {}, retentionCohort());
}

std::optional<NetworkRequest> TelemetryServiceImpl::eventRequest(const TelemetryEvents::Event& event) const {
    const auto base = deps_.baseURL();
    if (!base) return std::nullopt;
    const auto request = deps_.client->eventRequest(*base + "/api/v1/event", libraryEvent(event), makeProps(), kTimeout);
    if (!request) return std::nullopt;
    return toNetworkRequest(*request);
}

std::optional<NetworkRequest> TelemetryServiceImpl::startSessionRequest(
    const std::map<telemetry::Experiment, std::string>& tests) const {
    const auto base = deps_.baseURL();
    if (!base) return std::nullopt;
    const auto request =
        deps_.client->startSessionEventRequest(*base + "/api/v1/session_start", makeProps(), tests, kTimeout);
    if (!request) return std::nullopt;
    return toNetworkRequest(*request);
}

// The event is taken by value, so it lives in the coroutine and not in the caller's scope while
// the request is under way.
runtime::Task<void> TelemetryServiceImpl::sendEvent(TelemetryEvents::Event event) {
    if (!allowed()) co_return;
    auto request = eventRequest(event);
    if (!request) {
        LogDebug("Can't create telemetry event request");
        co_return;
    }
    // The function name and line are passed along so that the log entries written by send point to
    // the caller.
    co_await send(std::move(*request), __func__, __LINE__);
}

runtime::Task<void> TelemetryServiceImpl::startSession() {
    if (!allowed()) co_return;
    deps_.abTests->removeInactiveTests();
    const auto pending = deps_.abTests->pendingExperiments();
    std::vector<std::string> names;
    for (const auto experiment : pending) names.push_back(ABTests::description(experiment));
    LogInfo(fmt::format("Start session with new active experiments: [{}]", fmt::join(names, ", ")));

    std::map<telemetry::Experiment, std::string> tests;
    for (const auto experiment : pending) {
        // A slot holds one name, so of two pending experiments in the same slot the later one is
        // sent. With nothing pending the map is empty and the session start is still sent.
        if (const auto slot = telemetrySlot(ABTests::slot(experiment))) tests[*slot] = ABTests::text(experiment);
    }
    auto request = startSessionRequest(tests);
    if (!request) {
        LogWarn("Can't create exp start session request");
        co_return;
    }
    const auto body = co_await send(std::move(*request), __func__, __LINE__);
    if (!body) {
        LogWarn("Can't send exp start session request");
        // Nothing is recorded here, unlike an answer that leaves an experiment out, which is
        // stored as notInTest further down.
        co_return;
    }
    std::map<telemetry::Experiment, telemetry::ExperimentVersion> versions;
    try {
        versions = deps_.client->parseStartSessionResponse(*body);
    } catch (const std::exception& error) {
        LogWarn(std::string("Failed to parse start session response: ") + error.what());
        co_return;
    }
    std::map<std::string, ABTests::TestOption> assigned;
    for (const auto& [slot, version] : versions) {
        // For a name "x" in experiment2 this gives "x|exp2". It must match the key of a pending
        // experiment, so answers about others are ignored.
        const std::string versionKey = version.experimentName + "|" + slotName(slot);
        for (const auto experiment : pending) {
            if (ABTests::key(experiment) != versionKey) continue;
            // An answer without an option adds nothing here, and the experiment then falls to
            // notInTest below. Any option other than optA is taken as optB.
            if (const auto option = version.option()) {
                assigned[versionKey] =
                    *option == telemetry::ExperimentOption::optA ? ABTests::TestOption::optA : ABTests::TestOption::optB;
            }
        }
    }
    // Must come after the loop above: try_emplace leaves the options found there and fills only
    // the gaps. Once stored, notInTest keeps the experiment from being asked about again.
    for (const auto experiment : pending) assigned.try_emplace(ABTests::key(experiment), ABTests::TestOption::notInTest);
    deps_.abTests->recordAssignments(assigned);
}

// Returns the body on success and nothing otherwise, so callers need no try block for network
// errors. The arguments are taken by value because the coroutine can be suspended while it waits
// for the network.
runtime::Task<std::optional<std::string>> TelemetryServiceImpl::send(NetworkRequest request, std::string function,
                                                                     int line) {
    NetworkResponse response;
    try {
        response = co_await deps_.network->data(std::move(request));
    } catch (const std::exception& error) {
        // Logged at debug level only. startSession adds its own warning when it gets no body,
        // while sendEvent ignores the result.
        Logger::shared().logText(LogLevel::debug, std::string("Error telemetry request: ") + error.what(), __FILE__,
                                 function + ":" + std::to_string(line));
        co_return std::nullopt;
    }
    if (response.statusCode >= 200 && response.statusCode <= 299) {
        Logger::shared().logText(LogLevel::debug, "Telemetry sent", __FILE__, function + ":" + std::to_string(line));
        co_return response.body;
    }
    Logger::shared().logText(LogLevel::debug,
                             "Error telemetry request: HTTP status code " + std::to_string(response.statusCode),
                             __FILE__, function + ":" + std::to_string(line));
    co_return std::nullopt;
}

}  // namespace tessiva::app
