// Export and import over the real supervisor and the bundled filter-list manager: what
// was exported comes back, and a failing import leaves every store as it was.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/pipeline/supervisor/FiltersSupervisorImpl.h"
#include "app/pipeline/supervisor/tests/PipelineFakes.h"
#include "app/pipeline/update/FiltersUpdateService.h"
#include "app/settingsexchange/import/tests/ImportTestSupport.h"
#include "app/settingsexchange/service/ImportExportService.h"
#include "app/settingsexchange/tests/ExchangeFakes.h"
#include "flm/client/FLM.h"
#include "platform/runtime/ManualClock.h"
#include "shared/files/FileUtils.h"
#include "testsupport/TempDir.h"

namespace tessiva::app {
namespace {

namespace fs = std::filesystem;
using namespace exchange_fakes;
using namespace test_fakes;

class ImportStatuses final : public EventBus {
public:
    void post(AppEvent, std::optional<std::any> payload) override {
        statuses.push_back(std::any_cast<ImportStatusDTO>(*payload));
    }
    std::vector<ImportStatusDTO> statuses;
};

struct Snapshot {
    platform::PreferenceDictionary app;
    std::optional<platform::PreferenceValue> protection;
    std::vector<std::pair<std::string, std::vector<flm::FilterRule>>> custom;  // url, rules
    std::vector<flm::FilterRule> userRules;
    std::vector<int64_t> enabled;
    bool operator==(const Snapshot&) const = default;
};

class RoundTripTest : public ::testing::Test {
protected:
    RoundTripTest() {
        flm::FLM::Config cfg;
        cfg.dbDirPath = (group.path() / "filters").string();
        cfg.defaultDbDirPath = TESSIVA_FLM_SEED_DIR;
        cfg.metadataUrl = "http://127.0.0.1:9/filters.json";
        cfg.locale = "en";
        cfg.autoLiftUpDatabase = true;
        cfg.filtersCompilationPolicyConstants = {"brakvel_ext_safari"};
        cfg.appName = "Tessiva";
        cfg.version = "3.0";
        flm::FLM::Environment env;
        env.loadFramework = [] { return flm::FrameworkLibrary::load(TESSIVA_FLM_LIBRARY); };
        env.clock = clock;
        manager = std::make_shared<flm::FLM>(cfg, std::weak_ptr<flm::FLMDelegate>{}, env);
        FiltersSupervisorDependencies d;
        d.safariFiltersStorage = std::make_shared<FakeSafariFiltersStorage>(journal);
        d.safariFiltersUpdater = std::make_shared<FakeSafariUpdater>(journal);
        d.filtersUpdateService = std::make_shared<FiltersUpdateServiceImpl>(
            manager, std::make_shared<FiltersUpdateModeProviderImpl>(stores.settings));
        d.filtersManager = manager;
        d.userSettingsService = stores.service;
        d.eventBus = std::make_shared<RecordingEventBus>();
        d.mailFiltersUpdater = std::make_shared<MailFiltersUpdaterNoOp>();
        FiltersSupervisorEnvironment e;
        e.groupRoot = group.path();
        e.preferredLanguages = [] { return std::set<std::string>{"en"}; };
        e.developerNumber = [](DevConfigProperty) { return std::nullopt; };
        e.clock = clock;
        supervisor = FiltersSupervisorImpl::create(std::move(d), std::move(e));
        service = std::make_shared<ImportExportServiceImpl>(
            stores.service, supervisor, nullptr,
            std::make_shared<Legacy::Mapper>(std::make_shared<AllowBlockListRuleBuilderImpl>()), bus,
            ImportExportEnvironment{SettingsImportStores{stores.defaults, kMainBundleIdentifier, stores.group},
                                    [] { return FileManagerExt::createBuildFolder(); }});
    }

