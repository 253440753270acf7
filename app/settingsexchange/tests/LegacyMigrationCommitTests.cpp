// The older product's migration over the real supervisor and filter-list manager, when
// the filter database cannot commit it: the database keeps nothing of it, the log says
// so, and the next start runs it again.
#include <gtest/gtest.h>

#include <fstream>

#include "app/settingsexchange/legacy/LegacyMapper.h"
#include "app/settingsexchange/legacy/LegacyMigrationService.h"
#include "app/settingsexchange/tests/ExchangeFakes.h"
#include "app/settingsexchange/tests/RealFilters.h"
#include "testsupport/CapturingLogHandler.h"
#include "testsupport/TempDir.h"

namespace tessiva::app {
namespace {

namespace fs = std::filesystem;
using namespace exchange_fakes;

// File steps whose commit of a transaction fails while `failing` is set: the backup can
// be neither renamed away nor emptied, so the commit is refused and rolled back.
flm::FileOperations commitsThatFail(const std::shared_ptr<bool>& failing) {
    auto files = flm::FileOperations::real();
    const auto realRename = files.rename;
    const auto realRemove = files.removeTree;
    files.rename = [=](const fs::path& from, const fs::path& to, std::error_code& ec) {
        if (*failing && to.filename().string().find(".savepoint-dropped-") != std::string::npos) {
            ec = std::make_error_code(std::errc::permission_denied);
            return;
        }
        realRename(from, to, ec);
    };
    files.removeTree = [=](const fs::path& path, std::error_code& ec) {
        if (*failing && path.string().find(".savepoint-") != std::string::npos) {
            ec = std::make_error_code(std::errc::permission_denied);
            return;
        }
        realRemove(path, ec);
    };
    return files;
}

TEST(LegacyMigrationCommitTest, AMigrationWhoseCommitFailsReportsFailureAndRunsAgainAtTheNextStart) {
    Stores stores;
    const auto failing = std::make_shared<bool>(true);
    RealFilters filters(stores, commitsThatFail(failing));
    tessiva::testing::TempDir home{"legacy-home"};
    const auto file = Legacy::configurationFile(home.path());
    fs::create_directories(file.parent_path());
    std::ofstream(file) << R"({"filter_0": ["||migrated.example^"], "userrules-enabled": true})";
    auto marks = std::make_shared<UserDefaultsLegacyMigrationMarks>(stores.defaults);
    auto service = [&] {
        Legacy::MigrationServiceImpl::Services s;
        s.appSettings = stores.service;
        s.sharedSettings = std::make_shared<SharedSettingsStorageImpl>(stores.group);
        s.filtersSupervisor = filters.supervisor;
        s.appMetadata = marks;
        s.mapper = std::make_shared<Legacy::Mapper>(std::make_shared<AllowBlockListRuleBuilderImpl>());
        s.keychain = std::make_shared<Keychain>(stores.items);
        s.realHome = [&] { return home.path(); };
        return Legacy::MigrationServiceImpl(std::move(s));
    };
    const auto rulesBefore = run(filters.supervisor->getUserRules());

    {
        tessiva::testing::ScopedLogCapture log;
        bool failed = false;
        try {
            run(service().tryMigrate());
        } catch (const LegacyMigrationServiceError&) {
            failed = true;
        }
        EXPECT_TRUE(failed) << "the migration reports its failure";
        EXPECT_TRUE(log.contains("[Legacy Migration] Migration failed: the filter database did not commit it"));
        EXPECT_FALSE(log.contains("Migration completed successfully"));
        EXPECT_FALSE(marks->didAttemptLegacyMigration());
        EXPECT_FALSE(marks->wasMigratedFromLegacyApp());
        EXPECT_EQ(run(filters.supervisor->getUserRules()), rulesBefore) << "the database kept nothing of it";
        EXPECT_TRUE(filters.manager->waitForTransactionEnd(std::chrono::milliseconds(0)));
    }

    // The next start, with a database that commits again.
    *failing = false;
    tessiva::testing::ScopedLogCapture log;
    EXPECT_TRUE(run(service().tryMigrate()));
    EXPECT_TRUE(log.contains("Migration completed successfully"));
    EXPECT_TRUE(marks->didAttemptLegacyMigration());
    EXPECT_TRUE(marks->wasMigratedFromLegacyApp());
    const auto rules = run(filters.supervisor->getUserRules());
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0].ruleText, "||migrated.example^");
}

}  // namespace
}  // namespace tessiva::app
