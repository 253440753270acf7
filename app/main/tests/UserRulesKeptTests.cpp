// Settings brought in from elsewhere (a settings archive, the older product's
// configuration) over the real filter-list manager library and its database: what the
// database cannot take whole is refused before anything changes, reported as a failure
// with its reason, and the user's rules and filters stay as they were.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>

#include <nlohmann/json.hpp>

#include "app/core/events/EventBus.h"
#include "app/core/info/ProductInfo.h"
#include "app/main/PipelineStartup.h"
#include "app/settingsexchange/legacy/LegacyMigrationService.h"
#include "app/settingsexchange/service/ImportExportService.h"
#include "app/storage/keychain/tests/MemoryItemStore.h"
#include "testsupport/CapturingLogHandler.h"
#include "testsupport/TempDir.h"

namespace tessiva::app {
namespace {

namespace fs = std::filesystem;

std::string jsonText(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (static_cast<unsigned char>(c) < 0x20) out += fmt::format("\\u{:04x}", static_cast<int>(c));
        else out += c;
    }
    return out + "\"";
}

// The lines "||<prefix>-<i>.test^" for i below `count`, joined by `separator`.
std::string ruleLines(const std::string& prefix, int count, const std::string& separator = "\n") {
    std::string text;
    for (int i = 0; i < count; ++i) text += (i ? separator : "") + "||" + prefix + "-" + std::to_string(i) + ".test^";
    return text;
}

class UserRulesKeptTest : public ::testing::Test {
protected:
    void SetUp() override {
        PipelineStartup::Options options;
        options.groupFolder = dir.path() / "group";
        options.flmLibrary = TESSIVA_FLM_LIBRARY;
        options.standardDefaults = standardDefaults;
        options.groupDefaults = std::make_shared<platform::UserDefaults>("group", dir / "groupDefaults");
        options.keychain = std::make_shared<test_support::MemoryItemStore>();
        pipeline = std::make_unique<PipelineStartup>(std::move(options));
        // The application's own domain exists once the program has run; an import keeps it.
        standardDefaults->set("quitOption", platform::PreferenceValue(int64_t{0}));
        manager = pipeline->filterListManager();
        std::vector<flm::FilterRule> rules;
        for (const auto& text : mine) rules.push_back(flm::FilterRule{text, true});
        ASSERT_TRUE(manager->saveUserRules(rules));
        manager->setFilters({2, 3, 4}, true);
        ASSERT_EQ(enabledFilterIds(), (std::vector<int64_t>{-1, 2, 3, 4}));
        importStates = NotificationCenter::defaultCenter().addObserver(
            std::string(rawValue(AppEvent::importStateChange)), [this](const Notification& n) {
                if (const auto status = eventPayload<ImportStatusDTO>(n)) reported.push_back(status->success);
            });
    }
    void TearDown() override { NotificationCenter::defaultCenter().removeObserver(importStates); }

