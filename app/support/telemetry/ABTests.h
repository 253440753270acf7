#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/core/devconfig/DeveloperConfig.h"
#include "platform/preferences/UserDefaults.h"

namespace tessiva::app::ABTests {

// The experiment slots; texts equal the case names.
enum class Experiment { placeholder, exp1, exp2, exp3 };
enum class TestOption { optA, optB, notInTest };
// The catalogue of experiments compiled into the product; each occupies one slot.
enum class ActiveExperiment { placeholder };

std::string text(Experiment value);
std::string text(TestOption value);
std::string text(ActiveExperiment value);
std::optional<Experiment> experimentFromText(const std::string& text);
std::optional<TestOption> optionFromText(const std::string& text);
std::optional<ActiveExperiment> activeExperimentFromText(const std::string& text);
Experiment slot(ActiveExperiment experiment);
// "ActiveExperiment(rawValue: <text>, slot: <slot>)"
std::string description(ActiveExperiment experiment);
// The experiment's text, "|" and its slot's name.
std::string key(ActiveExperiment experiment);

// The catalogue without the placeholder, in declaration order: empty today.
const std::vector<ActiveExperiment>& activeExperiments();

using Tests = std::map<ActiveExperiment, TestOption>;

// The option each experiment gave this installation, kept as JSON under "abTests";
// a developer may force options with the configuration's "ab_tests". Calls run one
// at a time; failures are logged and give an empty result or leave the bytes as they
// were.
class StorageImpl {
public:
    StorageImpl(std::shared_ptr<platform::UserDefaults> defaults, DeveloperConfig& config,
                std::vector<ActiveExperiment> catalogue = activeExperiments());

    Tests loadTests();
    void saveTests(const Tests& tests);
    Tests loadDevConfigOverrides();
    Tests allTests();
    void removeInactiveTests();
    std::vector<ActiveExperiment> pendingExperiments();
    // Keys are "<experiment>|<slot>"; entries of experiments not in the catalogue are ignored.
    void recordAssignments(const std::map<std::string, TestOption>& assignments);

private:
    Tests loadLocked();
    void saveLocked(const Tests& tests);

    std::shared_ptr<platform::UserDefaults> defaults_;
    DeveloperConfig& config_;
    std::vector<ActiveExperiment> catalogue_;
    std::mutex mutex_;
};

}  // namespace tessiva::app::ABTests
