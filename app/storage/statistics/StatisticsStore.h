#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "app/storage/blockers/SafariBlockerType.h"
#include "app/storage/statistics/StatisticsPeriod.h"
#include "platform/runtime/Clock.h"

namespace tessiva::app {

class SqliteDatabase;

class StatisticsStoreError : public std::runtime_error {
public:
    enum class Kind { failedToLoadStore, failedToLoadStoreURL, appGroupContainerUnavailable, operationFailed };
    StatisticsStoreError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

using BlockerCounts = std::map<SafariBlockerType, int64_t>;

// Blocked requests per local calendar day and blocker type, plus one de-duplicated daily
// total. Operations throw StatisticsStoreError when the store fails.
class StatisticsStore {
public:
    virtual ~StatisticsStore() = default;
    // Adds the positive counts to today's rows (entries of 0 or less are skipped).
    virtual void addCounts(const BlockerCounts& counts) = 0;
    virtual void addAdsBlockedTotal(int64_t count) = 0;
    // Both of the above in one transaction (the total only when above 0): either the
    // whole batch is stored or, on an error, nothing is.
    virtual void addBatch(const BlockerCounts& counts, int64_t adsBlockedTotal) = 0;
    // Sum over the period for one blocker type, or all seven when none is given; the
    // daily total is never part of it.
    virtual int64_t queryStatistics(StatisticsPeriod period, std::optional<SafariBlockerType> blockerType) = 0;
    virtual int64_t queryAdsBlockedTotal(StatisticsPeriod period) = 0;
    virtual void resetAll() = 0;
};

// The store file "BlockingStatistics.sqlite" in the group container's statistics folder,
// opened by the extension host (which adds) and the main application (which queries and
// clears) at the same time. Every call is one transaction; a row exists at most once
// per (day, blocker type), enforced by the table itself.
class SharedStatisticsStoreImpl final : public StatisticsStore {
public:
    // In the group container of the per-user data root.
    explicit SharedStatisticsStoreImpl(std::shared_ptr<runtime::Clock> clock = runtime::Clock::system());
    // `busyTimeout`: how long a call waits for the other program's write lock.
    SharedStatisticsStoreImpl(const std::filesystem::path& groupFolder, std::shared_ptr<runtime::Clock> clock,
                              std::chrono::milliseconds busyTimeout = kDefaultBusyTimeout);

    static constexpr std::chrono::milliseconds kDefaultBusyTimeout{5000};
    ~SharedStatisticsStoreImpl() override;

    const std::filesystem::path& storePath() const { return storePath_; }

    void addCounts(const BlockerCounts& counts) override;
    void addAdsBlockedTotal(int64_t count) override;
    void addBatch(const BlockerCounts& counts, int64_t adsBlockedTotal) override;
    int64_t queryStatistics(StatisticsPeriod period, std::optional<SafariBlockerType> blockerType) override;
    int64_t queryAdsBlockedTotal(StatisticsPeriod period) override;
    void resetAll() override;

private:
    void open(const std::filesystem::path& groupFolder);
    std::unique_ptr<SqliteDatabase> loadPersistentStore();
    std::unique_ptr<SqliteDatabase> recoverPersistentStore(const std::exception& loadError);
    int64_t today() const;
    // Adds to one row inside the caller's transaction; returns the old count, if any.
    std::pair<std::optional<int64_t>, int64_t> addToRow(int64_t day, std::string_view type, int64_t added);
    // The row work of addCounts and addAdsBlockedTotal, inside the caller's transaction.
    void addCountRows(int64_t day, const BlockerCounts& counts);
    void addTotalRow(int64_t day, int64_t count);
    // Runs `work` in one write transaction; errors come out as StatisticsStoreError.
    void writeTransaction(const std::function<void()>& work);

    std::shared_ptr<runtime::Clock> clock_;
    std::chrono::milliseconds busyTimeout_ = kDefaultBusyTimeout;
    std::filesystem::path storePath_;
    std::mutex mutex_;
    std::unique_ptr<SqliteDatabase> db_;
};

// Used when the store cannot be opened: adds nothing, counts nothing, never fails.
class NoOpStatisticsStore final : public StatisticsStore {
public:
    void addCounts(const BlockerCounts&) override {}
    void addAdsBlockedTotal(int64_t) override {}
    void addBatch(const BlockerCounts&, int64_t) override {}
    int64_t queryStatistics(StatisticsPeriod, std::optional<SafariBlockerType>) override { return 0; }
    int64_t queryAdsBlockedTotal(StatisticsPeriod) override { return 0; }
    void resetAll() override {}
};

}  // namespace tessiva::app