    std::vector<int64_t> enabledFilterIds() const {
        std::vector<int64_t> ids;
        for (const auto& filter : manager->getEnabledFilters()) ids.push_back(filter.filterId);
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    std::vector<std::string> userRuleTexts() const {
        std::vector<std::string> texts;
        for (const auto& rule : manager->getUserRules()) texts.push_back(rule.ruleText);
        return texts;
    }

    // A settings archive of preferences and a user-rules entry with one rule object per text.
    fs::path userRulesArchive(const std::string& name, const std::vector<std::string>& texts) const {
        const fs::path folder = dir / (name + "-entries");
        fs::create_directories(folder);
        const std::string manifest =
            R"("manifest": {"version": "1", "appVersion": "3.0", "timestamp": 1, "settingsType": )";
        std::ofstream rules(folder / "rules.json");
        rules << "{" << manifest << R"("blockingFilters"}, "payload": {"filterId": -1, "enabled": true, "rules": [)";
        for (size_t i = 0; i < texts.size(); ++i) rules << (i ? "," : "") << R"({"ruleText": )" << jsonText(texts[i]) << "}";
        rules << "]}}";
        rules.close();
        std::ofstream(folder / "preferences.json") << "{" << manifest << R"("preferences"}, "payload": {"quitOption": 0}})";
        const fs::path archive = dir / (name + ".tessivasettings");
        EXPECT_EQ(std::system(("cd '" + folder.string() + "' && zip -q '" + archive.string() +
                               "' rules.json preferences.json").c_str()),
                  0);
        return archive;
    }
    void import(const fs::path& archive) {
        runtime::blockOn(runtime::poolExecutor(),
                         pipeline->locator().importExportService()->fetchSettingsForImport(archive.string()));
    }

    // The migration over the real pipeline, reading the older product's files in "legacy-home".
    Legacy::MigrationServiceImpl::Services migrationServices(std::shared_ptr<UserDefaultsLegacyMigrationMarks> marks) {
        Legacy::MigrationServiceImpl::Services services;
        services.appSettings = pipeline->locator().userSettingsService();
        services.sharedSettings = pipeline->locator().environment().sharedSettings;
        services.filtersSupervisor = pipeline->supervisor();
        services.appMetadata = std::move(marks);
        services.mapper = pipeline->locator().legacyMapper();
        services.keychain = pipeline->locator().coreDIContainer().keychain;
        services.realHome = [home = dir.path() / "legacy-home"] { return home; };
        return services;
    }

    tessiva::testing::TempDir dir{"user-rules-kept"};
    std::shared_ptr<platform::UserDefaults> standardDefaults =
        std::make_shared<platform::UserDefaults>("com.brakvel.safari.Brakvel", dir / "standard");
    std::unique_ptr<PipelineStartup> pipeline;
    std::shared_ptr<flm::FLM> manager;
    const std::vector<std::string> mine = {"||mine-one.test^", "||mine-two.test^", "mine-three.test##.ad",
                                           "@@||mine-four.test^"};
    NotificationCenter::Token importStates{};
    std::vector<bool> reported;
};

TEST_F(UserRulesKeptTest, AnArchiveWhoseUserRulesTheDatabaseCannotTakeIsRefusedWholeAndChangesNothing) {
    const struct {
        const char* name;
        std::vector<std::string> texts;
        const char* reason;
    } cases[] = {
        {"line-feed", {"||one.test^", "||a.test^\n||b.test^", "||three.test^"}, "user rule 2 of 3 holds a line break"},
        {"carriage-return", {"||a.test^\r", "||two.test^", "||three.test^"}, "user rule 1 of 3 holds a line break"},
        {"crlf", {"||one.test^", "||two.test^", "||a.test^\r\n||b.test^"}, "user rule 3 of 3 holds a line break"},
        // Three rule objects, each of many lines: 180,000 lines, past what a blocker holds.
        {"packed",
         {ruleLines("first", 60000), ruleLines("second", 60000, "\r\n"), ruleLines("third", 60000)},
         "user rule 1 of 3 holds a line break"},
        // WebKit refuses every blocker over a rule this long.
        {"1 MiB host", {"||one.test^", "||" + std::string(1 << 20, 'a') + ".test^"},
         "user rule 2 of 2 has more than 65536 characters; nothing was changed"},
        {"NUL", {std::string(1, '\0'), "||two.test^"}, "user rule 1 of 2 holds a NUL byte"},
        {"blanks", {"||one.test^", "   "}, "user rule 2 of 2 is only blanks"},
        {"terminal escape", {"||one.test^\x1B[2J"}, "user rule 1 of 1 holds the control character U+001B"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reported.clear();
        tessiva::testing::ScopedLogCapture log(LogLevel::info);
        import(userRulesArchive(c.name, c.texts));
        EXPECT_EQ(reported, std::vector<bool>{false});
        EXPECT_TRUE(log.contains(c.reason));
        EXPECT_FALSE(log.contains("importing from file finished"));
        EXPECT_FALSE(log.contains("Begin transaction succeeded")) << "refused before anything changed";
        EXPECT_EQ(userRuleTexts(), mine);
        EXPECT_EQ(enabledFilterIds(), (std::vector<int64_t>{-1, 2, 3, 4}));
        EXPECT_TRUE(manager->waitForTransactionEnd(std::chrono::milliseconds(0)));
    }
    // A good archive still imports whole.
    reported.clear();
    import(userRulesArchive("good", {"||good-one.test^", "||good-two.test^"}));
    EXPECT_EQ(reported, std::vector<bool>{true});
    EXPECT_EQ(userRuleTexts(), (std::vector<std::string>{"||good-one.test^", "||good-two.test^"}));
}

// The older product's configuration with one user rule more than a blocker holds: the
// migration refuses it before it changes anything, leaves no transaction open, marks
// nothing as migrated and is tried again at the next start.
TEST_F(UserRulesKeptTest, ALegacyConfigurationPastTheUserRulesBoundIsRefusedBeforeAnyChange) {
    const fs::path config = Legacy::configurationFile(dir.path() / "legacy-home");
    fs::create_directories(config.parent_path());
    {
        std::ofstream out(config);
        out << R"({"app-version": "1.9", "filters-state": "{\"5\": {\"enabled\": true}}", "userrules-enabled": true,)"
            << R"( "filter_0": [)";
        for (int i = 0; i < 150001; ++i) out << (i ? "," : "") << "\"||legacy-" << i << ".test^\"";
        out << "]}";
    }
    const auto marks = std::make_shared<UserDefaultsLegacyMigrationMarks>(standardDefaults);
    Legacy::MigrationServiceImpl migration(migrationServices(marks));

    tessiva::testing::ScopedLogCapture log(LogLevel::info);
    EXPECT_THROW(runtime::blockOn(runtime::poolExecutor(), migration.tryMigrate()), std::invalid_argument);
    EXPECT_TRUE(log.contains("Migration failed, nothing of it is kept: 150001 user rules are more than the 150000 rules"));
    EXPECT_FALSE(log.contains("removeFilters()")) << "nothing was removed";
    EXPECT_EQ(userRuleTexts(), mine);
    EXPECT_EQ(enabledFilterIds(), (std::vector<int64_t>{-1, 2, 3, 4}));
    // No transaction is left open: a stop need not wait, and an import works.
    EXPECT_TRUE(manager->waitForTransactionEnd(std::chrono::milliseconds(0)));
    import(userRulesArchive("after-migration", {"||after.test^"}));
    EXPECT_EQ(reported, std::vector<bool>{true});
    EXPECT_EQ(userRuleTexts(), std::vector<std::string>{"||after.test^"});
    EXPECT_FALSE(marks->didAttemptLegacyMigration());
    EXPECT_FALSE(marks->wasMigratedFromLegacyApp());
    // The next start reads the file again, and refuses it again without a change.
    EXPECT_THROW(runtime::blockOn(runtime::poolExecutor(), migration.tryMigrate()), std::invalid_argument);
    EXPECT_EQ(userRuleTexts(), std::vector<std::string>{"||after.test^"});
    EXPECT_FALSE(marks->wasMigratedFromLegacyApp());
}

// A rule no path may store, in the older product's configuration, costs only itself:
// the filters, the other rules and the settings come over, and the log names it.
TEST_F(UserRulesKeptTest, ALegacyConfigurationWithBadRulesMigratesAllButThoseRules) {
    const fs::path config = Legacy::configurationFile(dir.path() / "legacy-home");
    fs::create_directories(config.parent_path());
    std::ofstream(config) << R"({"app-version": "1.9", "filters-state": "{\"5\": {\"enabled\": true}}", )"
                          << R"("userrules-enabled": true, "filter_0": ["||legacy-one.test^", "||)"
                          << std::string(70000, 'a') << R"(.test^", "||esc.test^\u001b[2J", "||legacy-two.test^"]})";
    const auto marks = std::make_shared<UserDefaultsLegacyMigrationMarks>(standardDefaults);
    Legacy::MigrationServiceImpl migration(migrationServices(marks));

    tessiva::testing::ScopedLogCapture log(LogLevel::info);
    EXPECT_TRUE(runtime::blockOn(runtime::poolExecutor(), migration.tryMigrate()));
    EXPECT_EQ(userRuleTexts(), (std::vector<std::string>{"||legacy-one.test^", "||legacy-two.test^"}));
    EXPECT_TRUE(log.contains("[Legacy Migration] The user rule 2 of 4 \"||" + std::string(198, 'a') +
                             "\"... (70008 bytes) has more than 65536 characters; it is left out and the rest is migrated"));
    EXPECT_TRUE(log.contains("[Legacy Migration] The user rule 3 of 4 \"||esc.test^\\u001b[2J\" holds the control "
                             "character U+001B; it is left out and the rest is migrated"));
    EXPECT_TRUE(log.contains("Migration completed successfully"));
    const auto enabled = enabledFilterIds();
    EXPECT_NE(std::find(enabled.begin(), enabled.end(), 5), enabled.end());
    EXPECT_TRUE(marks->wasMigratedFromLegacyApp());
}

