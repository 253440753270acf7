// The whole Mail pipeline on its own: the rule converter, the ruleset file in the
// converted-filters folder, the Mail state in the settings, and the reload that
// compiles the ruleset with WebKit under the Mail blocker's identifier.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/pipeline/mail/MailFiltersUpdaterImpl.h"
#include "app/pipeline/mail/MailRulesetConverter.h"
#include "app/pipeline/mail/MailRulesetParts.h"
#include "app/pipeline/supervisor/tests/PipelineFakes.h"
#include "app/pipeline/supervisor/tests/SupervisorTestSupport.h"
#include "app/storage/folders/FileStorage.h"
#include "platform/runtime/ManualClock.h"
#include "testsupport/CapturingLogHandler.h"
#include "testsupport/Eventually.h"

namespace tessiva::app {
namespace {

using namespace std::chrono_literals;
using namespace test_fakes;
using tessiva::testing::eventually;

// A file that cannot be opened reads as an empty string, which differs from "[]", so a missing
// ruleset fails the comparison.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The converter, file storage, state storage and host are the real classes, working in a temporary
// group folder; the filter manager is a fake and the clock is manual. The adapter and the host's
// entry share one file storage, so the host compiles the file the run saved.
class MailPipelineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each rule has its own host name, so a search in the JSON tells which rules came through.
        flm->filterRules[25] = {{"||mail-tracker.example^$image", true}, {"||pixel.example^", false}};
        flm->userRules = {{"||newsletter-ads.example^", true}, {"||kept-off.example^", false}};
    }
    // Takes one update from request to end. The request comes before start(), so it is first held
    // as pending.
    void runOnce() {
        updater->requestUpdate();
        updater->start();
        // The clock may move once the wait is registered: a wait made after the advance would be
        // due a second after the new time.
        ASSERT_TRUE(eventually([&] { return clock->pendingCount() == 1; }));
        clock->advance(1s);
        // The end line is the run's last step, so the file, the state and the reload are settled
        // when this returns.
        ASSERT_TRUE(eventually([&] { return log.contains("Mail filters update ended (ID: 1)"); }));
    }

    // Declared first, so it captures while the other members are built and is destroyed after
    // them.
    tessiva::testing::ScopedLogCapture log;
    tessiva::testing::TempDir group{"mail-group"};
    SettingsFixture settings;
    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
    std::shared_ptr<FakeFLM> flm = std::make_shared<FakeFLM>(journal);
    std::shared_ptr<FiltersStorageImpl> files = std::make_shared<FiltersStorageImpl>(
        std::make_shared<GroupFolderFileServiceImpl>(std::make_shared<TSFileManagerImpl>(group.path())));
    std::shared_ptr<platform::ContentBlockerHost> host = std::make_shared<platform::ContentBlockerHost>(
        std::map<std::string, platform::ContentBlockerHost::Blocker>{mailContentBlocker(*files)},
        group.path() / "store", group.path() / "blocker-states.json");
    std::shared_ptr<MailExtensionStateStorageImpl> stateStorage =
        std::make_shared<MailExtensionStateStorageImpl>(settings.defaults);
    std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
    std::shared_ptr<MailFiltersUpdaterImpl> updater = std::make_shared<MailFiltersUpdaterImpl>(
        std::make_shared<MailRulesetConverter>(std::make_shared<converter::ContentBlockerConverter>(),
                                               std::make_shared<MailRulesetStorageAdapter>(files)),
        std::make_shared<MailRuleProviderImpl>(flm),
        std::make_shared<MailExtensionReloaderImpl>(MailExtensionReloaderImpl::hostReload(host)), settings.settings,
        std::make_shared<MailExtensionStateServiceImpl>(stateStorage), clock);
    std::filesystem::path rulesetFile = files->fileURL(kMailRulesetFileName, std::string(kMailRulesetFileExtension));
};

TEST_F(MailPipelineTest, ProtectionOffWritesAnEmptyRulesetAndStoresUnknown) {
    runOnce();
    EXPECT_EQ(rulesetFile.filename(), "blocking-content-rules-mail.json");
    EXPECT_EQ(readFile(rulesetFile), "[]");
    // writeEmptyRuleset() leaves the counts at 0, and a disabled outcome gives unknown even though
    // the file was written.
    EXPECT_EQ(stateStorage->state(),
              (MailExtension::State{{0, 0, 0, 0}, MailExtension::Status::unknown, std::nullopt}));
    // The state is what the settings keep for the next process.
    MailExtensionStateStorageImpl reread(settings.defaults);
    EXPECT_EQ(reread.state(), stateStorage->state());
}

TEST_F(MailPipelineTest, ProtectionOnGivesACompiledMailBlocker) {
    // Must come before the run, which reads the protection setting once, near its beginning.
    settings.settings->setMailProtection(true);
    runOnce();
    const std::string json = readFile(rulesetFile);
    EXPECT_NE(json.find("mail-tracker"), std::string::npos);
    EXPECT_NE(json.find("pixel"), std::string::npos);  // disabled rules of the Mail filter stay
    EXPECT_NE(json.find("newsletter-ads"), std::string::npos);
    EXPECT_EQ(json.find("kept-off"), std::string::npos);
    const auto state = stateStorage->state();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->status, MailExtension::Status::ok);
    // Two filter rules and one enabled user rule make 3, and as many JSON entries are expected.
    EXPECT_EQ(state->rulesInfo.sourceRulesCount, 3);
    EXPECT_EQ(state->rulesInfo.jsonEntriesCount, 3);
    EXPECT_TRUE(log.contains("[Mail] reloadContentBlocker end (ID: 1)"));
    EXPECT_TRUE(host->isCompiledFromRuleFile(kMailBlockerBundleIdentifier));
    // No waiting is needed: the flag is cleared before the end line that runOnce() waited for.
    EXPECT_FALSE(stateStorage->isInProgress());
}

}  // namespace
}  // namespace tessiva::app
