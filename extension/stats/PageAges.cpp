/*
 * Keeps pages in two linked maps, one sorted by time and one by page holding iterators into the
 * first, so that both change together.
 */
#include "extension/stats/PageAges.h"

namespace tessiva::extension {

void PageAges::touch(int64_t pageKey, double time) {
    // Drops the old time entry first, since emplace would leave an existing iterator in byPage_
    // unchanged.
    remove(pageKey);
    byPage_.emplace(pageKey, byTime_.emplace(time, pageKey));
}

void PageAges::remove(int64_t pageKey) {
    auto found = byPage_.find(pageKey);
    if (found == byPage_.end()) return;
    byTime_.erase(found->second);
    byPage_.erase(found);
}

std::vector<int64_t> PageAges::takeStale(double now, double maxAge) {
    std::vector<int64_t> stale;
    // A page exactly maxAge old stays.
    while (!byTime_.empty() && now - byTime_.begin()->first > maxAge) {
        const int64_t page = byTime_.begin()->second;
        byTime_.erase(byTime_.begin());
        byPage_.erase(page);
        stale.push_back(page);
    }
    return stale;
}

}  // namespace tessiva::extension
