/*
 * Exercises the container, optional and locking helpers, mostly at their edges: full caches,
 * positions outside a list, keys that collide, absent values and expired deadlines. Cache cases
 * run from a table of writes and the values that should remain, while the other tests call the
 * helpers directly. The last test uses a second thread to check that a wait wakes up on a
 * notification.
 */
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <thread>

#include "shared/containers/Collections.h"
#include "shared/containers/DCache.h"
#include "shared/containers/Locking.h"

namespace tessiva {
namespace {

using Cache = DCache<std::string, int>;
using Step = std::pair<std::string, std::optional<int>>;

// The writes are applied in order to a cache of capacity 2; values lists what is left, oldest
// first.
struct CacheCase {
    const char* name;
    std::vector<Step> writes;
    std::vector<int> values;
};

class DCacheTable : public ::testing::TestWithParam<CacheCase> {};

TEST_P(DCacheTable, EvictsTheEntrySetLongestAgo) {
    Cache cache(2);
    for (const auto& [key, value] : GetParam().writes) cache.set(key, value);
    EXPECT_EQ(cache.values(), GetParam().values);
}

// In rewriteMoves, setting "a" again puts it behind "b", so "c" evicts "b" and leaves 4, 3. In
// nothingStillEvicts, "z" makes room by evicting "a" and then stores nothing, leaving only 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, DCacheTable,
    ::testing::Values(CacheCase{"third", {{"a", 1}, {"b", 2}, {"c", 3}}, {2, 3}},
                      CacheCase{"rewriteMoves", {{"a", 1}, {"b", 2}, {"a", 4}, {"c", 3}}, {4, 3}},
                      CacheCase{"nothingStillEvicts", {{"a", 1}, {"b", 2}, {"z", std::nullopt}}, {2}},
                      CacheCase{"nothingRemoves", {{"a", 1}, {"a", std::nullopt}}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DCache, ReadingDoesNotProtectAndLiteralsAndReset) {
    Cache cache{{"a", 1}, {"b", 2}};
    EXPECT_EQ(cache.capacity(), 2);
    EXPECT_EQ(cache.get("a"), 1);
    cache.set("c", 3);
    // "a" was read just before "c" was set, yet it goes, because age counts from the last set.
    EXPECT_EQ(cache.get("a"), std::nullopt);
    // modify ends in set, so "b" becomes the newest entry: 2 + 10 = 12 now follows 3.
    cache.modify("b", [](std::optional<int>& v) { *v += 10; });
    EXPECT_EQ(cache.values(), (std::vector<int>{3, 12}));
    cache.removeAll();
    EXPECT_EQ(cache.count(), 0u);
    // Capacity 0 is raised to 1, so "y" evicts "x".
    Cache tiny(0);
    tiny.set("x", 1);
    tiny.set("y", 2);
    EXPECT_EQ(tiny.values(), std::vector<int>{2});
}

TEST(Collections, ElementsCasesAndKeys) {
    const std::vector<int> list{1, 2, 3};
    EXPECT_EQ(elementAt(list, 2), 3);
    EXPECT_EQ(elementAt(list, 3), std::nullopt);
    EXPECT_EQ(elementAt(list, -1), std::nullopt);
    enum class Letter { a, b, c };
    constexpr std::array all{Letter::a, Letter::b, Letter::c};
    EXPECT_EQ(caseIndex(all, Letter::c), 2);
    EXPECT_EQ(caseAt(all, 3), std::nullopt);
    EXPECT_EQ(caseAt(all, -1), std::nullopt);
    EXPECT_EQ(caseAt(all, 1), Letter::b);

    const std::map<std::string, int> map{{"a1", 1}, {"a2", 2}, {"b", 3}};
    int combines = 0;
    // "a1" and "a2" both become 'a': the first stores 1, the second calls combine(1, 2) for 3. "b"
    // meets no stored key, so one call is expected.
    const auto byLetter = mapKeys<char>(map, [](const std::string& k) { return k[0]; },
                                        [&](int stored, int added) { ++combines; return stored + added; });
    EXPECT_EQ(combines, 1);
    EXPECT_EQ(byLetter.at('a'), 3);
    // Two of the three keys transform to nothing and are dropped without reaching combine.
    const auto onlyB = compactMapKeys<char>(
        map, [](const std::string& k) -> std::optional<char> { return k == "b" ? std::optional('b') : std::nullopt; },
        [](int a, int) { return a; });
    EXPECT_EQ(onlyB.size(), 1u);
    EXPECT_THROW(mapKeys<char>(map, [](const std::string&) -> char { throw std::runtime_error("no"); },
                               [](int a, int) { return a; }),
                 std::runtime_error);
}

TEST(Collections, AnyEncodableEncodesLikeTheValue) {
    struct Opaque {};
    // Opaque has no conversion to JSON, so make returns nothing instead of failing to compile.
    EXPECT_FALSE(AnyEncodable::make(Opaque{}));
    const auto wrapped = AnyEncodable::make(std::map<std::string, int>{{"x", 1}});
    ASSERT_TRUE(wrapped);
    nlohmann::json out;
    wrapped->encode(out);
    EXPECT_EQ(out, nlohmann::json(std::map<std::string, int>{{"x", 1}}));
}

TEST(Collections, OptionalsAndAssignment) {
    EXPECT_TRUE(isNil(std::optional<int>()));
    EXPECT_TRUE(isNilOrEmpty(std::optional<std::string>("")));
    EXPECT_FALSE(isNilOrEmpty(std::optional<std::string>("x")));
    // The last text holds blanks outside ASCII that take several bytes each, so a test byte by
    // byte would not do.
    for (const auto* blank : {"", " \t", "\xC2\xA0\xE3\x80\x80"}) EXPECT_TRUE(isNilOrWhitespace(std::string(blank)));
    EXPECT_TRUE(isNilOrWhitespace(std::nullopt));
    // A line break is not a horizontal blank, so this counts as text.
    EXPECT_FALSE(isNilOrWhitespace(std::string(" \n")));
    EXPECT_FALSE(isNilOrWhitespace(std::string(" x")));

    int plain = 1;
    assignIfPresent(plain, std::optional<int>());
    assignIfPresent(plain, std::optional<int>(2));
    EXPECT_EQ(plain, 2);
    std::optional<int> target = 5;
    // The outer optional is present but the inner one is empty, which must leave 5 in place and
    // not clear the target.
    assignIfPresent(target, std::optional<std::optional<int>>(std::nullopt));
    EXPECT_EQ(target, 5);
    int calls = 0;
    assignIfNil(target, [&] { ++calls; return std::optional<int>(9); });
    // The target still holds 5, so the producer must not have run.
    EXPECT_EQ(calls, 0);
    target.reset();
    assignIfNil(target, [&] { ++calls; return std::optional<int>(9); });
    EXPECT_EQ(target, 9);
}

TEST(Locking, LockedReleasesOnThrow) {
    std::mutex mutex;
    EXPECT_EQ(locked(mutex, [] { return 7; }), 7);
    EXPECT_THROW(locked(mutex, []() -> int { throw std::runtime_error("x"); }), std::runtime_error);
    // The mutex can be taken again, so the guard let go of it while the exception passed through.
    EXPECT_TRUE(mutex.try_lock());
    mutex.unlock();
}

TEST(Locking, PredicateWaitChecksFirstAndAtTheDeadline) {
    std::mutex mutex;
    std::condition_variable condition;
    std::unique_lock lock(mutex);
    const auto past = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    // The deadline has already passed, but the predicate is tested before any waiting, so the
    // answer is true.
    EXPECT_TRUE(waitUntil(condition, lock, past, [] { return true; }));
    EXPECT_FALSE(waitUntil(condition, lock, past, [] { return false; }));

    bool ready = false;
    // This thread holds the mutex, so the setter cannot change ready until waitUntil releases it
    // by waiting; the notification cannot come too early and be lost.
    std::thread setter([&] {
        std::lock_guard guard(mutex);
        ready = true;
        condition.notify_all();
    });
    // Five minutes is only an upper limit for a slow machine; the wait ends once ready is seen.
    EXPECT_TRUE(waitUntil(condition, lock, std::chrono::steady_clock::now() + std::chrono::minutes(5),
                          [&] { return ready; }));
    lock.unlock();
    setter.join();
}

}  // namespace
}  // namespace tessiva
