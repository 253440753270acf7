/*
 * Checks how one side notices rule builds and settings that another side writes to the same
 * folders. Each test holds both sides in one process: one engine or settings object makes the
 * change, and a second object over the same directory is the one observed. The test blocks until
 * the news arrives, then compares it with the build number that the watching side reports at that
 * moment.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <future>

#include "engine/ConverterRuleParser.h"
#include "extension/browser/testing/InMemoryBrowser.h"
#include "extension/host/EngineBuilds.h"
#include "extension/host/SiteRulesState.h"
#include "platform/preferences/UserDefaults.h"
#include "testsupport/TempDir.h"

namespace tessiva::extension {
namespace {

using namespace std::chrono_literals;

// The wait is taken by value, so the coroutine owns it. The promise is only referred to, so it has
// to outlive the coroutine.
runtime::Task<void> keepArrival(runtime::Task<bool> wait, std::promise<bool>& arrived) {
    const bool value = co_await std::move(wait);
    arrived.set_value(value);
}

// The main application builds in its own container over the same folder; the host's
// wait ends when the build lands, at once for a build already newer, and without one
// at its limit.
TEST(WatchedEngineBuildsTest, AWaitEndsWhenTheNextBuildLands) {
    tessiva::testing::TempDir dir{"engine-builds"};
    const auto parser = std::make_shared<engine::ConverterRuleParser>(converter::SafariVersion::Case::safari16_4);
    auto mainApplication = std::make_shared<engine::WebExtension>(dir.path(), parser);
    auto builds = WatchedEngineBuilds::make(std::make_shared<engine::WebExtension>(dir.path(), parser));
    EXPECT_EQ(builds->current(), 0);
    mainApplication->buildFilterEngine("example.org#$#.ad { display: none !important; }\n");
    const double first = builds->current();
    EXPECT_GT(first, 0);
    EXPECT_TRUE(runtime::blockOn(runtime::poolExecutor(), builds->newerThan(0, 1h))) << "a build already in place";

    std::promise<bool> arrived;
    // It does not matter whether this wait begins before or after the second build lands: it
    // compares with `first`, not with the build in place when it begins, so both orders end in
    // true.
    auto waiting = runtime::spawn(runtime::poolExecutor(), keepArrival(builds->newerThan(first, 1h), arrived));
    mainApplication->buildFilterEngine("example.org#$#.ad { display: none !important; }\nexample.org#$#.ad2 { display: none !important; }\n");
    EXPECT_TRUE(arrived.get_future().get());
    EXPECT_GT(builds->current(), first);
    // get() can return while the coroutine is still finishing after set_value, so this keeps
    // `arrived` alive until it has ended.
    waiting.wait();

    // A build is not newer than itself, so with a limit of zero this returns false at once.
    EXPECT_FALSE(runtime::blockOn(runtime::poolExecutor(), builds->newerThan(builds->current(), 0ms)))
        << "no build came before the limit";
}

// The browser hears what sites get when the host starts and after each change the main
// application makes in its own process: protection, advanced blocking, a new build of
// the rules. A look that finds nothing new tells it nothing.
TEST(SiteRulesStateTest, TheBrowserHearsEachChangeOfWhatSitesGet) {
    tessiva::testing::TempDir dir{"site-rules-state"};
    const auto parser = std::make_shared<engine::ConverterRuleParser>(converter::SafariVersion::Case::safari16_4);
    auto mainEngine = std::make_shared<engine::WebExtension>(dir.path() / "engine", parser);
    // Two settings objects over the same group and folder stand for two processes: the test writes
    // through this one, and the state is given the other.
    app::SharedSettingsStorageImpl mainSettings(std::make_shared<platform::UserDefaults>("group", dir.path() / "prefs"));
    auto settings =
        std::make_shared<app::SharedSettingsStorageImpl>(std::make_shared<platform::UserDefaults>("group", dir.path() / "prefs"));
    auto browser = std::make_shared<testing::InMemoryBrowser>();
    auto builds = WatchedEngineBuilds::make(std::make_shared<engine::WebExtension>(dir.path() / "engine", parser));
    auto state = SiteRulesState::make(SiteRulesState::Dependencies{
        .browser = browser,
        .settings = settings,
        .builds = builds,
        .folders = {dir.path() / "prefs", mainEngine->baseURL()},
        .catalog = [&builds] { return nlohmann::json({{"build", builds->current()}}); },
    });
    state->start();
    // The counts given to waitFor are running totals: 1 for the start, 2 for the build, then 3 to
    // 5 for the settings below. No build exists yet, hence build=0.
    browser->siteRulesStateChanges.waitFor(1);
    EXPECT_EQ(browser->siteRulesStates().back(), "protection=1;advanced=1;build=0");

    mainEngine->buildFilterEngine("example.org#%#window.x = 1;\n");
    browser->siteRulesStateChanges.waitFor(2);
    EXPECT_EQ(browser->siteRulesStates().back(), "protection=1;advanced=1;build=" + fmt::format("{}", builds->current()));
    EXPECT_GT(builds->current(), 0);
    EXPECT_EQ(browser->siteRulesCatalogs().back(), nlohmann::json({{"build", builds->current()}}))
        << "the rules under the new state go with it";

    // The rows build on each other and must keep their order: the second expects protection still
    // off from the first, the third advanced rules still off from the second.
    const struct {
        std::function<void()> change;
        std::string before;
    } changes[] = {
        {[&] { mainSettings.setProtectionEnabled(false); }, "protection=0;advanced=1;build="},
        {[&] { mainSettings.setAdvancedRules(false); }, "protection=0;advanced=0;build="},
        {[&] { mainSettings.setProtectionEnabled(true); }, "protection=1;advanced=0;build="},
    };
    size_t heard = 2;
    for (const auto& c : changes) {
        SCOPED_TRACE(c.before);
        c.change();
        browser->siteRulesStateChanges.waitFor(++heard);
        EXPECT_EQ(browser->siteRulesStates().back(), c.before + fmt::format("{}", builds->current()));
    }
    state->check();
    EXPECT_EQ(browser->siteRulesStates().size(), heard) << "nothing changed, nothing told";
}

}  // namespace
}  // namespace tessiva::extension
