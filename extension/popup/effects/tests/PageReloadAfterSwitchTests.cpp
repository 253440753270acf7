#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "extension/popup/effects/EffectRunner.h"
#include "extension/popup/effects/PageReloadAfterSwitch.h"
#include "extension/popup/testing/PopupFakes.h"

namespace tessiva::extension {
namespace {

using namespace testing;
namespace A = Store::action;
namespace E = Store::effect;

// Builds that land when the test says so.
class GatedEngineBuilds final : public EngineBuilds {
public:
    double stamp = 40;
    std::vector<std::pair<double, runtime::Clock::Duration>> waits;
    runtime::AsyncStream<bool> landed;

    double current() override { return stamp; }
    runtime::Task<bool> newerThan(double since, runtime::Clock::Duration limit) override {
        waits.emplace_back(since, limit);
        std::optional<bool> arrived = co_await landed.next();
        co_return arrived.value_or(false);
    }
};

// The real effect runner over a fake main application and browser, wrapped.
struct ReloadRig {
    std::optional<Store::Action> run(Store::Effect effect) { return runToEnd(io, reloading->run(std::move(effect))); }

    asio::io_context io;
    std::shared_ptr<FakeSafariApi> api = std::make_shared<FakeSafariApi>();
    std::shared_ptr<FakeSafariApp> safari = std::make_shared<FakeSafariApp>();
    std::shared_ptr<GatedEngineBuilds> builds = std::make_shared<GatedEngineBuilds>();
    std::shared_ptr<EffectRunner> runner = std::make_shared<EffectRunner>(EffectRunner::Dependencies{
        api, std::make_shared<FakeDiscovery>(), safari, [] {}, io.get_executor(), std::make_shared<FakeAppearance>()});
    std::shared_ptr<PageReloadAfterSwitch> reloading = std::make_shared<PageReloadAfterSwitch>(
        PageReloadAfterSwitch::Dependencies{runner, safari, builds, io.get_executor()});
};

// Pausing a site reloads the page that was in front when the switch was flipped, once
// the build after the change is in place, not before.
TEST(PageReloadAfterSwitchTest, TheSiteSwitchReloadsItsPageOnceTheNextBuildIsInPlace) {
    ReloadRig rig;
    const auto switched = rig.safari->page;
    EXPECT_EQ(rig.run(E::SetFilteringStatusForUrl{"https://shop.example/", false}),
              Store::Action(A::SetFilteringStatusCompleted{rig.api->answerTime}));
    drain(rig.io);
    EXPECT_EQ(switched->reloads.load(), 0) << "the page would still get the site's rules";
    ASSERT_EQ(rig.builds->waits.size(), 1u);
    EXPECT_EQ(rig.builds->waits[0].first, 40) << "the build in place when the switch was flipped";
    EXPECT_EQ(rig.builds->waits[0].second, PageReloadAfterSwitch::kBuildLimit);

    // The user moved to another tab meanwhile: the switched page reloads all the same.
    rig.safari->page = std::make_shared<FakePage>();
    rig.builds->landed.send(true);
    drain(rig.io);
    EXPECT_EQ(switched->reloads.load(), 1);
    EXPECT_EQ(rig.safari->page->reloads.load(), 0);
}

// The global switch takes effect once stored: the page reloads at once.
TEST(PageReloadAfterSwitchTest, TheProtectionSwitchReloadsThePageAtOnce) {
    for (const bool enable : {false, true}) {
        ReloadRig rig;
        EXPECT_EQ(rig.run(E::SetProtectionStatus{enable}),
                  Store::Action(A::SetProtectionStatusCompleted{rig.api->answerTime}));
        EXPECT_EQ(rig.safari->page->reloads.load(), 1) << enable;
        EXPECT_TRUE(rig.builds->waits.empty());
    }
}

// Nothing reloads when the switch failed, with no page in front, or for other effects;
// the runner's answer passes through unchanged.
TEST(PageReloadAfterSwitchTest, NothingElseReloads) {
    struct Row {
        const char* name;
        const char* failing;  // the main application's call that fails; none when null
        bool noWindow;
        Store::Effect effect;
    };
    const Row rows[] = {
        {"site switch refused", "setFilteringStatusWithUrl", false, E::SetFilteringStatusForUrl{"https://a.example/", false}},
        {"protection switch refused", "setProtectionStatus", false, E::SetProtectionStatus{false}},
        {"no window", nullptr, true, E::SetFilteringStatusForUrl{"https://a.example/", true}},
        {"other effect", nullptr, false, E::RefreshPrereqs{false, "https://a.example/"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ReloadRig rig;
        ReloadRig plain;
        if (row.failing) {
            rig.api->failures[row.failing] = otherClientError();
            plain.api->failures[row.failing] = otherClientError();
        }
        if (row.noWindow) rig.safari->window = plain.safari->window = nullptr;
        const auto page = rig.safari->page;
        EXPECT_EQ(rig.run(row.effect), runToEnd(plain.io, plain.runner->run(row.effect)));
        rig.builds->landed.send(true);
        drain(rig.io);
        EXPECT_EQ(page->reloads.load(), 0);
        EXPECT_TRUE(rig.builds->waits.empty());
    }
}

}  // namespace
}  // namespace tessiva::extension
