/*
 * Keeps block counts per page, address and blocker type, and decides while recording whether a
 * block raises the ads total. The lookups use find() so that asking about an unknown page does not
 * create it.
 */
#include "extension/stats/DeduplicationState.h"

#include <algorithm>
#include <atomic>

#include "shared/logger/Logger.h"

namespace tessiva::extension {

bool DeduplicationState::registerBlock(int64_t pageKey, const std::string& url, app::SafariBlockerType type) {
    if (type == app::SafariBlockerType::privacy) return false;
    Page& page = counts_[pageKey];
    auto [entry, added] = page.byUrl.try_emplace(url, PerType{});
    if (added) {
        page.arrival.push_back(&entry->first);
        if (page.arrival.size() > kMaxAddressesPerPage) {
            static std::atomic<bool> logged{false};
            if (!logged.exchange(true)) {
                LogWarn("A page reported more than " + std::to_string(kMaxAddressesPerPage) +
                        " distinct blocked addresses; its oldest are forgotten");
            }
            // The new address is at the back, so the one erased is a different one and `entry`
            // stays valid.
            page.byUrl.erase(page.byUrl.find(*page.arrival.front()));
            page.arrival.pop_front();
        }
    }
    PerType& perType = entry->second;
    int64_t& mine = perType[static_cast<size_t>(type)];
    // Taken before the increment, so only a blocker already level with the maximum adds an ad.
    // With counts 1 and 0, the second blocker reaches 1 and returns false; the first reaches 2 and
    // returns true.
    const int64_t largest = *std::max_element(perType.begin(), perType.end());
    ++mine;
    return largest < mine;
}

int64_t DeduplicationState::count(int64_t pageKey, const std::string& url, app::SafariBlockerType type) const {
    auto page = counts_.find(pageKey);
    if (page == counts_.end()) return 0;
    auto entry = page->second.byUrl.find(url);
    if (entry == page->second.byUrl.end()) return 0;
    return entry->second[static_cast<size_t>(type)];
}

size_t DeduplicationState::addressCount(int64_t pageKey) const {
    auto page = counts_.find(pageKey);
    return page == counts_.end() ? 0 : page->second.byUrl.size();
}

}  // namespace tessiva::extension
