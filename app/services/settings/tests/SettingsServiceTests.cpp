/*
 * Tests the settings service through its public methods, with real user settings and path policy
 * over fakes for the panel, support, protection and import. The fixture builds the service around
 * one test executor and a temporary directory holding a root and a sibling outside it. Each
 * request goes through callOnce, and the tests then look at the reply, the stored values or the
 * calls the fakes recorded. Together they pin down the value conversions, which paths may be read
 * or written, and how failures reach the page.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "app/services/settings/SettingsServiceImpl.h"
#include "app/services/testing/FakeImportExport.h"
#include "app/services/testing/ProtectionFakes.h"
#include "app/services/testing/RecordingWindows.h"
#include "app/services/testing/ReplyGuard.h"
#include "app/services/testing/SettingsDoubles.h"
#include "platform/runtime/ManualClock.h"
#include "testsupport/TempDir.h"

namespace tessiva::app::services {
namespace {

namespace fs = std::filesystem;
using testing::callOnce;

// Reports a fixed state; the methods that would start or change protection do nothing, so the flag
// moves only when a test sets it.
class FixedProtection final : public ProtectionService {
public:
    bool enabled = true;
    bool isProtectionEnabled() const override { return enabled; }
    runtime::Task<void> startProtectionIfEnabled() override { co_return; }
    runtime::Task<void> setProtectionEnabled(bool) override { co_return; }
};

// Stands in for the modal panel and answers at once, whatever the request asks for.
class ScriptedPanel final : public FilePanelPresenting {
public:
    // No value plays the user cancelling the panel.
    std::optional<std::string> answer;
    std::optional<std::string> present(const ui::SelectFileParams&) override { return answer; }
};

// Records each export and feedback call before it may fail, so failed attempts appear in the list
// as well.
class RecordingSupport final : public SupportReports {
public:
    std::vector<std::string> calls;
    // Null means success. Otherwise it is thrown inside the coroutine and reaches the service
    // where the task is awaited.
    std::exception_ptr failure;
    runtime::Task<std::string> applicationState() override { co_return std::string("state"); }
    runtime::Task<void> exportLogs(std::string state, std::string path) override {
        calls.push_back("exportLogs " + path);
        if (failure) std::rethrow_exception(failure);
        co_return;
    }
    runtime::Task<void> sendFeedback(FeedbackMessage message, std::string) override {
        calls.push_back(std::string("feedback ") + (message.addLogs ? "with logs" : "without logs"));
        if (failure) std::rethrow_exception(failure);
        co_return;
    }
    runtime::Task<std::optional<std::string>> reportSiteURL(std::string) override { co_return std::nullopt; }
};

// Counts refreshes, which lets a test show that getSettings asks for one each time.
class NoInstalledState final : public URLFilterInstalledStateProvider {
public:
    int refreshes = 0;
    bool isInstalled() const override { return false; }
    runtime::Task<void> refreshInstalledState() override {
        ++refreshes;
        co_return;
    }
};

// Builds a fresh service and its stores for each test. Tests change the fakes and stores through
// the shared members, and the service sees the change on its next call.
class SettingsServiceTest : public ::testing::Test {
protected:
    SettingsServiceTest() {
        // Both directories must exist: the tests write into them, and fs::canonical fails on a
        // missing path.
        fs::create_directories(home());
        fs::create_directories(outside());
        // The harness is local to the constructor; the shared pointers copied from it keep the
        // stores alive afterwards.
        testing::UserSettingsHarness settings(dir_.path());
        store_ = settings.store;
        keychain_ = settings.keychain;
        shared_ = settings.shared;
        user_ = settings.user;
        userService_ = settings.service;
        PathPolicy paths;
        paths.grants = &grants_;
        // Only home is a root. The sibling directory is reachable through a grant alone.
        paths.roots = {home().string()};
        // Filled by position, so it must follow the field order of SettingsServiceDependencies.
        // The reset, statistics and lifecycle entries are null, so tests on this fixture must not
        // call resetSettings, resetStatistics or forceRestartOnHardwareAccelerationImport. One
        // executor serves as both main and pool.
        service_ = std::make_unique<SettingsServiceImpl>(SettingsServiceDependencies{
            importExport_, userService_, keychain_, support_, nullptr,
            std::make_shared<SystemInfoManagerImpl>(), nullptr, std::make_shared<testing::RecordingWindows>(journal_),
            nullptr, health_, protection_, installed_, panel_, [] { return false; },
            [](bool) {}, [this] { return developerUid_; }, [] { return std::string("en"); },
            [] { return 150000; }, clock_, paths, executor_.executor(), executor_.executor()});
    }

    fs::path home() const { return dir_.path() / "home"; }
    fs::path outside() const { return dir_.path() / "elsewhere"; }
    ui::Settings settings() {
        return callOnce<ui::Settings>(executor_, [&](auto r) { service_->getSettings({}, r); });
    }
    ui::OptionalError exportSettings(const std::string& path) {
        ui::Path request;
        request.set_path(path);
        return callOnce<ui::OptionalError>(executor_, [&](auto r) { service_->exportSettings(request, r); });
    }
    // Plays one trip through the panel and returns the path the page would get: the picked path,
    // or "" for none. A picked path is granted as a side effect.
    std::string select(std::optional<std::string> answer) {
        panel_->answer = std::move(answer);
        return callOnce<ui::SelectFilePath>(executor_, [&](auto r) { service_->selectFile({}, r); }).path();
    }

    tessiva::testing::TempDir dir_;
    testing::Journal journal_;
    testing::TestExecutor executor_;
    // Declared before service_, because the service's path policy points to it: members are
    // destroyed in reverse order, so the service goes first.
    webui::PathGrantStore grants_;
    // Read through a lambda at each snapshot, so a test can change it between calls.
    std::optional<double> developerUid_;
    std::shared_ptr<runtime::ManualClock> clock_ = std::make_shared<runtime::ManualClock>();
    std::shared_ptr<test_support::MemoryItemStore> store_;
    std::shared_ptr<Keychain> keychain_;
    std::shared_ptr<SharedSettingsStorageImpl> shared_;
    std::shared_ptr<UserSettings> user_;
    std::shared_ptr<UserSettingsServiceImpl> userService_;
    std::shared_ptr<testing::FakeImportExport> importExport_ = std::make_shared<testing::FakeImportExport>();
    std::shared_ptr<RecordingSupport> support_ = std::make_shared<RecordingSupport>();
    std::shared_ptr<FixedProtection> protection_ = std::make_shared<FixedProtection>();
    std::shared_ptr<testing::FixedHealth> health_ = std::make_shared<testing::FixedHealth>();
    std::shared_ptr<NoInstalledState> installed_ = std::make_shared<NoInstalledState>();
    std::shared_ptr<ScriptedPanel> panel_ = std::make_shared<ScriptedPanel>();
    std::unique_ptr<SettingsServiceImpl> service_;
};

// Each row sets the stored values and checks the snapshot made from them. The rows cover both
// sides of the seven-day limit, option numbers in and out of range, and the user id with and
// without an override.
TEST_F(SettingsServiceTest, GetSettingsTable) {
    // Taken once for all rows; the boundary rows need the clock to stand still between here and
    // the calls.
    const double now = std::chrono::duration<double>(clock_->wallNow().time_since_epoch()).count();
    struct Case {
        const char* name;
        std::optional<double> lastUpdate;  // seconds since 1970; none: never updated
        int64_t quit, theme;
        // The raw keychain text. Among the values used here, only the exact "true" turns debug
        // logging on.
        std::string debugItem;
        std::optional<double> uid;
        bool moreThanSevenDays;
        ui::QuitReaction quitReaction;
        ui::Theme themeMessage;
        bool debugLogging;
        bool non501;
    };
    // The last row combines the fallbacks: options 5 and 7 are unknown, and without an override
    // the expected flag depends on the account running the test.
    const std::vector<Case> cases = {
        {"never updated", std::nullopt, 0, 0, "true", 501, true, ui::QuitReaction_ask, ui::Theme_system, true, false},
        {"exactly seven days", now - 604800, 1, 1, "True", 502, false, ui::QuitReaction_quit, ui::Theme_light, false,
         true},
        {"a second more", now - 604801, 2, 2, "false", 501, true, ui::QuitReaction_keepRunning, ui::Theme_dark, false,
         false},
        {"in the future", now + 86400, 5, 7, "", std::nullopt, false, ui::QuitReaction_ask, ui::Theme_system, false,
         getuid() != 501},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.lastUpdate) {
            userService_->lastFiltersUpdateTime.set(SettingsDate{*c.lastUpdate});
        } else {
            // Removes the stored entry, so the service meets a missing date and not one left by an
            // earlier run of the loop.
            userService_->lastFiltersUpdateTime.container()->remove("lastFiltersUpdateTime");
        }
        user_->setQuitOption(c.quit);
        user_->setThemeOption(c.theme);
        // Written straight into the store, which allows texts such as "True" that a setter taking
        // a bool would not be given.
        store_->put(KeychainItemKey::debugLogging, c.debugItem, false);
        developerUid_ = c.uid;
        const auto s = settings();
        EXPECT_EQ(s.last_update_more_seven_days(), c.moreThanSevenDays);
        EXPECT_EQ(s.quitreaction(), c.quitReaction);
        EXPECT_EQ(s.theme(), c.themeMessage);
        EXPECT_EQ(s.debug_logging(), c.debugLogging);
        EXPECT_EQ(s.non_501_user(), c.non501);
        EXPECT_EQ(s.release_variant(), ui::ReleaseVariants_standAlone);
        // The snapshot does not set this field or the next one, so both keep the message's
        // default.
        EXPECT_FALSE(s.real_time_filters_update());
        EXPECT_FALSE(s.mail_protection_enabled());
        EXPECT_TRUE(s.protection_enabled());
    }
    // One refresh for each of the four rows.
    EXPECT_EQ(installed_->refreshes, 4);
}

// The health check reports whether the login item needs attention; the page is told
// whether it is enabled.
TEST_F(SettingsServiceTest, TheLoginItemIsEnabledExactlyWhenItNeedsNoAttention) {
    // Both states are tried, since a single one would also pass with a constant answer.
    for (const bool needsAttention : {false, true}) {
        health_->loginItemNeedsAttention = needsAttention;
        EXPECT_EQ(settings().login_item_enabled(), !needsAttention) << needsAttention;
    }
}

TEST_F(SettingsServiceTest, EnumerationsStoreTheirIntegers) {
    struct Case {
        int message;
        int64_t stored;
    };
    // Unknown, ask and the out-of-range 42 all end up as 0; the cast lets the request carry a
    // number that the enumeration does not name.
    for (const auto& c : {Case{ui::QuitReaction_unknown, 0}, Case{ui::QuitReaction_ask, 0},
                          Case{ui::QuitReaction_quit, 1}, Case{ui::QuitReaction_keepRunning, 2}, Case{42, 0}}) {
        ui::UpdateQuitReactionMessage request;
        request.set_reaction(static_cast<ui::QuitReaction>(c.message));
        callOnce<ui::EmptyValue>(executor_, [&](auto r) { service_->updateQuitReaction(request, r); });
        EXPECT_EQ(user_->quitOption(), c.stored);
    }
    // The same for themes, with 9 as the out-of-range number. These requests take the pool path,
    // unlike the quit reaction.
    for (const auto& c : {Case{ui::Theme_unknown, 0}, Case{ui::Theme_system, 0}, Case{ui::Theme_light, 1},
                          Case{ui::Theme_dark, 2}, Case{9, 0}}) {
        ui::UpdateThemeMessage request;
        request.set_theme(static_cast<ui::Theme>(c.message));
        callOnce<ui::EmptyValue>(executor_, [&](auto r) { service_->updateTheme(request, r); });
        EXPECT_EQ(user_->themeOption(), c.stored);
    }
}

// Follows one path through its life: refused, granted by the panel, accepted, then refused again
// once enough newer picks have replaced it.
TEST_F(SettingsServiceTest, WritesGoOnlyToPickedPathsAndAGrantFadesAfter32Newer) {
    const auto picked = (outside() / "settings.tessivasettings").string();
    // Lying under a root is not enough for writing; the path must have been picked.
    EXPECT_EQ(exportSettings((home() / "autostart.desktop").string()).message(), "Invalid path");
    EXPECT_EQ(exportSettings(picked).message(), "Invalid path");
    // A refused path must not get as far as the import and export service.
    EXPECT_TRUE(importExport_->calls.empty());

    // Cancelling gives an empty path and no grant.
    EXPECT_EQ(select(std::nullopt), "");
    EXPECT_EQ(select(picked), picked);
    EXPECT_FALSE(exportSettings(picked).haserror());
    // The service hands on the resolved path. The expected text resolves the directory and appends
    // the name, because the file itself is never created and fs::canonical needs an existing path.
    EXPECT_EQ(importExport_->calls.back(), "exportSettings " + fs::canonical(outside()).string() +
                                               "/settings.tessivasettings");
    // With these 32 picks there have been 33, one more than the store keeps, so the oldest grant
    // is the one that drops out.
    for (int i = 0; i < 32; ++i) select((outside() / ("other" + std::to_string(i))).string());
    EXPECT_EQ(exportSettings(picked).message(), "Invalid path");

    ui::Path logs;
    // The log export follows the same rule: a file under the root is refused without a pick, and
    // the support fake sees no call.
    logs.set_path((home() / ".profile").string());
    auto refused = callOnce<ui::OptionalError>(executor_, [&](auto r) { service_->exportLogs(logs, r); });
    EXPECT_EQ(refused.message(), "Invalid path");
    EXPECT_TRUE(support_->calls.empty());
}

// Tries three paths for reading, of which only the absolute one that really lies under home gets
// through.
TEST_F(SettingsServiceTest, ImportReadsUnderTheRootsAndRepliesFirst) {
    tessiva::testing::writeFile(home() / "backup.tessivasettings", "zip");
    // Makes a path that looks as if it were under home but resolves to the outside directory, so a
    // check on the text alone would accept it.
    fs::create_directory_symlink(outside(), home() / "link");
    tessiva::testing::writeFile(outside() / "x.tessivasettings", "zip");
    for (const auto& path : {(home() / "link" / "x.tessivasettings").string(), std::string("backup.tessivasettings"),
                             (home() / "backup.tessivasettings").string()}) {
        ui::Path request;
        request.set_path(path);
        callOnce<ui::EmptyValue>(executor_, [&](auto r) { service_->importSettings(request, r); });
    }
    // Exactly one call: the linked path and the relative one got the same empty reply but were not
    // passed on.
    EXPECT_EQ(importExport_->calls,
              (std::vector<std::string>{"fetchSettingsForImport " + fs::canonical(home()).string() +
                                        "/backup.tessivasettings"}));
    ui::ImportSettingsConfirmation confirm;
    callOnce<ui::EmptyValue>(executor_, [&](auto r) { service_->importSettingsConfirm(confirm, r); });
    // The confirmation was sent without setting a mode, and the fake records the resulting mode as
    // its number.
    EXPECT_EQ(importExport_->calls.back(), "importSettings 2");
}

// Checks that a failure in the support service comes back as an ordinary error reply, with the
// text each method promises.
TEST_F(SettingsServiceTest, FeedbackAndLogsAnswerOnceOnFailure) {
    ui::SupportMessage message;
    message.set_add_logs(false);
    EXPECT_FALSE(callOnce<ui::OptionalError>(executor_, [&](auto r) { service_->sendFeedbackMessage(message, r); })
                     .haserror());
    // Stays set for the rest of the test, so the log export below fails with the same error.
    support_->failure = std::make_exception_ptr(std::runtime_error("HTTP 500"));
    message.set_add_logs(true);
    auto failed = callOnce<ui::OptionalError>(executor_, [&](auto r) { service_->sendFeedbackMessage(message, r); });
    // Feedback passes on the bare error text, while the log export below puts its own words in
    // front.
    EXPECT_EQ(failed.message(), "HTTP 500");
    // The second entry is there although that call failed, which shows that the log flag was
    // carried through in both cases.
    EXPECT_EQ(support_->calls, (std::vector<std::string>{"feedback without logs", "feedback with logs"}));

    const auto picked = (home() / "logs.zip").string();
    // Needed although the file is under home, because writing requires a grant; without it the
    // reply would be "Invalid path" and the failure would not be reached.
    select(picked);
    ui::Path logs;
    logs.set_path(picked);
    auto archive = callOnce<ui::OptionalError>(executor_, [&](auto r) { service_->exportLogs(logs, r); });
    EXPECT_EQ(archive.message(), "Generate logs archive error: HTTP 500");
}

TEST_F(SettingsServiceTest, LastDirectoryRoundTripsAndDefaultsToEmpty) {
    // Nothing has been stored yet, so this covers the missing keychain item.
    EXPECT_EQ(callOnce<ui::StringValue>(executor_, [&](auto r) { service_->getUserActionLastDirectory({}, r); })
                  .value(),
              "");
    ui::StringValue directory;
    directory.set_value("/home/user/Documents");
    callOnce<ui::EmptyValue>(executor_, [&](auto r) { service_->updateUserActionLastDirectory(directory, r); });
    // Reads through the raw load and its UTF-8 check, so it also shows that both methods use the
    // same keychain item.
    EXPECT_EQ(callOnce<ui::StringValue>(executor_, [&](auto r) { service_->getUserActionLastDirectory({}, r); })
                  .value(),
              "/home/user/Documents");
}

}  // namespace
}  // namespace tessiva::app::services