    Snapshot snapshot() {
        Snapshot s;
        s.app = stores.defaults->persistentDomain(kMainBundleIdentifier).value_or(platform::PreferenceDictionary{});
        // The supervisor's own start-up work records its update time whenever it ends.
        s.app.erase("lastFiltersUpdateTime");
        s.protection = stores.group->object("protectionEnabled");
        for (const auto& f : run(supervisor->getAllFilters())) {
            if (f.isCustom) s.custom.emplace_back(f.url, run(supervisor->getRules(f.filterId)));
            if (f.isEnabled && !f.isCustom) s.enabled.push_back(f.filterId);
        }
        std::sort(s.custom.begin(), s.custom.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        s.userRules = run(supervisor->getUserRules());
        return s;
    }

    void arrange(int variant) {
        stores.defaults->setPersistentDomain(
            {{"quitOption", int64_t(variant)}, {"autoFiltersUpdate", variant == 1}, {"firstRun", false}},
            kMainBundleIdentifier);
        stores.group->set("protectionEnabled", variant == 1);
        CustomFilterDTO custom;
        custom.downloadUrl = "https://custom.example/v" + std::to_string(variant) + ".txt";
        custom.isEnabled = true;
        custom.rules = {"||one" + std::to_string(variant) + ".example^", "||two.example^"};
        custom.customTitle = "Custom " + std::to_string(variant);
        ASSERT_GT(run(supervisor->installCustomFilter(custom)), 0);
        run(supervisor->saveUserRules(
            std::vector<flm::FilterRule>{{"||user" + std::to_string(variant) + ".example^", true}, {"@@||ok.example^", false}}));
        run(supervisor->setFilters({variant == 1 ? int64_t(3) : int64_t(4)}, true));
    }

    tessiva::testing::TempDir group{"roundtrip-flm"};
    tessiva::testing::TempDir out{"roundtrip-out"};
    Stores stores;
    std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
    std::shared_ptr<flm::FLM> manager;
    std::shared_ptr<FiltersSupervisorImpl> supervisor;
    std::shared_ptr<ImportStatuses> bus = std::make_shared<ImportStatuses>();
    std::shared_ptr<ImportExportServiceImpl> service;
};

TEST_F(RoundTripTest, WhatWasExportedComesBack) {
    arrange(1);
    const Snapshot exported = snapshot();
    const fs::path archive = out.path() / "backup.tessivasettings";
    run(service->exportSettings(archive.string()));
    // Another state in between: everything of it is replaced.
    run(supervisor->removeFilters());
    arrange(2);
    ASSERT_NE(snapshot(), exported);

    run(service->fetchSettingsForImport(archive.string()));
    ASSERT_EQ(bus->statuses.size(), 1u);
    EXPECT_TRUE(bus->statuses[0].success);
    const Snapshot imported = snapshot();
    EXPECT_EQ(imported.custom, exported.custom);
    EXPECT_EQ(imported.userRules, exported.userRules);
    EXPECT_EQ(imported.enabled, exported.enabled);
    EXPECT_EQ(imported.protection, exported.protection);
    EXPECT_EQ(imported.app.at("quitOption"), exported.app.at("quitOption"));
    EXPECT_EQ(imported.app.at("autoFiltersUpdate"), exported.app.at("autoFiltersUpdate"));
}

TEST_F(RoundTripTest, AFailingImportLeavesTheDatabaseAndPreferencesAsTheyWere) {
    arrange(1);
    const Snapshot before = snapshot();
    // A custom filter without rules is downloaded: from a closed port, so its install fails.
    const fs::path archive = out.path() / "bad.tessivasettings";
    writeZip(archive, {{"p.json", item("preferences", R"({"quitOption": 2})")},
                       {"f.json", item("blockingFilters", R"({"filterId": 3, "enabled": true, "rules": []})")},
                       {"c.json", item("blockingFilters", R"({"filterId": 1000, "custom": true, "enabled": true,
                           "trusted": false, "name": "Far", "subscriptionUrl": "http://127.0.0.1:9/f.txt",
                           "rules": []})")}});
    run(service->fetchSettingsForImport(archive.string()));
    ASSERT_EQ(bus->statuses.size(), 1u);
    EXPECT_FALSE(bus->statuses[0].success);
    const Snapshot after = snapshot();
    EXPECT_EQ(after.app, before.app);
    EXPECT_EQ(after.protection, before.protection);
    EXPECT_EQ(after.custom, before.custom);
    EXPECT_EQ(after.userRules, before.userRules);
    EXPECT_EQ(after.enabled, before.enabled);
}

}  // namespace
}  // namespace tessiva::app
