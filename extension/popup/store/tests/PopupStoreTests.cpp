/*
 * Drives a real PopupStore and EffectRunner over fake host objects, all on one io_context that the
 * tests pump by hand. An action goes through the reducer, its effects run against the fakes, and
 * their answers come back to the store as further actions, so one send can cause several state
 * changes. A recording layer between store and runner notes each answer and each task
 * registration. Tests must drain the io_context after sending before they look at effects, answers
 * or subscribers' states, and must end their readers before they return.
 */
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "extension/popup/effects/EffectRunner.h"
#include "extension/popup/store/PopupStore.h"
#include "extension/popup/testing/PopupFakes.h"

namespace tessiva::extension {
namespace {

using namespace testing;
namespace A = Store::action;
namespace E = Store::effect;

// The real runner, with every answer it gives back to the store written down.
class RecordingRunner final : public EffectRunning {
public:
    // The wrapped runner does the work, so timing and cancellation are those of the real one; this
    // class only adds the notes.
    explicit RecordingRunner(std::shared_ptr<EffectRunning> inner) : inner_(std::move(inner)) {}

    runtime::Task<std::optional<Store::Action>> run(Store::Effect effect) override {
        // Copied first because the next line moves the effect away, and the record needs it as the
        // key for answersTo.
        Store::Effect ran = effect;
        std::optional<Store::Action> answer = co_await inner_->run(std::move(effect));
        // Taken only after the co_await, so the mutex is never held while the coroutine is
        // suspended. Entries therefore stand in the order in which effects finished, not in which
        // they started.
        std::lock_guard guard(mutex_);
        answers.emplace_back(std::move(ran), answer);
        co_return answer;
    }

    std::optional<runtime::TaskHandle> registerTask(runtime::TaskHandle handle,
                                                    Store::CancellationCategory category) override {
        {
            // The inner scope releases the mutex before the call to the wrapped runner.
            std::lock_guard guard(mutex_);
            registered.push_back(category);
        }
        return inner_->registerTask(std::move(handle), category);
    }

    // One entry for each finished run of an equal effect, in finishing order; an empty entry means
    // that the run gave the store no action.
    std::vector<std::optional<Store::Action>> answersTo(const Store::Effect& effect) {
        std::lock_guard guard(mutex_);
        std::vector<std::optional<Store::Action>> out;
        for (const auto& [ran, answer] : answers) {
            if (ran == effect) out.push_back(answer);
        }
        return out;
    }

    std::vector<std::pair<Store::Effect, std::optional<Store::Action>>> answers;
    std::vector<Store::CancellationCategory> registered;

private:
    std::shared_ptr<EffectRunning> inner_;
    std::mutex mutex_;
};

// Reads a subscription until it ends or its task is cancelled, keeping what it saw.
runtime::Task<void> readAll(StateSubscription subscription, std::shared_ptr<std::vector<Store::State>> seen) {
    // An empty result from next() marks the end of the subscription. Subscription and list are
    // taken by value, so the coroutine keeps both alive for as long as it runs.
    for (;;) {
        std::optional<Store::State> next = co_await subscription.next();
        if (!next) co_return;
        seen->push_back(*next);
    }
}

class PopupStoreTest : public ::testing::Test {
protected:
    PopupStoreTest() {
        api->state.isProtectionEnabled = true;
        // Above the initial state's timestamp of 0, so the first answer is accepted as newer.
        api->state.lastCheckTime = 5000;
        api->state.logLevel = 2;
        api->state.theme = 0;
        auto real = std::make_shared<EffectRunner>(EffectRunner::Dependencies{
            api, discovery, safari, [this] { ++dismissals; }, io.get_executor(), appearance});
        runner = std::make_shared<RecordingRunner>(real);
        store = PopupStore::make(Store::State::initial(), runner, io.get_executor());
    }

    ~PopupStoreTest() override {
        // The store goes first, then the drain lets the remaining tasks finish while the fakes and
        // the dismissal counter they use still exist.
        store.reset();
        drain(io);
    }

    // Waits for the send itself; the effects it started may still be pending afterwards.
    void send(Store::Action action) { runToEnd(io, store->send(std::move(action))); }

    // A subscriber reading on its own task.
    std::pair<runtime::TaskHandle, std::shared_ptr<std::vector<Store::State>>> subscribe() {
        auto seen = std::make_shared<std::vector<Store::State>>();
        // The subscription is complete before its reader is spawned, so a state published after
        // this helper returns is not missed. The drain below brings the reader to its first wait.
        StateSubscription subscription = runToEnd(io, store->states());
        auto handle = runtime::spawn(io.get_executor(), readAll(std::move(subscription), seen));
        drain(io);
        return {handle, seen};
    }

    size_t subscribers() { return runToEnd(io, store->subscriberCount()); }

