/*
 * Runs real archives in temporary directories and inspects the resulting zip with the unzip tool.
 * The fixture points TMPDIR at a directory of its own and installs a fake log exporter, and its
 * archive helper starts a run, waits for the completion and checks that no temporary copies
 * remain. Tests that need real logs remove the fake exporter and, where they replace the shared
 * log manager, put the old one back. Log capture is used where the messages themselves matter.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <future>

#include "shared/archive/SystemUtil.h"
#include "shared/logger/export/FileLogManager.h"
#include "shared/logger/export/LogManager.h"
#include "shared/logger/handlers/FileLogHandler.h"
#include "shared/logger/handlers/ProgramLogging.h"
#include "shared/support/SupportArchive.h"
#include "testsupport/CapturingLogHandler.h"
#include "testsupport/Eventually.h"
#include "testsupport/TempDir.h"

namespace tessiva {
namespace {

namespace fs = std::filesystem;
using Kind = SupportLogArchivingError::Kind;
using Clock = std::chrono::system_clock;

// Lists the names in a zip, one per line with -Z1, and sorts them so that the tests do not depend
// on the order of storage. If the tool gives no text, the list is empty.
std::vector<std::string> entriesOf(const fs::path& archive) {
    const auto [code, text] = SystemUtil::cliUtilText("/usr/bin/unzip", {"-Z1", archive.string()}, std::nullopt, true);
    std::vector<std::string> entries;
    std::string line;
    for (const char c : text.value_or("")) {
        if (c != '\n') {
            line += c;
            continue;
        }
        entries.push_back(line);
        line.clear();
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

// Reduces an error to something comparable: nullopt for success, the kind for an archiving error,
// and Kind::other for any other exception, such as a filesystem error.
std::optional<Kind> kindOf(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const SupportLogArchivingError& e) {
        return e.kind();
    } catch (...) {
        return Kind::other;
    }
    return std::nullopt;
}

class SupportArchiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The run's own folder for the copies is made under TMPDIR: the test looks at it.
        const char* tmp = std::getenv("TMPDIR");
        // The optional tells an unset variable from an empty one, so TearDown can restore either
        // state.
        if (tmp) savedTmp_ = tmp;
        ::setenv("TMPDIR", tmp_.path().c_str(), 1);
        // Records the window, counts the call and writes one log file. The progress is touched
        // only when a cancel is wanted, because in an ordinary run the worker may get here before
        // progress_ is assigned.
        SupportUtils::setLogExporter([this](const fs::path& folder, const SupportLogWindow& window) {
            window_ = window;
            ++exports_;
            testing::writeFile(folder / "tessiva.log", "I: (App) started\n");
            if (cancelDuringExport_) progress_->cancel();
        });
    }
    void TearDown() override {
        // The exporter is global and captures this fixture, so it must be gone before the fixture
        // is destroyed.
        SupportUtils::setLogExporter({});
        if (savedTmp_) ::setenv("TMPDIR", savedTmp_->c_str(), 1);
        else ::unsetenv("TMPDIR");
    }

    // Runs one archive to its end and returns the error given to the completion, null on success.
    // With cancelFirst the run is cancelled from inside its own export.
    std::exception_ptr archive(const fs::path& destination, std::map<std::string, SupportItemValue> items,
                               SupportLogsPurpose purpose = SupportLogsPurpose::supportReport, bool cancelFirst = false) {
        // Shared with the completion, which may still be returning when the test goes on.
        auto done = std::make_shared<std::promise<std::exception_ptr>>();
        auto calls = std::make_shared<std::atomic<int>>(0);
        // A run cancelled during its export starts only once the test holds its progress.
        cancelDuringExport_ = cancelFirst;
        std::function<void()> held;
        SupportUtils::Dispatcher dispatcher;
        // Keeps the work back until createArchive has returned, so that progress_ is set when the
        // exporter cancels it. The work then runs on the test's own thread.
        if (cancelFirst) dispatcher = [&](std::function<void()> work) { held = std::move(work); };
        progress_ = SupportUtils::createArchive(
            destination, std::move(items), purpose, std::nullopt, false,
            [done, calls](std::exception_ptr error) {
                // A second set_value would throw inside the completion. Counting instead lets the
                // check below report a repeated call.
                if (++*calls == 1) done->set_value(error);
            },
            dispatcher);
        if (held) held();
        auto future = done->get_future();
        // The error is the promise's value, not its exception, so get returns it instead of
        // throwing. Waiting here also makes what the worker stored in window_ visible to the test.
        auto error = future.get();
        EXPECT_EQ(calls->load(), 1);
        // Copies of the user's logs and rules never stay behind, whatever the outcome.
        EXPECT_TRUE(fs::is_empty(tmp_.path()));
        return error;
    }

    // Holds the inputs and finished archives, apart from tmp_, so that tmp_ can be required to be
    // empty after a run.
    testing::TempDir dir_;
    testing::TempDir tmp_;
    std::optional<std::string> savedTmp_;
    std::shared_ptr<ArchiveProgress> progress_;
    std::optional<SupportLogWindow> window_;
    // Atomic because the exporter usually runs on a pool thread.
    std::atomic<int> exports_{0};
    bool cancelDuringExport_ = false;
};

TEST_F(SupportArchiveTest, OneTopFolderHoldsLogsAndItems) {
    dir_.write("attachment.txt", "attached");
    // The "out" folder does not exist yet; the run creates it.
    const auto destination = dir_ / "out/support.zip";
    const auto error = archive(destination, {{"state.txt", std::string("state report")},
                                             {"sub/dir/bytes.bin", std::vector<std::uint8_t>{1, 2, 3}},
                                             {"copied.txt", fs::path(dir_ / "attachment.txt")}});
    EXPECT_EQ(kindOf(error), std::nullopt);
    // Three items plus two, and a successful run ends at the total.
    EXPECT_EQ(progress_->totalUnitCount(), 5);
    EXPECT_EQ(progress_->completedUnitCount(), 5);
    // Folders have entries of their own, ending in a slash, and everything sits below "support/".
    EXPECT_EQ(entriesOf(destination),
              (std::vector<std::string>{"support/", "support/copied.txt", "support/state.txt", "support/sub/",
                                        "support/sub/dir/", "support/sub/dir/bytes.bin", "support/tessiva.log"}));
}

// A program's log export holds the records its shared log file holds, and only the
// user reads the archive.
TEST_F(SupportArchiveTest, AProgramsLogExportHoldsItsRecordsAndOnlyItsOwnerReadsIt) {
    SupportUtils::setLogExporter({});
    testing::ScopedLogCapture restoreHandlers(LogLevel::info);
    // The shared manager is process-wide, so it is kept here and put back after the run; otherwise
    // later tests would see this one's logs.
    const auto previousManager = LogManager::shared();
    installProgramLogHandlers("com.example.app", (dir_ / "Logs").string());
    LogInfo("A record the export must hold");
    const auto logFile = dir_ / "Logs" / std::string(kSharedLogFileName);
    // Waits until the record is in the file, since an archive made earlier could miss it.
    ASSERT_TRUE(testing::eventually([&] {
        return fs::exists(logFile) && testing::readFile(logFile).find("A record the export must hold") != std::string::npos;
    }));
    const auto destination = dir_ / "export/tessiva_logs.zip";
    const auto error = archive(destination, {{"state.txt", std::string("state report")}}, SupportLogsPurpose::logExport);
    LogManager::setShared(previousManager);
    EXPECT_EQ(kindOf(error), std::nullopt);
    struct stat st {};
    ASSERT_EQ(::stat(destination.c_str(), &st), 0);
    // The mask leaves just the permission bits: read and write for the owner, nothing for group
    // and others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // With -p the tool prints the content of all entries as one text, so both searches below can
    // use it.
    const auto [code, text] =
        SystemUtil::cliUtilText("/usr/bin/unzip", {"-p", destination.string()}, std::nullopt, true);
    EXPECT_NE(text.value_or("").find("A record the export must hold"), std::string::npos);
    EXPECT_NE(text.value_or("").find("state report"), std::string::npos);
}

TEST_F(SupportArchiveTest, FolderIsNamedAfterTheDestinationWithoutItsExtension) {
    // Two dots show that only the last extension is removed.
    const auto destination = dir_ / "a.b.zip";
    EXPECT_EQ(kindOf(archive(destination, {})), std::nullopt);
    EXPECT_EQ(entriesOf(destination), (std::vector<std::string>{"a.b/", "a.b/tessiva.log"}));
}

TEST_F(SupportArchiveTest, LogWindowFollowsThePurpose) {
    // Taken before the run, so the run's own clock reading plus 60 seconds cannot be smaller than
    // this plus 60, unless the system clock is set back.
    const auto before = Clock::now();
    archive(dir_ / "report.zip", {}, SupportLogsPurpose::supportReport);
    ASSERT_TRUE(window_);
    EXPECT_GE(window_->endDate, before + std::chrono::seconds(60));
    // Exact equality holds because the start is computed from the same end date, not from a second
    // clock reading.
    EXPECT_EQ(window_->endDate - window_->startDate, std::chrono::hours(48));
    EXPECT_EQ(window_->maxSize, 31457280);
    archive(dir_ / "export.zip", {}, SupportLogsPurpose::logExport);
    // The second run has overwritten window_, so this is the log export's window.
    EXPECT_EQ(window_->endDate - window_->startDate, std::chrono::hours(24));
    EXPECT_EQ(window_->maxSize, std::nullopt);
}

TEST_F(SupportArchiveTest, ItemOfAnUnsupportedKindFailsTheArchive) {
    testing::ScopedLogCapture capture;
    EXPECT_EQ(kindOf(archive(dir_ / "x.zip", {{"n", UnsupportedItemValue{"42"}}})), Kind::invalidItemType);
    // One failure leaves three lines: the unexpected value, the target that could not be written,
    // and the failed archive.
    EXPECT_TRUE(capture.contains("Unexpected value for save: 42"));
    EXPECT_TRUE(capture.contains("Can't write/copy file to \""));
    EXPECT_TRUE(capture.contains("Error occurs when archiving logs: "));
    EXPECT_FALSE(fs::exists(dir_ / "x.zip"));
}

TEST_F(SupportArchiveTest, EmptyItemPathFails) {
    testing::ScopedLogCapture capture;
    EXPECT_EQ(kindOf(archive(dir_ / "x.zip", {{"", std::string("x")}})), Kind::emptyItemName);
    EXPECT_TRUE(capture.contains("Relative path is empty"));
}

TEST_F(SupportArchiveTest, ItemPathsMustStayInsideTheArchiveFolder) {
    // The first path climbs out at once, the second is absolute, and the third enters a folder
    // before leaving it twice, which a look at the first part alone would miss.
    for (const std::string path : {"../escape.txt", "/tmp/abs.txt", "sub/../../escape.txt"}) {
        EXPECT_EQ(kindOf(archive(dir_ / "x.zip", {{path, std::string("x")}})), Kind::invalidItemPath) << path;
    }
    EXPECT_FALSE(fs::exists(dir_ / "x.zip"));
}

TEST_F(SupportArchiveTest, CancellationStopsTheRun) {
    testing::ScopedLogCapture capture;
    // The cancel comes during the export and is noticed at the check right after it, before any
    // item is saved. That is why the completed count is still 0 below.
    EXPECT_EQ(kindOf(archive(dir_ / "x.zip", {{"a.txt", std::string("a")}}, SupportLogsPurpose::supportReport, true)),
              Kind::cancelled);
    EXPECT_TRUE(capture.contains("Log archiving cancelled"));
    EXPECT_EQ(progress_->completedUnitCount(), 0);
    EXPECT_FALSE(fs::exists(dir_ / "x.zip"));
}

// Holds the work back by hand, cancels, and only then runs it. All of this happens on one thread,
// so the completion may capture locals by reference.
TEST_F(SupportArchiveTest, ProgressCancelledBeforeTheWorkStartsMakesNothing) {
    std::function<void()> pending;
    std::exception_ptr result;
    int calls = 0;
    testing::ScopedLogCapture capture;
    auto progress = SupportUtils::createArchive(
        dir_ / "x.zip", {}, SupportLogsPurpose::logExport, std::nullopt, false,
        [&](std::exception_ptr error) {
            ++calls;
            result = error;
        },
        [&](std::function<void()> work) { pending = std::move(work); });
    progress->cancel();
    pending();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(kindOf(result), Kind::cancelled);
    // The first check comes before the export, so the exporter was never called.
    EXPECT_EQ(exports_, 0);
    EXPECT_EQ(capture.texts().size(), 2u);  // the start line and the cancellation line
}

TEST_F(SupportArchiveTest, ExistingDestinationFailsAndIsLeftAlone) {
    dir_.write("existing.zip", "keep me");
    const auto error = archive(dir_ / "existing.zip", {});
    // The refused copy raises a filesystem error, which is not an archiving error, so kindOf maps
    // it to other.
    EXPECT_EQ(kindOf(error), Kind::other);
    EXPECT_EQ(dir_.read("existing.zip"), "keep me");
}

TEST_F(SupportArchiveTest, WithoutAnExporterTheProcessLogManagerIsAsked) {
    SupportUtils::setLogExporter({});
    const auto destination = dir_ / "plain.zip";
    EXPECT_EQ(kindOf(archive(destination, {{"state.txt", std::string("s")}})), std::nullopt);
    // Shows that the fixture's exporter had no part in this run.
    EXPECT_EQ(exports_, 0);
    // The process's log manager has no stores in this test program.
    EXPECT_EQ(entriesOf(destination), (std::vector<std::string>{"plain/", "plain/state.txt"}));
}

TEST_F(SupportArchiveTest, RealLogFileIsExportedIntoTheArchive) {
    SupportUtils::setLogExporter({});
    const auto logPath = (dir_ / "logs/tessiva.log").string();
    fs::create_directories(dir_ / "logs");
    // The handler and the manager's store below use the same path, so the record written here is
    // the one exported.
    auto handler = FileLogHandler::make("com.brakvel.safari.Brakvel", logPath);
    handler->log(LogLevel::info, Clock::now(), "I: (App) a record for support");
    auto previous = LogManager::shared();
    LogManager::setShared(std::make_shared<LogManager>(
        LogManager::Stores{std::make_shared<FileLogManager>(logPath)}));
    const auto destination = dir_ / "report.zip";
    const auto error = archive(destination, {{"state.txt", std::string("s")}});
    // Put back before the checks, so a failing one cannot leave this test's manager in place.
    LogManager::setShared(previous);
    EXPECT_EQ(kindOf(error), std::nullopt);
    const auto entries = entriesOf(destination);
    // Looks for single names instead of comparing the whole list, so further entries would not
    // fail the test.
    EXPECT_NE(std::find(entries.begin(), entries.end(), "report/tessiva.log"), entries.end());
    EXPECT_NE(std::find(entries.begin(), entries.end(), "report/state.txt"), entries.end());
    // Naming the entry limits the output to the log file, so the text cannot come from another
    // item.
    const auto [code, text] = SystemUtil::cliUtilText("/usr/bin/unzip", {"-p", destination.string(), "report/tessiva.log"},
                                                      std::nullopt, true);
    EXPECT_NE(text.value_or("").find("a record for support"), std::string::npos);
}

TEST(SupportLogsPurpose, RawValues) {
    EXPECT_EQ(supportLogsPurposeFromRaw(0), SupportLogsPurpose::supportReport);
    EXPECT_EQ(supportLogsPurposeFromRaw(1), SupportLogsPurpose::logExport);
    // 2 is the first number without a purpose; it gives no value instead of falling back to a
    // default.
    EXPECT_EQ(supportLogsPurposeFromRaw(2), std::nullopt);
}

}  // namespace
}  // namespace tessiva
