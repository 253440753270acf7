#pragma once

#include <memory>
#include <optional>

#include "app/storage/settings/SharedSettingsStorage.h"
#include "app/storage/statistics/StatisticsStore.h"

namespace tessiva::app {

// The main application's view of the blocking statistics: no call fails; a store error
// is logged and reads as zero.
class StatisticsService {
public:
    virtual ~StatisticsService() = default;
    virtual int64_t getStatistics(StatisticsPeriod period, std::optional<SafariBlockerType> blockerType) = 0;
    virtual int64_t getAdsBlockedTotal(StatisticsPeriod period) = 0;
    // Clears the store; only when that worked, a new reset token tells the extension
    // host to drop the counts it has not written yet.
    virtual void resetStatistics() = 0;
};

class StatisticsServiceImpl final : public StatisticsService {
public:
    StatisticsServiceImpl(std::shared_ptr<StatisticsStore> store, std::shared_ptr<SharedSettingsStorage> sharedSettings);

    int64_t getStatistics(StatisticsPeriod period, std::optional<SafariBlockerType> blockerType) override;
    int64_t getAdsBlockedTotal(StatisticsPeriod period) override;
    void resetStatistics() override;

private:
    const std::shared_ptr<StatisticsStore> store_;
    const std::shared_ptr<SharedSettingsStorage> sharedSettings_;
};

class NoOpStatisticsService final : public StatisticsService {
public:
    int64_t getStatistics(StatisticsPeriod, std::optional<SafariBlockerType>) override { return 0; }
    int64_t getAdsBlockedTotal(StatisticsPeriod) override { return 0; }
    void resetStatistics() override {}
};

// A random (version 4) UUID in canonical upper-case form, 36 characters.
std::string makeUuidString();

}  // namespace tessiva::app
