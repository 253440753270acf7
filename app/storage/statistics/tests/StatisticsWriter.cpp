// Adds counts to the statistics store from a process of its own, on a fixed day:
//   tessiva_statistics_writer <group folder> <unix time> <rounds>
// Each round adds general 1, privacy 2 and a daily total of 1.
#include <cstdlib>
#include <memory>

#include "app/storage/statistics/StatisticsStore.h"
#include "platform/runtime/ManualClock.h"

using namespace tessiva;

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    auto clock = std::make_shared<runtime::ManualClock>(
        runtime::Clock::WallTime{std::chrono::seconds(std::atoll(argv[2]))});
    try {
        app::SharedStatisticsStoreImpl store(argv[1], clock);
        const int rounds = std::atoi(argv[3]);
        for (int i = 0; i < rounds; ++i) {
            store.addCounts({{app::SafariBlockerType::general, 1}, {app::SafariBlockerType::privacy, 2}});
            store.addAdsBlockedTotal(1);
        }
    } catch (const std::exception&) {
        return 1;
    }
    return 0;
}
