#include <gtest/gtest.h>

#include "app/settingsexchange/import/tests/ImportTestSupport.h"
#include "testsupport/CapturingLogHandler.h"
#include "testsupport/TempDir.h"

namespace tessiva::app {
namespace {

namespace fs = std::filesystem;
using namespace exchange_fakes;

class PrefetchTest : public ::testing::Test, protected ImportFixture {
protected:
    fs::path zip(const std::vector<Entry>& entries, bool truncate = false) {
        const fs::path p = dir.path() / ("a" + std::to_string(++count) + ".tessivasettings");
        writeZip(p, entries, truncate);
        return p;
    }
    SettingsImportFileError::Case failure(const fs::path& archive) {
        try {
            importer()->prefetchActual(archive);
        } catch (const SettingsImportFileError& e) {
            return e.kind();
        }
        ADD_FAILURE() << "no error";
        return SettingsImportFileError::Case::convertToActual;
    }
    tessiva::testing::TempDir dir{"prefetch"};
    int count = 0;
};

TEST_F(PrefetchTest, ReadsItemsAnywhereAndSkipsTheRest) {
    const auto items = importer()->prefetchActual(zip({
        {"sub/deeper/p.json", item("preferences", R"({"launchOnStartup": true})")},
        {".hidden.json", item("preferences", "{}")},
        {"notes.txt", "hello"},
        {"upper.JSON", item("preferences", "{}")},
        {"bad.json", item("Preferences", "{}")},
        {"array.json", "[1]"},
        {"f.json", item("blockingFilters", R"({"filterId": 3})")},
    }));
    ASSERT_EQ(items.size(), 2u);
    std::set<ExchangeSettingsItemType> kinds{items[0].manifest.settingsType, items[1].manifest.settingsType};
    EXPECT_EQ(kinds, (std::set<ExchangeSettingsItemType>{ExchangeSettingsItemType::preferences,
                                                         ExchangeSettingsItemType::blockingFilters}));
}

TEST_F(PrefetchTest, BadArchivesFailBeforeAnythingIsRead) {
    const fs::path outside = dir.path().parent_path() / "x.json";
    fs::remove(outside);
    struct Case {
        std::vector<Entry> entries;
        bool truncate;
        SettingsImportFileError::Case expected;
    };
    const Case cases[] = {
        {{{"p.json", item("preferences", "{}")}, {"q.json", std::string(4000, 'x')}}, true,
         SettingsImportFileError::Case::uncompress},
        {{{"link.json", "/etc/passwd", "symlink"}}, false, SettingsImportFileError::Case::uncompress},
        {{{"p.json", item("preferences", "{}"), "encrypted"}}, false, SettingsImportFileError::Case::uncompress},
        {{}, false, SettingsImportFileError::Case::emptyArchive},
    };
    for (const auto& c : cases) EXPECT_EQ(failure(zip(c.entries, c.truncate)), c.expected) << c.entries.size();
    EXPECT_FALSE(fs::exists(outside));
}

TEST_F(PrefetchTest, EscapingNamesEndInsideTheFolder) {
    const fs::path outside = fs::temp_directory_path() / "x.json";
    const bool existed = fs::exists(outside);
    const auto items = importer()->prefetchActual(zip({
        {"../x.json", item("preferences", R"({"quitOption": 1})")},
        {"/abs.json", item("blockingFilters", R"({"filterId": 3})")},
    }));
    EXPECT_EQ(items.size(), 2u);
    if (!existed) EXPECT_FALSE(fs::exists(outside));
    EXPECT_FALSE(fs::exists("/abs.json"));
}

}  // namespace
}  // namespace tessiva::app