// The older product's configuration naming custom lists by a local file in every
// spelling, by another scheme or by this computer: each is refused by name as an archive's
// is; one that carries its rules comes over from them without the address, one that
// carries none is left out. Neither the migration nor any update after it reads the file.
TEST_F(UserRulesKeptTest, ALegacyConfigurationsListsReadNoLocalFileAtTheMigrationOrAnyUpdate) {
    const fs::path secret = dir.path() / "secret.txt";
    std::ofstream(secret) << "! Title: Secret\n||local-secret.test^\n";
    const std::vector<std::pair<std::string, const char*>> spellings = {
        {"file://" + secret.string(), "read"},
        {"FILE://" + secret.string(), "read"},
        {"file://localhost" + secret.string(), "read"},
        {"file:" + secret.string(), "read"},
        {secret.string(), "read"},
        {fs::relative(secret, fs::current_path()).string(), "read"},
        {"ftp://127.0.0.1/secret.txt", "fetched"},
        {"data:text/plain,||data.test^", "fetched"},
        {"http://127.0.0.1:9/secret.txt", "fetched"},
    };
    // Each spelling twice, with rules (even ids) and without (odd ids), then a list on a
    // public address, off so that no update fetches it.
    nlohmann::json custom = nlohmann::json::array();
    nlohmann::json config = {{"app-version", "1.9"}};
    for (std::size_t i = 0; i < 2 * spellings.size(); ++i) {
        const int id = 1000 + static_cast<int>(i);
        custom.push_back({{"filterId", id}, {"name", "L" + std::to_string(id)}, {"customUrl", spellings[i / 2].first},
                          {"trusted", true}});
        if (i % 2 == 0) config["filter_" + std::to_string(id)] = {"||carried-" + std::to_string(id) + ".test^"};
    }
    const std::string publicList = "https://93.184.216.34/list.txt";
    custom.push_back({{"filterId", 2000}, {"name", "Public"}, {"customUrl", publicList}, {"enabled", false}});
    config["filter_2000"] = {"||public.test^"};
    config["custom_filters"] = custom.dump();
    const fs::path file = Legacy::configurationFile(dir.path() / "legacy-home");
    fs::create_directories(file.parent_path());
    std::ofstream(file) << config.dump();
    Legacy::MigrationServiceImpl migration(
        migrationServices(std::make_shared<UserDefaultsLegacyMigrationMarks>(standardDefaults)));

    tessiva::testing::ScopedLogCapture log(LogLevel::info);
    EXPECT_TRUE(runtime::blockOn(runtime::poolExecutor(), migration.tryMigrate()));
    for (std::size_t i = 0; i < 2 * spellings.size(); ++i) {
        const std::string id = std::to_string(1000 + i);
        const std::string named = "names a custom filter list that may not be " + std::string(spellings[i / 2].second) +
                                  ": " + spellings[i / 2].first + " (";
        EXPECT_TRUE(log.contains(i % 2 == 0 ? "[Legacy Migration] Custom filter " + id + " " + named
                                            : "[Legacy Migration] Can't migrate custom filter: " + id + ", it " + named))
            << id << " " << spellings[i / 2].first;
    }
    std::map<std::string, std::string> lists;  // title: address
    for (const auto& filter : manager->getAllFilters())
        if (filter.isCustom) lists[filter.name] = filter.url;
    std::map<std::string, std::string> expected{{"Public", publicList}};
    for (std::size_t i = 0; i < 2 * spellings.size(); i += 2) expected["L" + std::to_string(1000 + i)] = "";
    EXPECT_EQ(lists, expected);

    // Every list but the public one is asked for again, whatever its age or switch.
    std::vector<int64_t> ids;
    for (const auto& filter : manager->getAllFilters())
        if (filter.isCustom && filter.url != publicList) ids.push_back(filter.filterId);
    manager->updateFiltersByIds(ids, true, true);
    manager->drainUpdateQueue();
    for (const auto& filter : manager->getAllFilters()) {
        if (!filter.isCustom) continue;
        std::string text;
        for (const auto& rule : manager->getFilterRules(filter.filterId)) text += rule.ruleText + "\n";
        EXPECT_EQ(text.find("local-secret"), std::string::npos) << filter.name;
        EXPECT_NE(text.find(".test^"), std::string::npos) << filter.name << " keeps the rules it carried";
    }
    for (const auto& entry : fs::recursive_directory_iterator(dir.path() / "group")) {
        if (entry.is_regular_file())
            EXPECT_EQ(tessiva::testing::readFile(entry.path()).find("local-secret"), std::string::npos) << entry.path();
    }
}

}  // namespace
}  // namespace tessiva::app
