#include "converter/BlockerAutomatonBudget.h"

#include <cmath>

#include "converter/PatternCost.h"
#include "converter/UrlFilterAutomaton.h"

namespace tessiva::converter {

BlockerAutomatonBudget::BlockerAutomatonBudget(const std::vector<Filter>& costly)
    : room_(std::uint64_t{PatternCost::kMostStates} * PatternCost::kMostStates) {
    for (const Filter& filter : costly) groups_.try_emplace(key(filter.text, filter.caseSensitive, filter.frame));
}

std::string BlockerAutomatonBudget::key(std::string_view filter, bool caseSensitive, bool frame) {
    std::string out = UrlFilterAutomaton::split(filter, caseSensitive).head;
    if (frame) out.insert(out.begin(), '\x02');
    return out;
}

void BlockerAutomatonBudget::addOther(std::string_view filter, bool caseSensitive, bool frame) {
    const auto found = groups_.find(key(filter, caseSensitive, frame));
    if (found == groups_.end()) return;
    Group& group = found->second;
    group.bytes += filter.size();
    // Past the bound the group is too large to count and only the count says so.
    if (group.bytes <= kMostGroupBytes) group.filters.push_back({std::string(filter), caseSensitive, frame});
}

std::optional<std::size_t> BlockerAutomatonBudget::count(const std::vector<Filter>& filters, std::size_t most) {
    UrlFilterAutomaton automaton;
    for (const Filter& filter : filters) automaton.add(filter.text, filter.caseSensitive);
    return automaton.deterministicStates(most);
}

std::optional<std::string> BlockerAutomatonBudget::admit(const std::vector<Filter>& filters) {
    struct Before {
        Group* group;
        std::size_t size;
        std::optional<std::size_t> states;
    };
    std::vector<Before> changed;
    std::uint64_t room = room_;
    std::optional<std::string> refusal;
    for (const Filter& filter : filters) {
        Group& group = groups_[key(filter.text, filter.caseSensitive, filter.frame)];
        if (!group.counted) {
            group.counted = true;
            if (group.bytes <= kMostGroupBytes) group.states = count(group.filters, kMostGroupStates);
        }
        changed.push_back({&group, group.filters.size(), group.states});
        const std::uint64_t before = group.states.value_or(kMostGroupStates);
        const auto most = static_cast<std::size_t>(std::sqrt(static_cast<double>(before * before + room)));
        group.filters.push_back(filter);
        const auto states = group.states ? count(group.filters, most) : std::nullopt;
        if (!states) {
            refusal = PatternCost::tooManyStates(most, true);
            break;
        }
        room -= std::uint64_t{*states} * *states - before * before;
        group.states = states;
    }
    if (refusal) {
        for (auto it = changed.rbegin(); it != changed.rend(); ++it) {
            it->group->filters.resize(it->size);
            it->group->states = it->states;
        }
        return refusal;
    }
    room_ = room;
    return std::nullopt;
}

}  // namespace tessiva::converter
