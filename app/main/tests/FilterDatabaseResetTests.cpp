// The application reset's filters part over the real filter-list manager library: the
// database is removed and made again, and rules written afterwards reach the new file.
#include <gtest/gtest.h>

#include "app/main/PipelineStartup.h"
#include "app/services/registry/FilterDatabaseReset.h"
#include "app/storage/keychain/tests/MemoryItemStore.h"
#include "testsupport/TempDir.h"

namespace tessiva::app {
namespace {

class FilterDatabaseResetTest : public ::testing::Test {
protected:
    std::unique_ptr<PipelineStartup> startup() {
        PipelineStartup::Options options;
        options.groupFolder = dir.path() / "group";
        options.flmLibrary = TESSIVA_FLM_LIBRARY;
        options.standardDefaults = std::make_shared<platform::UserDefaults>("com.brakvel.safari.Brakvel", dir / "standard");
        options.groupDefaults = std::make_shared<platform::UserDefaults>("group", dir / "groupDefaults");
        options.keychain = keychain;
        return std::make_unique<PipelineStartup>(std::move(options));
    }
    static bool hasRule(flm::FLM& manager, const std::string& text) {
        for (const auto& rule : manager.getUserRules())
            if (rule.ruleText == text) return true;
        return false;
    }

    tessiva::testing::TempDir dir{"filter-db-reset"};
    std::shared_ptr<KeychainItemStore> keychain = std::make_shared<test_support::MemoryItemStore>();
};

TEST_F(FilterDatabaseResetTest, RulesAddedAfterAResetAreKeptInTheNewDatabase) {
    {
        auto pipeline = startup();
        auto manager = pipeline->filterListManager();
        ASSERT_TRUE(manager->addUserRule("||before-reset.example^", false));

        services::FilterDatabaseReset reset(pipeline->supervisor(), manager);
        runtime::blockOn(runtime::poolExecutor(), reset.reset());

        EXPECT_TRUE(std::filesystem::exists(manager->databasePath())) << "the database is made again";
        EXPECT_FALSE(hasRule(*manager, "||before-reset.example^")) << "the reset removed the user's rules";
        ASSERT_TRUE(manager->addUserRule("||after-reset.example^", false));
        EXPECT_TRUE(hasRule(*manager, "||after-reset.example^"));
    }
    // A later start reads what is on disk: the rule went to the new database, not to
    // the removed one the manager had open.
    auto pipeline = startup();
    auto manager = pipeline->filterListManager();
    EXPECT_TRUE(hasRule(*manager, "||after-reset.example^"));
    EXPECT_FALSE(hasRule(*manager, "||before-reset.example^"));
}

}  // namespace
}  // namespace tessiva::app
