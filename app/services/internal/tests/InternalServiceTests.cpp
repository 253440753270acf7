/*
 * Checks the window and system requests by recording their effects in one journal. The windows,
 * event bus and workspace fakes all write to it, so an exact comparison of its entries proves both
 * what happened and in which order, and also that refused requests left no trace. Support links
 * and the diagnostics window have small fakes of their own, since a test only needs to set the
 * link or count the showings.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app/services/internal/InternalServiceImpl.h"
#include "app/services/testing/ProtectionFakes.h"
#include "app/services/testing/RecordingWindows.h"
#include "app/services/testing/ReplyGuard.h"
#include "testsupport/TempDir.h"

namespace tessiva::app::services {
namespace {

namespace fs = std::filesystem;
using testing::callOnce;

// Writes each call to the shared journal and reports success, without starting a file manager or
// browser.
class RecordingWorkspace final : public platform::Workspace {
public:
    explicit RecordingWorkspace(testing::Journal& journal) : journal_(journal) {}
    bool showInFileManager(const std::string& path) override {
        journal_.add("show file " + path);
        return true;
    }
    bool openLink(const std::string& url) override {
        journal_.add("open link " + url);
        return true;
    }

private:
    // A reference, so the journal must outlive this object; the fixture declares it before the
    // service that owns the workspace.
    testing::Journal& journal_;
};

class LinkSupport final : public SupportReports {
public:
    // Unset at first, which stands for a report link that could not be made; a test can assign one
    // between two requests.
    std::optional<std::string> link;
    runtime::Task<std::string> applicationState() override { co_return std::string(); }
    runtime::Task<void> exportLogs(std::string, std::string) override { co_return; }
    runtime::Task<void> sendFeedback(FeedbackMessage, std::string) override { co_return; }
    runtime::Task<std::optional<std::string>> reportSiteURL(std::string) override { co_return link; }
};

class CountingDiagnostics final : public DiagnosticsWindowPresenting {
public:
    int shown = 0;
    void show() override { ++shown; }
};

// Passes the same test executor as main and pool, so a report that moves between them is still run
// to its end by one callOnce. Text lookups return the key in brackets, which lets a test see which
// key was asked for.
class InternalServiceTest : public ::testing::Test {
protected:
    InternalServiceTest() {
        fs::create_directories(dir_.path() / "home");
        fs::create_directories(dir_.path() / "elsewhere");
        PathPolicy paths;
        paths.grants = &grants_;
        paths.roots = {(dir_.path() / "home").string()};
        service_ = std::make_unique<InternalServiceImpl>(InternalServiceDependencies{
            windows_, support_, std::make_shared<testing::RecordingEventBus>(journal_),
            std::make_shared<RecordingWorkspace>(journal_), diagnostics_,
            [](const std::string& key) { return "[" + key + "]"; }, [] { return std::string("zh-CN"); }, paths,
            executor_.executor(), executor_.executor()});
    }

    // Takes a pointer to any service method with an empty request and empty reply, and calls it
    // through callOnce, so each use also requires an answer.
    void empty(void (InternalServiceImpl::*method)(const ui::EmptyValue&, ReplyCallback<ui::EmptyValue>)) {
        callOnce<ui::EmptyValue>(executor_, [&](auto r) { ((*service_).*method)({}, r); });
    }

    tessiva::testing::TempDir dir_;
    // Must stay above the windows fake, whose initializer below already takes it by reference.
    testing::Journal journal_;
    testing::TestExecutor executor_;
    webui::PathGrantStore grants_;
    std::shared_ptr<testing::RecordingWindows> windows_ = std::make_shared<testing::RecordingWindows>(journal_);
    std::shared_ptr<LinkSupport> support_ = std::make_shared<LinkSupport>();
    std::shared_ptr<CountingDiagnostics> diagnostics_ = std::make_shared<CountingDiagnostics>();
    std::unique_ptr<InternalServiceImpl> service_;
};

TEST_F(InternalServiceTest, ShowInFileManagerOnlyForConfinedResolvedPaths) {
    const auto home = dir_.path() / "home";
    const auto elsewhere = dir_.path() / "elsewhere";
    tessiva::testing::writeFile(home / "a.txt", "x");
    tessiva::testing::writeFile(elsewhere / "b.txt", "x");
    tessiva::testing::writeFile(elsewhere / "picked.txt", "x");
    // Gives "b.txt" a second path that begins inside the allowed root but resolves outside it.
    fs::create_directory_symlink(elsewhere, home / "link");
    grants_.grant((elsewhere / "picked.txt").string());
    // Five requests, two of them acceptable: the file in the root and the granted one. The link
    // path, the relative "a.txt" and the ungranted "b.txt" are refused, although the files exist.
    for (const auto& path : {(home / "a.txt").string(), (home / "link" / "b.txt").string(), std::string("a.txt"),
                             (elsewhere / "b.txt").string(), (elsewhere / "picked.txt").string()}) {
        ui::Path request;
        request.set_path(path);
        callOnce<ui::EmptyValue>(executor_, [&](auto r) { service_->showInFinder(request, r); });
    }
    // Accepted files appear by their canonical path, in the order requested.
    EXPECT_EQ(journal_.entries(),
              (std::vector<std::string>{"show file " + fs::canonical(home / "a.txt").string(),
                                        "show file " + fs::canonical(elsewhere / "picked.txt").string()}));
}

TEST_F(InternalServiceTest, UserRulesWindowNeedsTheSettingsWindowAndAlwaysAnswers) {
    empty(&InternalServiceImpl::openUserRulesWindow);  // settings closed: logged
    // From here the child window can open; the request made before this line leaves no entry
    // below.
    windows_->settingsOpen = true;
    empty(&InternalServiceImpl::openUserRulesWindow);
    empty(&InternalServiceImpl::openUserRulesWindow);
    empty(&InternalServiceImpl::closeUserRulesWindow);
    empty(&InternalServiceImpl::closeUserRulesWindow);  // already closed: logged
    // Five requests leave three entries. Opening twice is passed on both times, while the first
    // opening and the second closing fail inside the service and are still answered.
    EXPECT_EQ(journal_.entries(), (std::vector<std::string>{"child 0 800x670 [user_rules_editor_title]",
                                                            "child 0 800x670 [user_rules_editor_title]",
                                                            "close child 0"}));
}

TEST_F(InternalServiceTest, SettingsDiagnosticsReportAndLanguage) {
    empty(&InternalServiceImpl::openSettingsWindow);
    empty(&InternalServiceImpl::reportAnIssue);  // no link: nothing opened
    support_->link = "https://reports.example/forward.html?action=report";
    empty(&InternalServiceImpl::reportAnIssue);
    empty(&InternalServiceImpl::openDiagnosticsWindow);
    // The window entry comes before its event, and the first report request adds nothing because
    // no link was set.
    EXPECT_EQ(journal_.entries(),
              (std::vector<std::string>{"show settings", "event SettingsWindowOpened",
                                        "open link https://reports.example/forward.html?action=report"}));
    // Counted apart from the journal, so the diagnostics request does not appear in the entries
    // above.
    EXPECT_EQ(diagnostics_->shown, 1);
    EXPECT_EQ(callOnce<ui::StringValue>(executor_, [&](auto r) { service_->getSystemLanguage({}, r); }).value(),
              "zh-CN");
}

}  // namespace
}  // namespace tessiva::app::services
