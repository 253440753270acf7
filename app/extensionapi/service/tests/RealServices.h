/*
 * Wires application services and a few recorders into the dependency set that the extension API
 * service takes. The constructor builds the pipeline, wraps its filters supervisor so that writes
 * can be refused, and builds the protection service; dependencies() then hands out shared pointers
 * to these same objects. A test can therefore set an answer or a failure before a call and read
 * what was recorded after it. Two event buses are in play: protection uses the locator's, while
 * the API service gets the recording one. That bus guards its record with a lock; the other
 * recorders here are plain vectors, to be read once the call has finished.
 */
#pragma once

// The extension API's operations over the application's real services in a temporary
// data root: the filter-list manager library with its seed database, the filters
// supervisor, settings, the protection switch, the per-site checker, the blockers'
// enabled states and the health check. What reaches outside the process (telemetry,
// the report link's backend, the preferences window, the blocker compile) is recorded.
#include <any>
#include <mutex>
#include <stdexcept>

#include "app/extensionapi/service/MainAppApiService.h"
#include "app/main/PipelineStartup.h"
#include "app/services/protection/ServiceSupervisor.h"
#include "app/services/testing/ProtectionFakes.h"
#include "app/storage/keychain/tests/MemoryItemStore.h"
#include "platform/runtime/ManualClock.h"
#include "testsupport/TempDir.h"

namespace tessiva::app::extensionapi::testing {

// Announcements of the user rules, with the rules they carried.
class AnnouncingBus final : public EventBus {
public:
    void post(AppEvent event, std::optional<std::any> payload = std::nullopt) override {
        // Other events, and a user-rule change without a payload, leave no record. A payload of
        // another type makes the any_cast below throw std::bad_any_cast.
        if (event != AppEvent::userFilterChange || !payload) return;
        std::lock_guard guard(mutex_);
        announced_.push_back(std::any_cast<std::vector<flm::FilterRule>>(*payload));
    }
    // Gives a copy made under the lock, so the caller can go through it while further posts
    // arrive.
    std::vector<std::vector<flm::FilterRule>> announced() {
        std::lock_guard guard(mutex_);
        return announced_;
    }

private:
    std::mutex mutex_;
    std::vector<std::vector<flm::FilterRule>> announced_;
};

class RecordingReportLinks final : public SiteReportLinks {
public:
    // Returned for every request; left unset, it stands for no link being available.
    std::optional<std::string> answer;
    std::vector<std::pair<std::optional<std::string>, std::string>> asked;

    runtime::Task<std::optional<std::string>> reportSiteURL(std::optional<std::string> pageUrl,
                                                            std::string source) override {
        asked.emplace_back(std::move(pageUrl), std::move(source));
        co_return answer;
    }
};

class RecordingTelemetry final : public services::TelemetrySender {
public:
    std::vector<telemetry::Event> sent;
    runtime::Task<void> sendEvent(telemetry::Event event) override {
        sent.push_back(std::move(event));
        co_return;
    }
};

class RecordingPreferences final : public services::ExtensionPreferences {
public:
    std::vector<std::string> shown;
    std::optional<std::string> failure;
    runtime::Task<void> showPreferences(std::string bundleIdentifier) override {
        // Recorded before the failure is thrown, so a failed attempt still appears in `shown`.
        shown.push_back(bundleIdentifier);
        if (failure) throw std::runtime_error(*failure);
        co_return;
    }
};

// The real user rules, with writes that can be made to fail.
class FallibleUserRules final : public FlmApi::UserRules {
public:
    // `real` must not be null, as the forwarding methods use it without a check.
    explicit FallibleUserRules(std::shared_ptr<FlmApi::UserRules> real) : real_(std::move(real)) {}
    // Affects only adding a rule and removing by option, which report failure by returning false.
    // The saves, the removal without arguments and the reads go through regardless.
    bool failWrites = false;

