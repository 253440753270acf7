/*
 * Parses each entry once and feeds the whole list to a single BlockerAutomatonBudget. Entries with
 * at least one filter that is not plain are set aside with their places; the other readable ones
 * are added first, and only then are the set-aside ones admitted in list order. Refusals come back
 * numbered by set-aside entry and are turned into list places through countedAt.
 */
#include "converter/JoinedListCount.h"

#include <nlohmann/json.hpp>

#include "converter/BlockerAutomatonBudget.h"
#include "converter/BlockerEntry.h"

namespace tessiva::converter {

std::vector<std::pair<std::size_t, std::string>> entriesPastJoinedListBound(const std::vector<std::string>& entries,
                                                                            std::stop_token stop) {
    BlockerAutomatonBudget budget;
    std::vector<BlockerEntry> parsed(entries.size());
    std::vector<bool> read(entries.size(), false);
    std::vector<std::vector<BlockerAutomatonBudget::Filter>> counted;
    std::vector<std::size_t> countedAt;  // the place of each counted entry
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // With the last argument false, malformed text yields a discarded value instead of a
        // throw.
        const auto json = nlohmann::ordered_json::parse(entries[i], nullptr, false);
        if (json.is_discarded()) continue;
        try {
            parsed[i] = json.get<BlockerEntry>();
        } catch (const nlohmann::json::exception&) {
            continue;
        }
        // Entries that failed above stay false here, which keeps their default-made BlockerEntry
        // out of the second pass.
        read[i] = true;
        std::vector<BlockerAutomatonBudget::Filter> filters;
        BlockerAutomatonBudget::forEachFilter(parsed[i], [&](const std::string& filter, bool caseSensitive, bool frame) {
            if (!BlockerAutomatonBudget::isPlain(filter))
                filters.push_back({filter, caseSensitive, frame, budget.actionOf(parsed[i])});
        });
        if (filters.empty()) continue;
        for (const auto& filter : filters) budget.keepGroupOf(filter);
        counted.push_back(std::move(filters));
        countedAt.push_back(i);
    }
    // The plain filters make the groups' states before any counted one comes.
    for (std::size_t i = 0, next = 0; i < entries.size(); ++i) {
        if (next < countedAt.size() && countedAt[next] == i) {
            ++next;
            continue;
        }
        if (!read[i]) continue;
        BlockerAutomatonBudget::forEachFilter(parsed[i], [&](const std::string& filter, bool caseSensitive, bool frame) {
            budget.addOther(filter, caseSensitive, frame, parsed[i]);
        });
    }
    auto answers = budget.admitInOrder(counted, stop);
    std::vector<std::pair<std::size_t, std::string>> past;
    // Only the first `reached` answers are read; entries after them are not reported.
    for (std::size_t k = 0; k < answers.reached; ++k)
        if (answers.refusals[k]) past.emplace_back(countedAt[k], std::move(*answers.refusals[k]));
    return past;
}

}  // namespace tessiva::converter