    // Declared first and so destroyed last, after the store and the runner that use its executor.
    asio::io_context io;
    std::shared_ptr<FakeSafariApi> api = std::make_shared<FakeSafariApi>();
    std::shared_ptr<FakeDiscovery> discovery = std::make_shared<FakeDiscovery>();
    std::shared_ptr<FakeSafariApp> safari = std::make_shared<FakeSafariApp>();
    std::shared_ptr<FakeAppearance> appearance = std::make_shared<FakeAppearance>();
    int dismissals = 0;
    std::shared_ptr<RecordingRunner> runner;
    std::shared_ptr<PopupStore> store;
};

TEST_F(PopupStoreTest, UnchangedStatePublishesNothingButStartsItsEffects) {
    auto [reader, seen] = subscribe();
    send(A::PopupWillShow{});
    drain(io);
    // The only call made: with the main application not running, the popup's readiness causes no
    // page view telemetry.
    EXPECT_EQ(api->calls(), std::vector<std::string>{"popupPresentationState"});
    EXPECT_TRUE(seen->empty());
    EXPECT_TRUE(store->readSnapshot() == Store::State::initial());
    reader.cancel();
    drain(io);
}

TEST_F(PopupStoreTest, PublishesChangedStatesToSubscribersAndSnapshot) {
    send(A::MainAppRunningChanged{true});  // before the subscription: not delivered
    drain(io);
    const Store::State before = runToEnd(io, store->state());
    EXPECT_TRUE(before.mainAppRunning);
    EXPECT_TRUE(before.protectionEnabled);  // the refresh's answer came back and was reduced

    auto [reader, seen] = subscribe();
    EXPECT_TRUE(seen->empty());
    send(A::PauseTapped{});
    drain(io);
    // The tap, its completion, then the refreshed state (the mock's protection stays on).
    ASSERT_FALSE(seen->empty());
    // The first state seen is the tap's own, published before the main application has answered.
    EXPECT_EQ(seen->front().inFlight, Store::InFlightAction::disabling);
    EXPECT_FALSE(seen->back().inFlight.has_value());
    EXPECT_TRUE(store->readSnapshot() == seen->back());
    const auto calls = api->calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "setProtectionStatus(false)"), calls.end());
    // The completion's answer time goes with the refresh it starts.
    const std::string refresh = "appStateAfter(" + std::to_string(api->answerTime) + ")";
    EXPECT_NE(std::find(calls.begin(), calls.end(), refresh), calls.end());
    reader.cancel();
    drain(io);
}

TEST_F(PopupStoreTest, ATabStampAloneIsAChange) {
    auto [reader, seen] = subscribe();
    // A fresh address that is not paused, so the site switch keeps its value and only the tab's
    // fields differ.
    const Store::TabContext context{Store::SafariWindowToken{2}, "https://a.example/", "a.example", false};
    send(A::TabContextUpdated{TabStats{1, 1, "https://a.example/", 10.0}, context});
    send(A::TabContextUpdated{TabStats{1, 1, "https://a.example/", 10.0}, context});  // the same: nothing
    send(A::TabContextUpdated{TabStats{1, 1, "https://a.example/", 11.0}, context});
    drain(io);
    ASSERT_EQ(seen->size(), 2u);
    EXPECT_EQ(seen->back().tabStats.lastTimeUpdated, 11.0);
    reader.cancel();
    drain(io);
}

TEST_F(PopupStoreTest, CancelledSubscriberStopsAndLeaves) {
    auto [reader, seen] = subscribe();
    EXPECT_EQ(subscribers(), 1u);
    reader.cancel();
    drain(io);
    EXPECT_TRUE(reader.isFinished());
    EXPECT_EQ(subscribers(), 0u);
    // A real state change, which would have reached the list if the reader were still subscribed.
    send(A::MainAppRunningChanged{true});
    drain(io);
    EXPECT_TRUE(seen->empty());
}

TEST_F(PopupStoreTest, DestroyingTheStoreEndsEverySubscription) {
    auto [first, seenFirst] = subscribe();
    auto [second, seenSecond] = subscribe();
    // Nobody cancels the readers here; they finish because their subscriptions end with the store.
    store.reset();
    drain(io);
    EXPECT_TRUE(first.isFinished());
    EXPECT_TRUE(second.isFinished());
}

TEST_F(PopupStoreTest, OnlyTheNewestRefreshAnswers) {
    // Calls of this name wait at the latch, so the second refresh starts while the first is still
    // under way.
    api->held = {"appState"};
    send(A::ToolbarValidationRequested{Store::SafariWindowToken{1}});
    drain(io);
    send(A::ToolbarValidationRequested{Store::SafariWindowToken{1}});
    drain(io);
    ASSERT_EQ(api->latch.waiting(), 2u);  // both calls reached the main application
    api->latch.releaseOne();
    api->latch.releaseOne();
    drain(io);

    // The key has no time because toolbar validation asks for a refresh without one.
    const auto answers = runner->answersTo(E::RefreshAppState{std::nullopt});
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_FALSE(answers[0].has_value());  // superseded, dropped
    ASSERT_TRUE(answers[1].has_value());
    EXPECT_TRUE(std::holds_alternative<A::AppStateChanged>(*answers[1]));
    EXPECT_EQ(runToEnd(io, store->state()).lastAppStateTimestamp, 5002);
}

TEST_F(PopupStoreTest, UntrackedEffectsAreNeverCancelled) {
    // Holding the telemetry call keeps the first tap's task alive while the second tap starts its
    // own, which is when a cancellation would show.
    api->held = {"telemetryActionEvent"};
    send(A::BlockElementTapped{});
    send(A::BlockElementTapped{});
    drain(io);
    // Neither the page message nor the telemetry was registered under a cancellation category.
    EXPECT_TRUE(runner->registered.empty());
    ASSERT_EQ(api->latch.waiting(), 2u);
    api->latch.releaseOne();
    api->latch.releaseOne();
    drain(io);
    EXPECT_EQ(safari->page->messages, (std::vector<std::string>{"blockElementPing", "blockElementPing"}));
    EXPECT_EQ(dismissals, 2);  // both pickers' answers came back
    const auto calls = api->calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(),
                         "telemetryActionEvent(block_element_popup_click,safari_popup_main)"),
              2);
}

}  // namespace
}  // namespace tessiva::extension
