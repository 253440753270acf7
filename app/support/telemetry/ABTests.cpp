/*
 * Turns experiments, slots and options into text and back, and keeps the option of each experiment
 * as one JSON object in the user defaults. Public methods that use the stored record take the
 * mutex and then call loadLocked and saveLocked, which need it held, so reading, changing and
 * writing is one step within a StorageImpl. An experiment of the catalogue without a valid record
 * is pending until recordAssignments stores an option for it. Options forced by the developer
 * configuration are merged in by allTests and are never stored by it.
 */
#include "app/support/telemetry/ABTests.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "shared/logger/Logger.h"

namespace tessiva::app::ABTests {
namespace {

// Indexed by the numeric value of the enum, so the order must be that of Experiment. A new slot
// needs the enum, this table and the loop bound in experimentFromText changed together. The same
// holds for kOptionTexts and its bound of 3.
const char* const kExperimentTexts[] = {"__placeholder__", "exp1", "exp2", "exp3"};
const char* const kOptionTexts[] = {"optA", "optB", "notInTest"};
constexpr const char* kKey = "abTests";

}  // namespace

std::string text(Experiment value) { return kExperimentTexts[static_cast<int>(value)]; }
std::string text(TestOption value) { return kOptionTexts[static_cast<int>(value)]; }
// Ignores its argument, as the enum has a single case. The text must stay the same as in
// activeExperimentFromText, or saved records no longer load.
std::string text(ActiveExperiment) { return "__placeholder__"; }

std::optional<Experiment> experimentFromText(const std::string& value) {
    for (int i = 0; i < 4; ++i) {
        if (value == kExperimentTexts[i]) return static_cast<Experiment>(i);
    }
    return std::nullopt;
}

std::optional<TestOption> optionFromText(const std::string& value) {
    for (int i = 0; i < 3; ++i) {
        if (value == kOptionTexts[i]) return static_cast<TestOption>(i);
    }
    return std::nullopt;
}

std::optional<ActiveExperiment> activeExperimentFromText(const std::string& value) {
    if (value == "__placeholder__") return ActiveExperiment::placeholder;
    return std::nullopt;
}

Experiment slot(ActiveExperiment) { return Experiment::placeholder; }

std::string description(ActiveExperiment experiment) {
    return "ActiveExperiment(rawValue: " + text(experiment) + ", slot: " + text(slot(experiment)) + ")";
}

// TelemetryServiceImpl builds the same form from the server's answer, and recordAssignments
// compares it as a whole, so both sides must keep the "|" and the slot names.
std::string key(ActiveExperiment experiment) { return text(experiment) + "|" + text(slot(experiment)); }

const std::vector<ActiveExperiment>& activeExperiments() {
    static const std::vector<ActiveExperiment> active;  // the placeholder is never active
    return active;
}

StorageImpl::StorageImpl(std::shared_ptr<platform::UserDefaults> defaults, DeveloperConfig& config,
                         std::vector<ActiveExperiment> catalogue)
    : defaults_(std::move(defaults)), config_(config), catalogue_(std::move(catalogue)) {}

// The caller must hold mutex_. Missing or empty data counts as no records.
Tests StorageImpl::loadLocked() {
    const auto bytes = defaults_->dataForKey(kKey);
    if (!bytes || bytes->empty()) return {};
    std::map<std::string, std::pair<TestOption, Experiment>> records;
    try {
        const auto json = nlohmann::json::parse(bytes->begin(), bytes->end());
        // An array would also give items(), with its indexes as names, so anything but an object
        // is refused first.
        if (!json.is_object()) throw std::runtime_error("not a JSON object");
        for (const auto& [member, record] : json.items()) {
            const auto option = optionFromText(record.at("option").get<std::string>());
            const auto stored = experimentFromText(record.at("slot").get<std::string>());
            // One unreadable record throws and thereby drops the whole set. An unknown experiment
            // name is milder: the loop below skips just that entry.
            if (!option) throw std::runtime_error("unknown option " + record.at("option").get<std::string>());
            if (!stored) throw std::runtime_error("unknown slot " + record.at("slot").get<std::string>());
            records[member] = {*option, *stored};
        }
    } catch (const std::exception& error) {
        LogError(std::string("Failed to decode AB tests: ") + error.what());
        return {};
    }
    Tests result;
    for (const auto& [member, record] : records) {
        const auto experiment = activeExperimentFromText(member);
        if (!experiment) continue;
        // An option counts only for the slot it was given in. If a record was saved under exp1 and
        // the experiment now has exp2, it is dropped and pendingExperiments lists the experiment
        // again.
        if (record.second != slot(*experiment)) {
            LogDebug(fmt::format("Discarding AB test record for {}: slot mismatch (stored: {}, current: {})", member,
                                 text(record.second), text(slot(*experiment))));
            continue;
        }
        result[*experiment] = record.first;
    }
    return result;
}

// Replaces the whole stored object, so the argument must be the full set and not just the changes.
// The caller must hold mutex_.
void StorageImpl::saveLocked(const Tests& tests) {
    try {
        nlohmann::json json = nlohmann::json::object();
        for (const auto& [experiment, option] : tests) {
            json[text(experiment)] = {{"option", text(option)}, {"slot", text(slot(experiment))}};
        }
        // The text is complete before the defaults are touched, so an encoding error cannot leave
        // half a record.
        const std::string bytes = json.dump();
        defaults_->set(kKey, platform::PreferenceData(bytes.begin(), bytes.end()));
    } catch (const std::exception& error) {
        LogError(std::string("Failed to encode AB tests: ") + error.what());
    }
}

Tests StorageImpl::loadTests() {
    std::lock_guard lock(mutex_);
    return loadLocked();
}

void StorageImpl::saveTests(const Tests& tests) {
    std::lock_guard lock(mutex_);
    saveLocked(tests);
}

Tests StorageImpl::loadDevConfigOverrides() {
    const auto value = config_.value(DevConfigProperty::abTestOverrides);
    if (!value) return {};
    bool allTexts = value->is_object();
    if (allTexts) {
        // A single value that is not a string rejects all overrides, whereas an unknown name or
        // option further down loses only its own entry.
        for (const auto& [k, v] : value->items()) allTexts = allTexts && v.is_string();
    }
    if (!allTexts) {
        LogWarn("devConfig ab_tests has wrong type (expected [String: String])");
        return {};
    }
    Tests result;
    std::vector<std::string> taken;
    for (const auto& [member, v] : value->items()) {
        const std::string optionText = v.get<std::string>();
        const auto experiment = activeExperimentFromText(member);
        if (!experiment) {
            LogWarn("devConfig ab_tests contains unknown experiment: " + member);
            continue;
        }
        const auto option = optionFromText(optionText);
        if (!option) {
            LogWarn("devConfig ab_tests contains invalid option '" + optionText + "' for experiment " + member);
            continue;
        }
        result[*experiment] = *option;
        taken.push_back(member + " -> " + optionText);
    }
    if (!taken.empty()) LogInfo(fmt::format("[DevConfig] AB test overrides active: {}", fmt::join(taken, ", ")));
    return result;
}

Tests StorageImpl::allTests() {
    auto tests = loadTests();
    // The override wins: optA stored and optB forced gives optB. A forced experiment without a
    // stored record is added too.
    for (const auto& [experiment, option] : loadDevConfigOverrides()) tests[experiment] = option;
    return tests;
}

void StorageImpl::removeInactiveTests() {
    std::lock_guard lock(mutex_);
    Tests kept;
    for (const auto& [experiment, option] : loadLocked()) {
        // Judged by the catalogue given to the constructor, which may differ from
        // activeExperiments().
        if (std::find(catalogue_.begin(), catalogue_.end(), experiment) != catalogue_.end()) kept[experiment] = option;
    }
    saveLocked(kept);
}

std::vector<ActiveExperiment> StorageImpl::pendingExperiments() {
    std::lock_guard lock(mutex_);
    const auto stored = loadLocked();
    std::vector<ActiveExperiment> pending;
    for (const auto experiment : catalogue_) {
        // A stored notInTest counts as a decision, so such an experiment is not pending.
        if (!stored.count(experiment)) pending.push_back(experiment);
    }
    return pending;
}

void StorageImpl::recordAssignments(const std::map<std::string, TestOption>& assignments) {
    std::lock_guard lock(mutex_);
    auto tests = loadLocked();
    for (const auto& [assignmentKey, option] : assignments) {
        for (const auto experiment : catalogue_) {
            // The key contains the slot, so an assignment for the right experiment in another slot
            // changes nothing. Records not named in the assignments are kept.
            if (key(experiment) == assignmentKey) tests[experiment] = option;
        }
    }
    saveLocked(tests);
}

}  // namespace tessiva::app::ABTests
