/*
 * Checks flag listing, undo grouping, running blocks on a loop thread and cancellation between
 * progresses. The loop test runs an executor on a second thread and registers it as the main queue
 * for part of its course, so it has to unregister the loop again before stopping it.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/runtime/Runtime.h"
#include "shared/containers/MainQueue.h"
#include "shared/progress/OptionSetIterator.h"
#include "shared/progress/Progress.h"
#include "shared/progress/RunLoop.h"

namespace tessiva {
namespace {

template <class Set>
std::vector<Set> members(Set set) {
    // Drains the iterator until it returns nothing, which also shows that the listing ends.
    std::vector<Set> result;
    OptionSetIterator<Set> iterator(set);
    while (auto next = iterator.next()) result.push_back(*next);
    return result;
}

enum class Flags : uint8_t { a = 1, f = 32 };

TEST(OptionSetIterator, ListsEachFlagLowestFirst) {
    EXPECT_TRUE(members<uint32_t>(0).empty());
    EXPECT_EQ(members<uint32_t>(33), (std::vector<uint32_t>{1, 32}));
    // -128 as int8_t is the bit pattern 0x80, a single flag in the highest bit; it must come back
    // as -128.
    EXPECT_EQ(members<int8_t>(-128), std::vector<int8_t>{-128});
    // -1 has all 64 bits set, so each bit counts as a member.
    EXPECT_EQ(members<int64_t>(-1).size(), 64u);
    EXPECT_EQ(members(static_cast<Flags>(33)), (std::vector<Flags>{Flags::a, Flags::f}));

    // 0b1011 holds 1, 2 and 8. After 1 is taken, the copy carries its own position: both continue
    // with 2, and the copy skips the unset 4 to reach 8.
    OptionSetIterator<uint16_t> first(0b1011);
    first.next();
    OptionSetIterator<uint16_t> copy = first;
    EXPECT_EQ(first.next(), 2);
    EXPECT_EQ(copy.next(), 2);
    EXPECT_EQ(copy.next(), 8);
    EXPECT_EQ(copy.next(), std::nullopt);
}

TEST(ProgressUndo, OneManagerPerProgressFromAnyThread) {
    Progress progress;
    std::vector<std::shared_ptr<UndoManager>> seen(8);
    std::vector<std::thread> threads;
    // Each thread writes only its own slot, and the slots are read after the joins, so the vector
    // needs no lock.
    for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = progress.undoManager(); });
    for (auto& thread : threads) thread.join();
    for (const auto& manager : seen) EXPECT_EQ(manager, seen[0]);
    EXPECT_NE(Progress().undoManager(), seen[0]);

    Progress other;
    // Occupies the manager's key with a value of another type; the first call must replace it and
    // the second must find the replacement.
    other.setUserInfoObject(std::string(Progress::kUndoManagerUserInfoKey), std::string("not a manager"));
    const auto made = other.undoManager();
    EXPECT_EQ(other.undoManager(), made);
}

TEST(ProgressUndo, GroupsUndoAsOneNewestFirst) {
    UndoManager undo;
    std::vector<int> log;
    undo.registerUndo([&] { log.push_back(0); });
    undo.beginUndoGrouping();
    undo.registerUndo([&] { log.push_back(1); });
    undo.registerUndo([&] { log.push_back(2); });
    undo.endUndoGrouping();
    // Takes only the finished group, 2 before 1; the action registered before it stays behind as a
    // group of its own.
    undo.undo();
    EXPECT_EQ(log, (std::vector<int>{2, 1}));
    EXPECT_TRUE(undo.canUndo());
    undo.removeAllActions();
    EXPECT_FALSE(undo.canUndo());
    undo.undo();
    // Still two entries: action 0 was discarded by removeAllActions, so the last undo had nothing
    // to run.
    EXPECT_EQ(log.size(), 2u);
}

TEST(RunLoop, PerformSyncRunsOnTheLoopThreadAndWaits) {
    auto loop = runtime::makeIoMainExecutor();
    std::thread runner([&] { loop->run(); });
    std::thread::id ranOn;
    // The block writes ranOn on the other thread; performSync returns only after that, so reading
    // it next is no race.
    performSync(loop->executor(), [&] { ranOn = std::this_thread::get_id(); });
    EXPECT_EQ(ranOn, runner.get_id());

    setMainQueue(loop.get());
    // The test's own thread is not the loop's, so the calls below have to travel to the loop and
    // back.
    EXPECT_FALSE(isMainQueue());
    EXPECT_EQ(safeMainSync([] { return isMainQueue() ? 1 : 0; }), 1);
    // Called on the main queue itself it runs in place instead of waiting for itself.
    EXPECT_EQ(safeMainSync([] { return safeMainSync([] { return 5; }); }), 5);
    // The exception is thrown on the loop thread and must reach the caller, with the loop still
    // usable.
    EXPECT_THROW(safeMainSync([]() -> int { throw std::runtime_error("x"); }), std::runtime_error);
    setMainQueue(nullptr);
    loop->stop();
    runner.join();
}

}  // namespace
}  // namespace tessiva

namespace tessiva {
namespace {

TEST(ProgressCancellation, AParentCancelsItsChildrenNotTheOtherWay) {
    auto parent = std::make_shared<Progress>(10);
    auto child = std::make_shared<Progress>(100);
    auto sibling = std::make_shared<Progress>(100);
    parent->addChild(child, 1);
    parent->addChild(sibling, 2);
    EXPECT_EQ(child->parent(), parent);
    EXPECT_EQ(sibling->pendingUnitCountInParent(), 2);
    // isCancelled looks only upwards, so neither the parent nor the sibling notices this.
    child->cancel();
    EXPECT_TRUE(child->isCancelled());
    EXPECT_FALSE(parent->isCancelled());
    EXPECT_FALSE(sibling->isCancelled());
    parent->cancel();
    // The sibling's own flag was never set; the answer comes from the parent.
    EXPECT_TRUE(sibling->isCancelled());
    child->setKind("export");
    child->setLocalizedDescription("Exporting");
    EXPECT_EQ(child->kind(), "export");
    EXPECT_EQ(child->localizedDescription(), "Exporting");
}

}  // namespace
}  // namespace tessiva
