#include "extension/stats/DeduplicationState.h"

#include <algorithm>

namespace tessiva::extension {

bool DeduplicationState::registerBlock(int64_t pageKey, const std::string& url, app::SafariBlockerType type) {
    if (type == app::SafariBlockerType::privacy) return false;
    PerType& perType = counts_[pageKey].try_emplace(url, PerType{}).first->second;
    int64_t& mine = perType[static_cast<size_t>(type)];
    const int64_t largest = *std::max_element(perType.begin(), perType.end());
    ++mine;
    return largest < mine;
}

int64_t DeduplicationState::count(int64_t pageKey, const std::string& url, app::SafariBlockerType type) const {
    auto page = counts_.find(pageKey);
    if (page == counts_.end()) return 0;
    auto entry = page->second.find(url);
    if (entry == page->second.end()) return 0;
    return entry->second[static_cast<size_t>(type)];
}

}  // namespace tessiva::extension
