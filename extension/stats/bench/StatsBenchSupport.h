#pragma once

#include <malloc.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/storage/settings/SharedSettingsStorage.h"
#include "platform/preferences/UserDefaults.h"

namespace tessiva::extension::bench {

inline constexpr int kUrlsPerReport = 8;

// The blocked addresses of one page, like those of a news page's ad and tracker hosts.
inline std::vector<std::string> blockedUrls(int64_t page) {
    std::vector<std::string> urls;
    for (int i = 0; i < kUrlsPerReport; ++i)
        urls.push_back("https://ads" + std::to_string(i) + ".example.net/serve/" + std::to_string(page) +
                       "/banner.js?slot=" + std::to_string(i));
    return urls;
}

// Shared settings in a folder of the benchmark's own.
inline std::shared_ptr<app::SharedSettingsStorage> inMemorySettings() {
    static auto folder = std::filesystem::temp_directory_path() / "tessiva-bench-record-settings";
    return std::make_shared<app::SharedSettingsStorageImpl>(
        std::make_shared<platform::UserDefaults>("bench.statistics", folder));
}

// The bytes the process's heap holds now.
inline size_t heapInUse() { return mallinfo2().uordblks; }

}  // namespace tessiva::extension::bench
