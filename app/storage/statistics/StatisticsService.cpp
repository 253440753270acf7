/*
 * Puts a layer over the statistics store that logs store exceptions instead of passing them on.
 * Queries fall back to zero, so a caller cannot tell a failed read from an empty period. A reset
 * clears the store first and then publishes a fresh random token in the shared settings, from
 * which another process can see that a reset took place.
 */
#include "app/storage/statistics/StatisticsService.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <stdexcept>

#include <fmt/format.h>

#include "shared/logger/Logger.h"

namespace tessiva::app {

StatisticsServiceImpl::StatisticsServiceImpl(std::shared_ptr<StatisticsStore> store,
                                             std::shared_ptr<SharedSettingsStorage> sharedSettings)
    : store_(std::move(store)), sharedSettings_(std::move(sharedSettings)) {}

int64_t StatisticsServiceImpl::getStatistics(StatisticsPeriod period, std::optional<SafariBlockerType> blockerType) {
    try {
        return store_->queryStatistics(period, blockerType);
    } catch (const std::exception& e) {
        LogError(fmt::format("Failed to query statistics for period={}, {}: {}", text(period),
                             blockerType ? "blocker=" + std::string(rawValue(*blockerType)) : "all blockers",
                             e.what()));
        return 0;
    }
}

int64_t StatisticsServiceImpl::getAdsBlockedTotal(StatisticsPeriod period) {
    try {
        return store_->queryAdsBlockedTotal(period);
    } catch (const std::exception& e) {
        LogError(fmt::format("Failed to query ads-blocked total for period={}: {}", text(period), e.what()));
        return 0;
    }
}

void StatisticsServiceImpl::resetStatistics() {
    try {
        store_->resetAll();
    } catch (const std::exception& e) {
        LogError(fmt::format("Failed to reset statistics: {}", e.what()));
        // Returns before the token is written: the stored counts are still there, so pending ones
        // must not be dropped either.
        return;
    }
    // A new random value makes every reset a visible change of the same key.
    sharedSettings_->sharedUserDefaults().set(kStatisticsResetTokenKey, makeUuidString());
}

std::string makeUuidString() {
    std::array<unsigned char, 16> bytes{};
    size_t filled = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
    // continues from what is already filled.
    while (filled < bytes.size()) {
        ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("no random bytes for a UUID");
        }
        filled += static_cast<size_t>(n);
    }
    // The high four bits of byte 6 hold the version and the top two bits of byte 8 the variant;
    // the rest stays random. 0xA7 becomes 0x47 in byte 6, and 0xFF becomes 0xBF in byte 8.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
    std::string out;
    out.reserve(36);
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give groups of 8-4-4-4-12 digits: 32 digits and 4
        // dashes fill the reserved 36.
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out += fmt::format("{:02X}", bytes[i]);
    }
    return out;
}

}  // namespace tessiva::app
