// Export and import over the real supervisor and the bundled filter-list manager: what
// was exported comes back, and a failing import leaves every store as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "app/settingsexchange/import/tests/ImportTestSupport.h"
#include "app/settingsexchange/service/ImportExportService.h"
#include "app/settingsexchange/tests/ExchangeFakes.h"
#include "app/settingsexchange/tests/RealFilters.h"
#include "shared/files/FileUtils.h"
#include "testsupport/CapturingLogHandler.h"
#include "testsupport/GrowingFile.h"
#include "testsupport/TempDir.h"
#include "testsupport/ZipMaking.h"

namespace tessiva::app {
namespace {

namespace fs = std::filesystem;
using namespace exchange_fakes;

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
        service = serviceOver(stores, filters);
        // As if the user had picked every local list the test names.
        service->setCustomListSource([](const std::string& url) { return std::optional(url); });
    }

    std::shared_ptr<ImportExportServiceImpl> serviceOver(Stores& over, RealFilters& real) {
        return std::make_shared<ImportExportServiceImpl>(
            over.service, real.supervisor, nullptr,
            std::make_shared<Legacy::Mapper>(std::make_shared<AllowBlockListRuleBuilderImpl>()), bus,
            ImportExportEnvironment{SettingsImportStores{over.defaults, kMainBundleIdentifier, over.group,
                                                         real.group.path() / "filters"},
                                    [] { return FileManagerExt::createBuildFolder(); }});
    }

    fs::path databaseFolder() const { return filters.group.path() / "filters"; }
    // The preferences an import saves beside the database live only in its savepoint.
    bool preferencesLeftInTheDatabaseFolder() const {
        return fs::exists(savedImportPreferences::file(databaseFolder()));
    }

