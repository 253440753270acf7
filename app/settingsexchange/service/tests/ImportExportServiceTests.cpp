/*
 * Drives the import/export service end to end: a test zips JSON entries into a temporary archive,
 * hands its path to fetchSettingsForImport, and then answers with importSettings where consent was
 * asked for. The outcome is read from the statuses posted on the bus, from the fake supervisor's
 * stop and start counts and its call log, and from the stores. Fetched items wait inside the
 * service between the two calls, so the order of calls within a test matters. The last two tests
 * cover plain user-rules text files, whose results come back from the task itself.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "app/settingsexchange/import/tests/ImportTestSupport.h"
#include "app/settingsexchange/service/ImportExportService.h"
#include "testsupport/CapturingLogHandler.h"
#include "testsupport/TempDir.h"

namespace tessiva::app {
namespace {

namespace fs = std::filesystem;
using namespace exchange_fakes;

class RecordingBus final : public EventBus {
public:
    void post(AppEvent event, std::optional<std::any> payload) override {
        // A fatal assertion returns from post alone: a wrong event is neither cast nor kept, and
        // the test runs on, marked as failed.
        ASSERT_EQ(event, AppEvent::importStateChange);
        statuses.push_back(std::any_cast<ImportStatusDTO>(*payload));
    }
    std::vector<ImportStatusDTO> statuses;
};

class ImportExportServiceTest : public ::testing::Test, protected ImportFixture {
protected:
    ImportExportServiceTest() {
        stores.defaults->setPersistentDomain({{"firstRun", false}}, kMainBundleIdentifier);
        supervisor->start();
        // The start above counted one. Zeroing it leaves the supervisor running while the tests
        // count only the starts the service makes.
        supervisor->starts = 0;
    }
    fs::path archive(const std::vector<Entry>& entries, const std::string& name = "s.tessivasettings") {
        const fs::path p = dir.path() / name;
        // A test may build several archives under the same name, so each call begins from a fresh
        // file.
        fs::remove(p);
        writeZip(p, entries);
        return p;
    }
    std::shared_ptr<RecordingBus> bus = std::make_shared<RecordingBus>();
    // Members are built in declaration order, so the bus has to stay above the service that takes
    // it.
    ImportExportServiceImpl service{stores.service, supervisor, nullptr, mapper, bus,
                                    ImportExportEnvironment{importStores(), [] { return FileManagerExt::createBuildFolder(); }}};
    tessiva::testing::TempDir dir{"ie-service"};
};

const std::string kPrefs = item("preferences", R"({"launchOnStartup": true})");

TEST_F(ImportExportServiceTest, ConsentLeavesOutConsentedIdsAndPreferencesItems) {
    // Only b.json's 18 has consent and c.json's 20 sits in a preferences item, so of the annoyance
    // ids 18 to 22 just 19 is asked about.
    const auto file = archive({{"a.json", item("blockingFilters", R"({"filterId": 19, "rules": []})")},
                               {"b.json", item("blockingFilters", R"({"filterId": 18, "rules": []})")},
                               {"c.json", item("preferences", R"({"filterId": 20})")}, {"d.json", kPrefs}});
    // The walk order of the unpacked folder is the file order the consent list keeps.
    stores.settings->setUserConsent({18});
    run(service.fetchSettingsForImport(file.string()));
    ASSERT_EQ(bus->statuses.size(), 1u);
    EXPECT_FALSE(bus->statuses[0].success);
    EXPECT_EQ(bus->statuses[0].consentFiltersIds, std::vector<int64_t>{19});
    EXPECT_EQ(supervisor->stops, 0);

    run(service.importSettings(ImportMode::withoutAnnoyance));
    EXPECT_TRUE(bus->statuses.back().success);
    // One stop paired with one start: the supervisor was running before the import and is running
    // again after it.
    EXPECT_EQ(supervisor->stops, 1);
    EXPECT_EQ(supervisor->starts, 1);
    EXPECT_EQ(stores.settings->userConsent(), std::vector<int64_t>{18});
    // The items are gone after one import.
    tessiva::testing::ScopedLogCapture log;
    run(service.importSettings(ImportMode::full));
    // A failure has no ids, which tells it from the consent request above, also posted with
    // success false but listing 19.
    EXPECT_EQ(bus->statuses.back(), (ImportStatusDTO{false, {}}));
    EXPECT_TRUE(log.contains("Code=4"));
}

TEST_F(ImportExportServiceTest, DuplicateAnnoyanceIdsArePostedTwice) {
    run(service.fetchSettingsForImport(archive({{"a.json", item("blockingFilters", R"({"filterId": 19})")},
                                                {"b.json", item("blockingFilters", R"({"filterId": 19})")},
                                                {"d.json", kPrefs}})
                                           .string()));
    // Ids are gathered per entry and not merged, so two entries for 19 give {19, 19}.
    EXPECT_EQ(bus->statuses.back().consentFiltersIds, (std::vector<int64_t>{19, 19}));
}

TEST_F(ImportExportServiceTest, CancelPostsSuccessAndTouchesNothing) {
    run(service.fetchSettingsForImport(
        archive({{"a.json", item("blockingFilters", R"({"filterId": 19})")}, {"d.json", kPrefs}}).string()));
    run(service.importSettings(ImportMode::cancel));
    EXPECT_EQ(bus->statuses.back(), (ImportStatusDTO{true, {}}));
    EXPECT_EQ(supervisor->stops, 0);
    // An empty call log means that not even a transaction was begun.
    EXPECT_TRUE(supervisor->calls.empty());
    // Cancelling drops the fetched items as well, so a later import finds nothing to apply.
    run(service.importSettings(ImportMode::full));
    EXPECT_EQ(bus->statuses.back(), (ImportStatusDTO{false, {}}));
}

TEST_F(ImportExportServiceTest, RefusedFilesReportFailureAndKeepTheSupervisorAsItWas) {
    for (const char* name : {"s.JSON", "s.Tessivasettings", "s.zip"}) {
        run(service.fetchSettingsForImport((dir.path() / name).string()));
        EXPECT_EQ(bus->statuses.back(), (ImportStatusDTO{false, {}})) << name;
    }
    // No consent needed: imported at once; a filter-only archive fails after the rollback.
    supervisor->stop();
    // The stop above is the test's own. From here the supervisor is stopped, and an import has to
    // leave it so whether it fails or succeeds.
    supervisor->stops = 0;
    run(service.fetchSettingsForImport(
        archive({{"a.json", item("blockingFilters", R"({"filterId": 3, "rules": []})")}}).string()));
    EXPECT_EQ(bus->statuses.back(), (ImportStatusDTO{false, {}}));
    EXPECT_FALSE(supervisor->isStarted());
    EXPECT_EQ(supervisor->starts, 0);
    EXPECT_EQ(supervisor->calls.back(), "rollback");
    run(service.fetchSettingsForImport(archive({{"d.json", kPrefs}}).string()));
    EXPECT_EQ(bus->statuses.back(), (ImportStatusDTO{true, {}}));
    EXPECT_EQ(supervisor->calls.back(), "commit");
    EXPECT_TRUE(stores.group->boolForKey("launchOnStartup"));
}

TEST_F(ImportExportServiceTest, UserRulesFiles) {
    const fs::path out = dir.path() / "rules.txt";
    run(service.exportUserRules("||a^\n||b^", out));
    const auto read = run(service.importUserRules(out.string()));
    EXPECT_EQ(std::get<std::string>(read), "||a^\n||b^");
    // The temporary stream closes at the end of the statement, so the bytes are on disk before the
    // import reads them. Each of the two invalid bytes becomes one U+FFFD, three bytes in UTF-8: 4
    // bytes in, 8 out.
    std::ofstream(dir.path() / "bad.txt", std::ios::binary) << "ok\xff\xfe";
    EXPECT_EQ(std::get<std::string>(run(service.importUserRules((dir.path() / "bad.txt").string()))),
              "ok\xEF\xBF\xBD\xEF\xBF\xBD");
    // A failed import comes back as an exception_ptr in the result, while a failed export throws
    // out of the task.
    EXPECT_TRUE(std::holds_alternative<std::exception_ptr>(run(service.importUserRules((dir.path() / "none").string()))));
    EXPECT_THROW(run(service.exportUserRules("x", dir.path() / "missing/folder/r.txt")), fs::filesystem_error);
}

// A FIFO must not hold the worker and an oversized file is refused before it is read.
TEST_F(ImportExportServiceTest, UserRulesImportRefusesFifoAndOversizedFile) {
    const fs::path fifo = dir.path() / "rules.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path big = dir.path() / "big.txt";
    std::ofstream(big).close();
    // resize_file needs an existing file, hence the empty one made first, and it sets the length
    // without the test writing 33 MiB.
    fs::resize_file(big, 33u * 1024u * 1024u);
    const fs::path atCap = dir.path() / "cap.txt";
    std::ofstream(atCap).close();
    // Exactly the cap is still accepted: the limit is inclusive.
    fs::resize_file(atCap, kMaxUserRulesFileBytes);
    struct Case {
        fs::path path;
        bool refused;
    };
    for (const Case& c : {Case{fifo, true}, Case{big, true}, Case{atCap, false}}) {
        SCOPED_TRACE(c.path.filename().string());
        const auto read = run(service.importUserRules(c.path.string()));
        EXPECT_EQ(std::holds_alternative<std::exception_ptr>(read), c.refused);
    }
}

}  // namespace
}  // namespace tessiva::app
