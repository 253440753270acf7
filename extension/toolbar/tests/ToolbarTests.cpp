/*
 * Tests the toolbar in two layers. The decision table calls decideToolbar directly with one
 * changed condition at a time. The validation tests run ToolbarValidation with a real tracker,
 * popup store, settings and events adapter around a fake browser, and check three outcomes: the
 * handler's answer, the icons set on the item, and what reached the popup store. Blocks must be
 * reported before validating, because the badge is computed from the tracker's counts at that
 * moment.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <set>

#include "app/storage/support/ProductIdentifiers.h"
#include "extension/events/testing/StoreProbe.h"
#include "extension/stats/testing/FakeBrowser.h"
#include "extension/toolbar/ToolbarDecision.h"
#include "extension/toolbar/ToolbarValidation.h"
#include "platform/runtime/ManualClock.h"
#include "testsupport/TempDir.h"

namespace tessiva::extension {
namespace {

using B = app::SafariBlockerType;
using Store::OnboardingStatus;
using testing::FakeBrowserPage;
using testing::FakeBrowserPages;
using testing::FakeBrowserWindow;

// Meets every condition for the "on" icon, so a case that changes one field shows the effect of
// that field alone. It is also the store's initial state in the validation tests, which compare
// against its tabContext to show that nothing was reported.
Store::State activeState() {
    Store::State state;
    state.mainAppRunning = true;
    state.xpcAvailable = true;
    state.onboardingStatus = OnboardingStatus::completed;
    state.protectionEnabled = true;
    return state;
}

TEST(ToolbarDecision, IconAndBadgeFollowProtectionPauseSettingAndTotal) {
    struct Case {
        const char* name;
        std::function<void(Store::State&)> change;
        TabStats stats;
        bool showBadge;
        ToolbarAppearance expected;
    };
    const std::string page = "https://news.example/";
    // A null change leaves the active state as it is. The totals sit on the badge's edges: 90 + 9
    // = 99 is the last one shown as a number and 60 + 40 = 100 the first shown as "∞". Two counts
    // of INT64_MAX check that the sum does not overflow.
    const std::vector<Case> cases = {
        {"nothing blocked", nullptr, {0, 0, page, 0}, true, {ToolbarImage::on, ""}},
        {"99", nullptr, {90, 9, page, 0}, true, {ToolbarImage::on, "99"}},
        {"100", nullptr, {60, 40, page, 0}, true, {ToolbarImage::on, "\u221E"}},
        {"counts at the limit of the type", nullptr, {INT64_MAX, INT64_MAX, page, 0}, true, {ToolbarImage::on, "\u221E"}},
        {"badge off", nullptr, {5, 0, page, 0}, false, {ToolbarImage::on, ""}},
        {"paused page", [&](Store::State& s) { s.pausedUrls = {page}; }, {5, 0, page, 0}, true, {ToolbarImage::off, ""}},
        {"a page without address is never paused", [](Store::State& s) { s.pausedUrls = {""}; }, {5, 0, "", 0}, true,
         {ToolbarImage::on, "5"}},
        {"onboarding unknown counts as done", [](Store::State& s) { s.onboardingStatus = OnboardingStatus::unknown; },
         {1, 1, page, 0}, true, {ToolbarImage::on, "2"}},
        {"onboarding not completed", [](Store::State& s) { s.onboardingStatus = OnboardingStatus::notCompleted; },
         {1, 1, page, 0}, true, {ToolbarImage::off, ""}},
        {"protection off", [](Store::State& s) { s.protectionEnabled = false; }, {1, 0, page, 0}, true,
         {ToolbarImage::off, ""}},
        {"main application not running", [](Store::State& s) { s.mainAppRunning = false; }, {1, 0, page, 0}, true,
         {ToolbarImage::off, ""}},
        {"main application not answering", [](Store::State& s) { s.xpcAvailable = false; }, {1, 0, page, 0}, true,
         {ToolbarImage::off, ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Store::State state = activeState();
        // Calling an empty std::function throws, hence the test for the cases without a change.
        if (c.change) c.change(state);
        EXPECT_EQ(decideToolbar(state, c.stats, c.showBadge), c.expected);
    }
}

// Keeps every icon it is given, in order, so a test can tell "set once" from "never set". The
// mutex is there because validations run on the pool executor while the test reads from its own
// thread; images() returns a copy for the same reason.
class FakeToolbarItem final : public ToolbarItem {
public:
    void setImage(ToolbarImage image) override {
        std::lock_guard guard(mutex_);
        images_.push_back(image);
    }
    std::vector<ToolbarImage> images() const {
        std::lock_guard guard(mutex_);
        return images_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<ToolbarImage> images_;
};

// Gives the three answers validation must tell apart: no answer, an answer without an item, and an
// item. Windows are cast without a check, so only a FakeBrowserWindow may be passed in.
class FakeToolbarWindows final : public ToolbarWindows {
public:
    std::map<uintptr_t, std::shared_ptr<FakeToolbarItem>> items;
    std::set<uintptr_t> unanswered;  // windows whose question the browser leaves unanswered
    std::shared_ptr<FakeBrowserWindow> active;

    runtime::Task<ToolbarItemAnswer> toolbarItem(std::shared_ptr<SafariWindow> window) override {
        // Checked before the items, so a window can own an item and still go unanswered.
        if (unanswered.count(static_cast<FakeBrowserWindow&>(*window).id)) co_return std::nullopt;
        auto found = items.find(static_cast<FakeBrowserWindow&>(*window).id);
        // ToolbarItemAnswer(nullptr) is an optional that holds a null pointer: the browser
        // answered that there is no item. It is not the same as the nullopt above, and validation
        // treats the two differently.
        co_return found == items.end() ? ToolbarItemAnswer(nullptr) : ToolbarItemAnswer(found->second);
    }
    runtime::Task<std::shared_ptr<SafariWindow>> activeWindow() override { co_return active; }
    // The token is the window's id, so two windows compare equal exactly when their ids do.
    Store::SafariWindowToken windowToken(const SafariWindow& window) const override {
        return Store::SafariWindowToken{static_cast<const FakeBrowserWindow&>(window).id};
    }
};

// Fills the adapter's dependency with a default-built stream; these tests take the main
// application's running flag from activeState() instead.
class NoRunningApp final : public RunningAppStreaming {
public:
    RunningStates runningStates() override { return RunningStates(runtime::AsyncStream<bool>(), nullptr); }
};

// Wires the parts together as validation needs them. The order of the members matters: each is
// built from those above it, and the temporary folder, declared first, is destroyed last, after
// the settings that use a path inside it.
class ValidationTest : public ::testing::Test {
protected:
    tessiva::testing::TempDir dir;
    std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
    std::shared_ptr<FakeBrowserPages> pages = std::make_shared<FakeBrowserPages>();
    std::shared_ptr<FakeToolbarWindows> windows = std::make_shared<FakeToolbarWindows>();
    std::shared_ptr<PerTabStatsTracker> tracker = PerTabStatsTracker::make(pages, clock);
    std::shared_ptr<testing::EffectLog> effects = std::make_shared<testing::EffectLog>();
    std::shared_ptr<PopupStore> store = PopupStore::make(activeState(), effects);
    // A folder of its own for each test means no badge setting is stored at the start. The tests
    // that expect a number rely on the badge being shown in that case.
    std::shared_ptr<platform::UserDefaults> suite =
        std::make_shared<platform::UserDefaults>(app::kGroupSuiteName, dir.path() / "group-suite");
    std::shared_ptr<app::SharedSettingsStorageImpl> settings = std::make_shared<app::SharedSettingsStorageImpl>(suite);
    std::shared_ptr<ExternalEventsAdapter> events =
        ExternalEventsAdapter::make(store, std::make_shared<NoRunningApp>());
    // The values are matched to the fields of Dependencies by position, so they have to follow its
    // order of declaration.
    ToolbarValidation validation{{windows, pages, tracker, store, settings, events}};

    std::shared_ptr<FakeBrowserWindow> front = std::make_shared<FakeBrowserWindow>(1);
    std::shared_ptr<FakeBrowserWindow> back = std::make_shared<FakeBrowserWindow>(2);
    std::shared_ptr<FakeBrowserPage> frontPage = std::make_shared<FakeBrowserPage>(11, "https://front.example/");
    std::shared_ptr<FakeBrowserPage> backPage = std::make_shared<FakeBrowserPage>(12, "https://back.example/");

    // The item keys 1 and 2 are the ids of the front and back windows. The front one is made
    // active, so only its validation should reach the popup.
    void SetUp() override {
        windows->items[1] = std::make_shared<FakeToolbarItem>();
        windows->items[2] = std::make_shared<FakeToolbarItem>();
        windows->active = front;
        front->setActivePage(frontPage);
        back->setActivePage(backPage);
    }

    // Collects every handler call instead of keeping the last, so a second call would be noticed.
    // If no call came, the check fails and a default pair is returned, because front() on an empty
    // vector is undefined.
    std::pair<bool, std::string> validate(std::shared_ptr<FakeBrowserWindow> window) {
        auto answer = std::make_shared<std::vector<std::pair<bool, std::string>>>();
        runtime::blockOn(runtime::poolExecutor(),
                         validation.validate(window, [answer](bool enabled, std::string badge) {
                             answer->emplace_back(enabled, std::move(badge));
                         }));
        EXPECT_EQ(answer->size(), 1u) << "the handler is called exactly once";
        return answer->empty() ? std::pair<bool, std::string>{} : answer->front();
    }
    // Files the blocks under the page's own id, where the tracker finds them again when validation
    // asks for the window's active page.
    void report(std::shared_ptr<FakeBrowserPage> page, std::vector<std::string> urls, B type) {
        runtime::blockOn(runtime::poolExecutor(), tracker->record(page->id, std::move(urls), type, page));
    }
    Store::State state() { return runtime::blockOn(runtime::poolExecutor(), store->state()); }
};

TEST_F(ValidationTest, TheActiveWindowShowsItsPageCountsAndTellsThePopup) {
    report(frontPage, {"a", "b"}, B::general);
    report(frontPage, {"t"}, B::privacy);
    // Two ads and one tracker add up to a badge of 3.
    EXPECT_EQ(validate(front), (std::pair<bool, std::string>{true, "3"}));
    EXPECT_EQ(windows->items[1]->images(), (std::vector<ToolbarImage>{ToolbarImage::on}));

    const Store::State after = state();
    EXPECT_EQ(after.tabStats.adsBlocked, 2);
    EXPECT_EQ(after.tabStats.trackersBlocked, 1);
    EXPECT_EQ(after.tabContext.url, "https://front.example/");
    EXPECT_EQ(after.tabContext.domain, "front.example");
    EXPECT_EQ(after.tabContext.windowToken, Store::SafariWindowToken{1});
    // Waits for the effect that follows the validation action, since it may run only after
    // validate has returned.
    effects->waitFor(Store::effect::RefreshAppState{std::nullopt});
}

TEST_F(ValidationTest, AWindowBehindUpdatesItsItemAndTellsThePopupNothing) {
    report(backPage, {"a"}, B::general);
    // The handler and the icon come before the check for the active window. Token 2 then differs
    // from the front window's token 1, and validation ends without reporting a tab context or
    // sending an action.
    EXPECT_EQ(validate(back), (std::pair<bool, std::string>{true, "1"}));
    EXPECT_EQ(windows->items[2]->images(), (std::vector<ToolbarImage>{ToolbarImage::on}));
    const Store::State after = state();
    EXPECT_EQ(after.tabContext, activeState().tabContext);
    EXPECT_EQ(effects->count(Store::effect::RefreshAppState{std::nullopt}), 0u);
}

TEST_F(ValidationTest, AWindowWithoutItemIsDisabledWithoutBadge) {
    // The window now answers with no item. Validation reports "disabled" and stops before it reads
    // the counts, so the ad reported next does not show, and the popup hears nothing although this
    // window is in front.
    windows->items.erase(1);
    report(frontPage, {"a"}, B::general);
    EXPECT_EQ(validate(front), (std::pair<bool, std::string>{false, ""}));
    EXPECT_EQ(state().tabContext, activeState().tabContext);
}

// A browser that asks faster than it answers has its oldest questions dropped: a
// validation whose question went unanswered is not answered either, so the button
// stays as it was instead of turning disabled.
TEST_F(ValidationTest, AnUnansweredItemQuestionLeavesTheToolbarAsItWas) {
    windows->unanswered.insert(1);
    report(frontPage, {"a"}, B::general);
    std::vector<std::pair<bool, std::string>> answers;
    // Calls validation directly because the helper expects one handler call, and here there must
    // be none. Capturing by reference works since blockOn returns only when the validation has
    // finished.
    runtime::blockOn(runtime::poolExecutor(), validation.validate(front, [&answers](bool enabled, std::string badge) {
        answers.emplace_back(enabled, std::move(badge));
    }));
    EXPECT_TRUE(answers.empty());
    // The item does exist, so an empty list shows that validation stopped before touching it.
    EXPECT_TRUE(windows->items[1]->images().empty());
    EXPECT_EQ(state().tabContext, activeState().tabContext);
}

TEST_F(ValidationTest, TheBadgeSettingHidesTheCountButNotTheIcon) {
    // The setting is read anew in each validation, so a change made after construction takes
    // effect at the next one.
    settings->setShowSafariToolbarBadge(false);
    report(frontPage, {"a"}, B::general);
    EXPECT_EQ(validate(front), (std::pair<bool, std::string>{true, ""}));
    EXPECT_EQ(windows->items[1]->images(), (std::vector<ToolbarImage>{ToolbarImage::on}));
}

TEST_F(ValidationTest, APageWithoutAddressGivesTheTrackerCountsAndASystemContext) {
    // Without a page the tracker answers zeros, which gives an enabled item with an empty badge.
    // The address stays unset on its way to the events adapter, and the popup's context ends up
    // marked as a system page with an empty domain.
    front->setActivePage(nullptr);
    EXPECT_EQ(validate(front), (std::pair<bool, std::string>{true, ""}));
    const Store::State after = state();
    EXPECT_EQ(after.tabContext.url, std::nullopt);
    EXPECT_TRUE(after.tabContext.isSystemPage);
    EXPECT_EQ(after.tabContext.domain, "");
}

}  // namespace
}  // namespace tessiva::extension