    runtime::Task<std::vector<flm::FilterRule>> getUserRules() override { return real_->getUserRules(); }
    runtime::Task<std::vector<std::string>> getUserRuleTexts() override { return real_->getUserRuleTexts(); }
    runtime::Task<std::string> getUserRulesAsString() override { return real_->getUserRulesAsString(); }
    runtime::Task<bool> isUserRulesEnabled() override { return real_->isUserRulesEnabled(); }
    runtime::Task<void> saveUserRules(std::vector<flm::FilterRule> rules) override {
        return real_->saveUserRules(std::move(rules));
    }
    runtime::Task<void> saveUserRules(std::string text) override { return real_->saveUserRules(std::move(text)); }
    runtime::Task<bool> addUserRule(std::string rule) override {
        // Returns before the real rules are touched, so a refused write leaves the stored rules as
        // they were.
        if (failWrites) co_return false;
        co_return co_await real_->addUserRule(std::move(rule));
    }
    runtime::Task<bool> removeUserRules(flm::UserRulesRemoveOption option) override {
        if (failWrites) co_return false;
        co_return co_await real_->removeUserRules(std::move(option));
    }
    runtime::Task<void> removeUserRules() override { return real_->removeUserRules(); }

private:
    std::shared_ptr<FlmApi::UserRules> real_;
};

struct RealServices {
    // The body can use `dir`, `clock` and `journal` because their default initializers have
    // already run. The pipeline has to come first here: the user rules and the protection service
    // are both built from its locator.
    RealServices() {
        PipelineStartup::Options options;
        options.groupFolder = dir.path() / "group";
        options.flmLibrary = TESSIVA_FLM_LIBRARY;
        // Nothing here updates filters; a closed loopback port keeps it local if anything tried.
        options.metadataUrl = "http://127.0.0.1:9/filters.json";
        // The two defaults stores get separate paths under the temporary folder, so a key written
        // to one does not turn up in the other.
        options.standardDefaults = std::make_shared<platform::UserDefaults>("com.brakvel.safari.Brakvel", dir / "standard");
        options.groupDefaults = std::make_shared<platform::UserDefaults>("group", dir / "groupDefaults");
        options.keychain = std::make_shared<test_support::MemoryItemStore>();
        // The same clock object goes into dependencies(), so the pipeline and the API service
        // share one time.
        options.clock = clock;
        pipeline = std::make_unique<PipelineStartup>(std::move(options));
        auto& locator = pipeline->locator();
        // Wraps the supervisor the pipeline itself uses, so rules written through the API end up
        // where storedRules() reads them.
        userRules = std::make_shared<FallibleUserRules>(locator.filtersSupervisor());
        // Takes the locator's supervisor directly rather than the wrapper, so `failWrites` has no
        // effect on the protection switch.
        protection = std::make_shared<services::ProtectionServiceImpl>(services::ProtectionServiceDependencies{
            std::make_shared<services::ServiceSupervisorImpl>(locator.filtersSupervisor()),
            std::make_shared<services::testing::RecordingBlockerManager>(journal),
            locator.environment().sharedSettings, std::make_shared<services::testing::RecordingStatusBar>(journal),
            std::make_shared<services::testing::RecordingURLFilterService>(journal), locator.eventBus(),
            runtime::poolExecutor(), runtime::poolExecutor()});
    }

    // Each call gives a new struct pointing at the same objects, so services built from separate
    // calls share rules, settings and recorders.
    MainAppApiDependencies dependencies() {
        auto& locator = pipeline->locator();
        MainAppApiDependencies deps;
        deps.supportService = reports;
        deps.filtersSupervisor = userRules;
        deps.protectionService = protection;
        deps.safariExtensionStatusManager = locator.safariExtensionStatusManager();
        deps.urlFilteringChecker = locator.urlFilteringChecker();
        deps.userSettings = locator.userSettingsManager();
        deps.telemetry = telemetry;
        deps.healthCheckAttentionProvider = locator.healthCheckAttentionProvider();
        deps.extensionPreferences = preferences;
        deps.eventBus = bus;
        deps.clock = clock;
        return deps;
    }

    // Reads the filter-list manager directly, past the wrapper, so it shows what was really stored
    // even while `failWrites` is set.
    std::vector<std::string> storedRules() {
        std::vector<std::string> texts;
        for (const auto& rule : pipeline->filterListManager()->getUserRules()) texts.push_back(rule.ruleText);
        return texts;
    }
    // Also bypasses the wrapper and the recording bus: a test can prepare rules without adding to
    // `announced()`.
    void addStoredRule(const std::string& rule) { pipeline->filterListManager()->addUserRule(rule, true); }

    // Declared first so that it is destroyed last, after the pipeline and the services whose files
    // lie in it.
    tessiva::testing::TempDir dir{"extension-api"};
    std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
    // One journal serves the blocker manager, status bar and URL filter fakes, so their entries
    // land in the same record.
    services::testing::Journal journal;
    std::unique_ptr<PipelineStartup> pipeline;
    std::shared_ptr<FallibleUserRules> userRules;
    std::shared_ptr<services::ProtectionServiceImpl> protection;
    std::shared_ptr<RecordingReportLinks> reports = std::make_shared<RecordingReportLinks>();
    std::shared_ptr<RecordingTelemetry> telemetry = std::make_shared<RecordingTelemetry>();
    std::shared_ptr<RecordingPreferences> preferences = std::make_shared<RecordingPreferences>();
    std::shared_ptr<AnnouncingBus> bus = std::make_shared<AnnouncingBus>();
};

}  // namespace tessiva::app::extensionapi::testing
