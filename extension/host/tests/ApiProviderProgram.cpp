// The main application's side of the extension API for the process tests: the real
// provider, connection storage and pushes over the real service, with the settings in
// the test's data root and small in-memory stand-ins for the protection switch and
// the user rules. It holds the main program's instance lock and writes the shared log
// file as the main program does. Commands on standard
// input, one per line:
//   start | stop | loglevel <0-4> | hold
// It answers "ready" once the gate hands out its endpoint, "stopped" once it no
// longer does, "holding" to "hold", and "held" when the next rule to add has arrived
// and waits (it is never added).
#include <atomic>
#include <cstdio>
#include <future>
#include <iostream>
#include <mutex>
#include <string>

#include "app/core/events/EventBus.h"
#include "app/core/info/ProductInfo.h"
#include "app/core/urlschemes/InstanceStart.h"
#include "app/extensionapi/contract/ExtensionApiContract.h"
#include "app/extensionapi/push/XPCConnectionStorage.h"
#include "app/extensionapi/service/SafariApiProvider.h"
#include "app/pipeline/sitecheck/UrlFilteringChecker.h"
#include "app/storage/folders/FileStorage.h"
#include "app/storage/support/ProductIdentifiers.h"
#include "app/storage/settings/UserSettings.h"
#include "platform/paths/DataPaths.h"
#include "platform/runtime/ManualClock.h"
#include "shared/logger/LogLevelObservation.h"
#include "shared/logger/handlers/ProgramLogging.h"
#include "xpc/XPCGateProtocol.h"

namespace {

using namespace tessiva;

void say(const std::string& line) {
    static std::mutex mutex;
    std::lock_guard guard(mutex);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

class Protection final : public app::services::ProtectionService {
public:
    bool isProtectionEnabled() const override { return enabled_; }
    runtime::Task<void> startProtectionIfEnabled() override { co_return; }
    runtime::Task<void> setProtectionEnabled(bool isEnabled) override {
        enabled_ = isEnabled;
        co_return;
    }

private:
    std::atomic<bool> enabled_{true};
};

class UserRules final : public app::FlmApi::UserRules {
public:
    std::atomic<bool> holdNext{false};

    runtime::Task<std::vector<flm::FilterRule>> getUserRules() override {
        std::lock_guard guard(mutex_);
        co_return rules_;
    }
    runtime::Task<std::vector<std::string>> getUserRuleTexts() override {
        std::vector<std::string> texts;
        std::lock_guard guard(mutex_);
        for (const auto& rule : rules_) texts.push_back(rule.ruleText);
        co_return texts;
    }
    runtime::Task<std::string> getUserRulesAsString() override { co_return std::string(); }
    runtime::Task<bool> isUserRulesEnabled() override { co_return true; }
    runtime::Task<void> saveUserRules(std::vector<flm::FilterRule>) override { co_return; }
    runtime::Task<void> saveUserRules(std::string) override { co_return; }
    runtime::Task<bool> addUserRule(std::string rule) override {
        if (holdNext.exchange(false)) {
            say("held");
            co_await runtime::sleep(never_, std::chrono::seconds(1));  // a clock nobody advances
        }
        std::lock_guard guard(mutex_);
        rules_.push_back(flm::FilterRule{std::move(rule), true});
        co_return true;
    }
    runtime::Task<bool> removeUserRules(flm::UserRulesRemoveOption) override { co_return false; }
    runtime::Task<void> removeUserRules() override { co_return; }

private:
    std::mutex mutex_;
    std::vector<flm::FilterRule> rules_;
    runtime::ManualClock never_;
};

// Whether the gate hands out `endpoint` for the API now. Registrations travel without
// a reply, so the program asks until the gate's answer shows the change.
bool gateHandsOut(const std::optional<xpc::XPCEndpoint>& endpoint) {
    auto gate = xpc::XPCConnection::toService(extensionapi::gateServiceName(), xpc::XPCConnectionOptions::machService);
    gate->setRemoteObjectInterface(xpc::gateInterface());
    gate->resume();
    std::promise<bool> found;
    std::once_flag once;
    auto proxy = gate->remoteObjectProxyWithErrorHandler([&](const xpc::XPCError&) {
        std::call_once(once, [&] { found.set_value(false); });
    });
    xpc::requestEndpoint(*proxy, std::string(extensionapi::kSafariApiProtocolId),
                         [&](std::optional<xpc::XPCEndpoint> answer, uint64_t) {
                             std::call_once(once, [&] { found.set_value(answer && answer == endpoint); });
                         });
    const bool result = found.get_future().get();
    gate->invalidate();
    return result;
}

}  // namespace

int main() {
    auto instance = platform::SingleInstance::claim(platform::runtimeFolder(), app::kMainInstanceName);
    if (!instance) return 3;
    const auto logFolder = platform::groupContainer() / app::FileStorageOrigin::logs().path();
    platform::ensurePrivateDirectory(logFolder);
    installProgramLogHandlers(app::kMainBundleIdentifier, logFolder.string());
    auto settings = std::make_shared<app::UserSettings>();
    settings->setFirstRun(false);
    auto userRules = std::make_shared<UserRules>();
    app::extensionapi::MainAppApiDependencies dependencies;
    dependencies.filtersSupervisor = userRules;
    dependencies.protectionService = std::make_shared<Protection>();
    dependencies.urlFilteringChecker =
        std::make_shared<app::UrlFilteringCheckerImpl>(std::make_shared<app::AllowBlockListRuleBuilderImpl>());
    dependencies.userSettings = settings;
    dependencies.eventBus = std::make_shared<app::EventBusImpl>();
    dependencies.clock = runtime::Clock::system();
    auto service = std::make_shared<app::extensionapi::MainAppApiService>(std::move(dependencies));
    auto storage = std::make_shared<app::extensionapi::XPCConnectionStorageImpl>();
    auto provider = app::extensionapi::SafariApiProvider::create(storage, service);
    std::optional<xpc::XPCEndpoint> endpoint;

    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "start") {
            provider->start();
            endpoint = provider->endpoint();
            while (!gateHandsOut(endpoint)) {
            }
            say("ready");
        } else if (line == "stop") {
            provider->stop();
            while (gateHandsOut(endpoint)) {
            }
            say("stopped");
        } else if (line.rfind("loglevel ", 0) == 0) {
            setObservedLogLevel(static_cast<LogLevel>(std::stoi(line.substr(9))));
            say("pushed");
        } else if (line == "hold") {
            userRules->holdNext = true;
            say("holding");
        }
    }
    provider->stop();
    return 0;
}
