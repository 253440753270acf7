// Resets the blocking statistics the way the main application does, from a process of
// its own:  tessiva_statistics_resetter <group folder> <group suite folder>
#include <memory>

#include "app/storage/settings/SharedSettingsStorage.h"
#include "app/storage/statistics/StatisticsService.h"
#include "app/storage/support/ProductIdentifiers.h"

using namespace tessiva;

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    try {
        auto store = std::make_shared<app::SharedStatisticsStoreImpl>(argv[1], runtime::Clock::system());
        auto suite = std::make_shared<platform::UserDefaults>(app::kGroupSuiteName, argv[2]);
        auto shared = std::make_shared<app::SharedSettingsStorageImpl>(suite);
        app::StatisticsServiceImpl(store, shared).resetStatistics();
    } catch (const std::exception&) {
        return 1;
    }
    return 0;
}
