#include "platform/contentblocker/ChokingEntrySearch.h"

#include <algorithm>
#include <deque>

namespace tessiva::platform {
namespace {

std::vector<std::vector<std::size_t>> split(const std::vector<std::size_t>& positions, std::size_t parts) {
    std::vector<std::vector<std::size_t>> groups;
    const std::size_t count = std::min(std::max<std::size_t>(parts, 2), positions.size());
    for (std::size_t i = 0; i < count; ++i) {
        const auto from = positions.begin() + static_cast<std::ptrdiff_t>(positions.size() * i / count);
        const auto to = positions.begin() + static_cast<std::ptrdiff_t>(positions.size() * (i + 1) / count);
        groups.emplace_back(from, to);
    }
    return groups;
}

}  // namespace

std::vector<std::size_t> findChokingEntries(std::size_t entryCount,
                                            const std::function<bool(const std::vector<std::size_t>&)>& chokes,
                                            std::size_t parts) {
    std::vector<std::size_t> all(entryCount);
    for (std::size_t i = 0; i < entryCount; ++i) all[i] = i;
    std::vector<std::size_t> found;
    std::deque<std::vector<std::size_t>> waiting;
    for (auto& group : split(all, parts)) waiting.push_back(std::move(group));
    while (!waiting.empty()) {
        const auto group = std::move(waiting.front());
        waiting.pop_front();
        if (group.empty() || !chokes(group)) continue;
        if (group.size() == 1) {
            found.push_back(group.front());
            continue;
        }
        for (auto& smaller : split(group, parts)) waiting.push_back(std::move(smaller));
    }
    // Every entry choking alone tells of the worker, not of an entry.
    if (found.size() == entryCount) return {};
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace tessiva::platform
