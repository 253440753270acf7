#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>

#include "app/storage/blockers/SafariBlockerType.h"

namespace tessiva::extension {

// How often each blocker blocked each address on each page. For one address on one
// page the ads count follows the largest number of blocks by any single non-privacy
// blocker: a second blocker blocking the same address adds nothing, the same blocker
// blocking it again adds one.
class DeduplicationState {
public:
    using PerType = std::array<int64_t, app::kSafariBlockerTypeCount>;

    // Far more distinct blocked addresses than a page loads; beyond it the page's oldest
    // address is forgotten (a block of it again counts anew), so a browser reporting ever
    // new addresses for one page cannot grow the host without end.
    static constexpr size_t kMaxAddressesPerPage = 512;

    // Records one block of `url` on the page by `type`; true when it counts as one
    // more ad. Privacy blocks never count and are not recorded.
    bool registerBlock(int64_t pageKey, const std::string& url, app::SafariBlockerType type);

    // The recorded count, 0 when none.
    int64_t count(int64_t pageKey, const std::string& url, app::SafariBlockerType type) const;
    void removePage(int64_t pageKey) { counts_.erase(pageKey); }
    bool hasPage(int64_t pageKey) const { return counts_.count(pageKey) != 0; }
    size_t pageCount() const { return counts_.size(); }
    bool empty() const { return counts_.empty(); }
    // The distinct addresses recorded for the page.
    size_t addressCount(int64_t pageKey) const;

private:
    struct Page {
        std::unordered_map<std::string, PerType> byUrl;
        // The keys of `byUrl` in the order they came (its nodes never move).
        std::deque<const std::string*> arrival;
    };
    std::unordered_map<int64_t, Page> counts_;
};

}  // namespace tessiva::extension
