// The preferences an import saves inside the filter database's folder, as a start finds
// them there after its savepoint was put back: applied whole and removed, or, when the
// file is damaged, kept for a person to look at and never applied half.
#include <gtest/gtest.h>

#include "app/settingsexchange/import/ImportPreferencesSnapshot.h"
#include "app/settingsexchange/tests/ExchangeFakes.h"
#include "testsupport/CapturingLogHandler.h"

namespace tessiva::app {
namespace {

namespace fs = std::filesystem;
using namespace exchange_fakes;

TEST(SavedImportPreferences, AStartAppliesAWholeFileAndKeepsADamagedOne) {
    struct Case {
        const char* name;
        bool damaged;
    };
    for (const Case c : {Case{"whole", false}, Case{"damaged", true}}) {
        SCOPED_TRACE(c.name);
        Stores stores;
        const fs::path folder = stores.dir.path() / "Filters";
        fs::create_directories(folder);
        const SettingsImportStores importStores{stores.defaults, kMainBundleIdentifier, stores.group, folder};
        stores.defaults->setPersistentDomain({{"autoFiltersUpdate", false}, {"firstRun", false}}, kMainBundleIdentifier);
        stores.group->set("showSafariToolbarBadge", false);
        stores.group->set("urlFilterBloomMetadata", "kept");
        const auto before = ImportPreferencesSnapshot::take(importStores);
        ASSERT_TRUE(before);
        ASSERT_FALSE(savedImportPreferences::save(folder, *before));
        if (c.damaged) {
            const auto text = tessiva::testing::readFile(savedImportPreferences::file(folder));
            tessiva::testing::writeFile(savedImportPreferences::file(folder), text.substr(0, text.size() / 2));
        }
        // What an import that was killed had done: cleared and replaced.
        stores.defaults->setPersistentDomain({{"quitOption", int64_t(2)}}, kMainBundleIdentifier);
        stores.group->remove("showSafariToolbarBadge");
        stores.group->set("protectionEnabled", false);
        const auto after = ImportPreferencesSnapshot::take(importStores);

        tessiva::testing::ScopedLogCapture log;
        EXPECT_EQ(savedImportPreferences::restoreLeftover(importStores), !c.damaged);
        const auto now = ImportPreferencesSnapshot::take(importStores);
        EXPECT_EQ(now->application, c.damaged ? after->application : before->application);
        EXPECT_EQ(now->group, c.damaged ? after->group : before->group);
        EXPECT_EQ(stores.group->stringForKey("urlFilterBloomMetadata"), "kept");
        EXPECT_EQ(fs::exists(savedImportPreferences::file(folder)), c.damaged);
        if (c.damaged) EXPECT_TRUE(log.contains("are unreadable")) << "the reason is logged";
    }
}

}  // namespace
}  // namespace tessiva::app
