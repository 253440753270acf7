/*
 * Answers the telemetry, experiment, update and support ports with empty results, a log line or an
 * exception. The methods returning a task are coroutines, and logOnce() keeps repeated requests
 * from filling the log.
 */
#include "app/main/InterimPorts.h"

#include <mutex>
#include <set>
#include <stdexcept>

#include "shared/logger/Logger.h"

namespace tessiva::app {

void logOnce(const std::string& text) {
    // Shared by callers on any thread under the mutex. Each distinct text stays in the set until
    // the program ends, so pass fixed texts, not ones with changing values.
    static std::mutex mutex;
    static std::set<std::string> said;
    std::lock_guard guard(mutex);
    if (said.insert(text).second) LogWarn(text);
}

runtime::Task<void> UnsentTelemetry::sendEvent(telemetry::Event) {
    logOnce("Telemetry: this build sends no page events");
    co_return;
}

runtime::Task<services::ABTestAssignments> NoABTests::allTests() {
    logOnce("A/B tests: this build runs no experiments");
    co_return services::ABTestAssignments{};
}

runtime::Task<services::ABTestAssignments> NoABTests::loadDevConfigOverrides() { co_return services::ABTestAssignments{}; }

namespace {

class PackageUpdatesController final : public UpdaterController {
public:
    void checkForUpdates(bool inBackground) override {
        LogInfo(std::string("Update check (") + (inBackground ? "background" : "user") +
                "): Tessiva is updated by the system's package manager");
    }
    void setAutomaticallyChecksForUpdates(bool) override {}
};

const char* kNoSupport = "support reports are not part of this build yet";

}  // namespace

PackageManagedUpdates::PackageManagedUpdates() : controller_(std::make_shared<PackageUpdatesController>()) {}

runtime::Task<std::string> UnavailableSupportReports::applicationState() {
    logOnce(std::string("Support: ") + kNoSupport);
    throw std::runtime_error(kNoSupport);
    // Never reached, but a co_return makes this function a coroutine: the exception then goes to
    // the task's promise instead of leaving the call itself.
    co_return std::string();
}

runtime::Task<void> UnavailableSupportReports::exportLogs(std::string, std::string) {
    throw std::runtime_error(kNoSupport);
    co_return;
}

runtime::Task<void> UnavailableSupportReports::sendFeedback(services::FeedbackMessage, std::string) {
    throw std::runtime_error(kNoSupport);
    co_return;
}

runtime::Task<std::optional<std::string>> UnavailableSupportReports::reportSiteURL(std::string) {
    logOnce(std::string("Support: ") + kNoSupport);
    // An empty optional tells the caller there is no address, without an exception to handle.
    co_return std::nullopt;
}

}  // namespace tessiva::app