    Snapshot snapshot() { return snapshotOf(stores, *supervisor); }
    static Snapshot snapshotOf(Stores& of, FiltersSupervisorImpl& filtersOf) {
        Snapshot s;
        s.app = of.defaults->persistentDomain(kMainBundleIdentifier).value_or(platform::PreferenceDictionary{});
        // The supervisor's own start-up work records its update time whenever it ends.
        s.app.erase("lastFiltersUpdateTime");
        s.protection = of.group->object("protectionEnabled");
        for (const auto& f : run(filtersOf.getAllFilters())) {
            if (f.isCustom) s.custom.emplace_back(f.url, run(filtersOf.getRules(f.filterId)));
            if (f.isEnabled && !f.isCustom) s.enabled.push_back(f.filterId);
        }
        std::sort(s.custom.begin(), s.custom.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        s.userRules = run(filtersOf.getUserRules());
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

    tessiva::testing::TempDir out{"roundtrip-out"};
    Stores stores;
    RealFilters filters{stores};
    std::shared_ptr<flm::FLM> manager = filters.manager;
    std::shared_ptr<FiltersSupervisorImpl> supervisor = filters.supervisor;
    std::shared_ptr<ImportStatuses> bus = std::make_shared<ImportStatuses>();
    std::shared_ptr<ImportExportServiceImpl> service;
};

TEST_F(RoundTripTest, WhatWasExportedComesBack) {
    arrange(1);
    const Snapshot exported = snapshot();
    const fs::path archive = out.path() / "backup.tessivasettings";
    run(service->exportSettings(archive.string()));
    // Another state in between: everything of it is replaced.
    run(supervisor->removeFilters({}));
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
    EXPECT_FALSE(preferencesLeftInTheDatabaseFolder());
}

// The user's own export holding a local list, imported where the user picked no list:
// here and on a fresh installation everything comes back. Here the user's list of that
// file stays as it is; a fresh installation takes the list from the rules the archive
// carries, without its file address (its file is read only when the user picks it again).
TEST_F(RoundTripTest, AnExportWithALocalListComesBackWholeHereAndOnAFreshInstallation) {
    arrange(1);
    const fs::path list = out.path() / "my-list.txt";
    tessiva::testing::writeFile(list, "! Title: Mine\n||local-one.example^\n||local-two.example^\n");
    const auto local = run(supervisor->installCustomFilter("file://" + list.string(), false, "Mine", std::nullopt));
    ASSERT_GT(local, 0);
    run(supervisor->setFilters({local}, true));
    const Snapshot exported = snapshot();
    const fs::path archive = out.path() / "mine.tessivasettings";
    run(service->exportSettings(archive.string()));
    const auto noLocalListPicked = [](const std::string& url) -> std::optional<std::string> {
        if (url.starts_with("file:")) return std::nullopt;
        return url;
    };
    const auto withoutFileAddress = [&] {
        auto custom = exported.custom;
        for (auto& [url, rules] : custom)
            if (url.starts_with("file:")) url.clear();
        std::sort(custom.begin(), custom.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        return custom;
    }();

    Stores freshStores;
    // As the program's first start leaves its own preferences.
    freshStores.defaults->setPersistentDomain({{"firstRun", false}}, kMainBundleIdentifier);
    RealFilters fresh{freshStores};
    const auto freshService = serviceOver(freshStores, fresh);
    struct Installation {
        const char* name;
        ImportExportServiceImpl& service;
        Stores& stores;
        FiltersSupervisorImpl& supervisor;
        const char* localList;
        decltype(exported.custom) custom;
    };
    for (const Installation& into :
         {Installation{"here", *service, stores, *supervisor, "the list \"Mine\" installed from that address is kept",
                       exported.custom},
          Installation{"fresh", *freshService, freshStores, *fresh.supervisor,
                       "it is installed from the rules the archive carries, without that address", withoutFileAddress}}) {
        SCOPED_TRACE(into.name);
        into.service.setCustomListSource(noLocalListPicked);
        bus->statuses.clear();
        tessiva::testing::ScopedLogCapture log;
        run(into.service.fetchSettingsForImport(archive.string()));
        ASSERT_EQ(bus->statuses.size(), 1u);
        ASSERT_TRUE(bus->statuses[0].success) << ::testing::PrintToString(log.texts());
        EXPECT_TRUE(log.contains("names a custom filter list that may not be read: file://" + list.string() +
                                 " (a local list must be one the user picked); " + into.localList))
            << ::testing::PrintToString(log.texts());
        const Snapshot imported = snapshotOf(into.stores, into.supervisor);
        EXPECT_EQ(imported.custom, into.custom);
        if (into.custom == exported.custom) {
            // The user's list, spared by the clearing, keeps its switch and title too.
            const auto all = run(into.supervisor.getAllFilters());
            const auto mine = std::find_if(all.begin(), all.end(), [&](const auto& f) { return f.filterId == local; });
            ASSERT_NE(mine, all.end());
            EXPECT_TRUE(mine->isEnabled);
            EXPECT_EQ(mine->name, "Mine");
        }
        EXPECT_EQ(imported.userRules, exported.userRules);
        EXPECT_EQ(imported.enabled, exported.enabled);
        EXPECT_EQ(imported.protection, exported.protection);
        EXPECT_EQ(imported.app.at("quitOption"), exported.app.at("quitOption"));
    }
}

// A second user-rules entry written by another tool, in another case, or behind a local
// header that names another entry than the table: the import is refused whole, naming
// the entry, and the user's rules stay.
TEST_F(RoundTripTest, AnArchiveWithAHiddenSecondUserRulesEntryChangesNothing) {
    arrange(1);
    const Snapshot before = snapshot();
    using Spec = tessiva::testing::ZipEntrySpec;
    const Spec preferences{"preferences.json", item("preferences", R"({"quitOption": 2})")};
    const std::string mine = item("blockingFilters", R"({"filterId": -1, "enabled": true, "installed": true,
        "rules": [{"ruleText": "||mine.example^", "enabled": true}]})");
    const std::string theirs = item("blockingFilters", R"({"filterId": -1, "enabled": true, "installed": true,
        "rules": [{"ruleText": "||theirs.example^", "enabled": true}]})");
    struct Case {
        Spec second;
        std::vector<const char*> named;
    };
    // Of two entries in different folders either may be read first: the line names both.
    const Case cases[] = {
        {{"blockingFilters\\-1.json", theirs, Spec::Host::fat}, {"\"blockingFilters\\-1.json\" twice"}},
        {{"blockingFilters/-1.JSON", theirs}, {"\"blockingFilters/-1.JSON\" twice"}},
        {{"blockingFilters/-2.json", theirs}, {"local header of entry \"blockingFilters/-2.json\" disagrees"}},
        {{"other/-1.json", theirs}, {"is a second entry of filter -1, beside", "\"other/-1.json\""}},
        {{"C:\\Users\\-1.json", theirs, Spec::Host::fat}, {"is a second entry of filter -1, beside", "\"Users/-1.json\""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.second.name);
        const fs::path archive = out.path() / "twins.tessivasettings";
        tessiva::testing::makeZip(archive, {preferences, {"blockingFilters/-1.json", mine}, c.second});
        // Its local header claims to be the user rules while the table says -2.
        if (c.second.name == "blockingFilters/-2.json")
            tessiva::testing::patchFirst(archive, "blockingFilters/-2.json", "blockingFilters/-1.json");
        bus->statuses.clear();
        tessiva::testing::ScopedLogCapture log;
        run(service->fetchSettingsForImport(archive.string()));
        ASSERT_EQ(bus->statuses.size(), 1u);
        EXPECT_FALSE(bus->statuses[0].success);
        for (const auto* named : c.named) EXPECT_TRUE(log.contains(named)) << named;
        EXPECT_EQ(snapshot(), before);
    }
}

TEST_F(RoundTripTest, AFailingImportLeavesTheDatabaseAndPreferencesAsTheyWere) {
    arrange(1);
    const Snapshot before = snapshot();
    // A custom filter without rules is read from its address: a file that is not there,
    // so its install fails.
    const fs::path archive = out.path() / "bad.tessivasettings";
    writeZip(archive, {{"p.json", item("preferences", R"({"quitOption": 2})")},
                       {"f.json", item("blockingFilters", R"({"filterId": 3, "enabled": true, "rules": []})")},
                       {"c.json", item("blockingFilters", R"({"filterId": 1000, "custom": true, "enabled": true,
                           "trusted": false, "name": "Far", "subscriptionUrl": "file://)" +
                                                              (out.path() / "missing.txt").string() + R"(",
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
    EXPECT_FALSE(preferencesLeftInTheDatabaseFolder());
}

// A custom filter to be read from a local file that never ends, or is no file: the
// import fails at once with nothing changed, and no transaction stays open to hold
// the updates or the next import.
TEST_F(RoundTripTest, AnImportNamingALocalListThatNeverEndsFailsAtOnceAndChangesNothing) {
    arrange(1);
    const Snapshot before = snapshot();
    const fs::path pipe = out.path() / "pipe.txt";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const fs::path growing = out.path() / "growing.txt";
    struct Case {
        const char* name;
        fs::path file;
        const char* reason;
    };
    const Case cases[] = {{"named pipe", pipe, "is a named pipe"},
                          {"device", "/dev/zero", "is a device"},
                          {"growing file", growing, "is larger than"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<tessiva::testing::GrowingFile> writer;
        if (c.file == growing) writer = std::make_unique<tessiva::testing::GrowingFile>(growing, 64u << 20, 160u << 20);
        const fs::path archive = out.path() / "local.tessivasettings";
        fs::remove(archive);
        writeZip(archive, {{"p.json", item("preferences", R"({"quitOption": 2})")},
                           {"c.json", item("blockingFilters", R"({"filterId": 1000, "custom": true, "enabled": true,
                               "trusted": false, "name": "Local", "subscriptionUrl": "file://)" + c.file.string() + R"(",
                               "rules": []})")}});
        bus->statuses.clear();
        tessiva::testing::ScopedLogCapture log;
        run(service->fetchSettingsForImport(archive.string()));
        ASSERT_EQ(bus->statuses.size(), 1u);
        EXPECT_FALSE(bus->statuses[0].success);
        EXPECT_TRUE(log.contains(c.reason)) << "the reason is logged";
        EXPECT_TRUE(manager->waitForTransactionEnd(std::chrono::milliseconds(0))) << "no transaction stays open";
        EXPECT_EQ(snapshot(), before);
    }
    // Nothing holds the database: the next change is written at once.
    run(supervisor->saveUserRules(std::vector<flm::FilterRule>{{"||after.example^", true}}));
    EXPECT_EQ(run(supervisor->getUserRules()).size(), 1u);
}

}  // namespace
}  // namespace tessiva::app
