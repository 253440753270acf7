#include "converter/BlockerAutomatonBudget.h"

#include <algorithm>
#include <cmath>

#include "converter/PatternCost.h"
#include "converter/UrlFilterAutomaton.h"

namespace tessiva::converter {

BlockerAutomatonBudget::BlockerAutomatonBudget(const std::vector<Filter>& costly)
    : room_(std::uint64_t{PatternCost::kMostStates} * PatternCost::kMostStates) {
    for (const Filter& filter : costly) groups_.try_emplace(key(filter.text, filter.caseSensitive, filter.frame));
}

const std::string& BlockerAutomatonBudget::key(std::string_view filter, bool caseSensitive, bool frame) {
    reader_.headOf(filter, caseSensitive, key_);
    if (frame) key_.insert(key_.begin(), '\x02');
    return key_;
}

void BlockerAutomatonBudget::addOther(std::string_view filter, bool caseSensitive, bool frame) {
    const auto found = groups_.find(key(filter, caseSensitive, frame));
    if (found == groups_.end()) return;
    Group& group = found->second;
    group.bytes += filter.size();
    // Past the bound the group is too large to count and only the count says so.
    if (group.bytes <= kMostGroupBytes) group.filters.push_back({std::string(filter), caseSensitive, frame});
}

void BlockerAutomatonBudget::rebuild(Group& group) {
    group.automaton.clear();
    for (const Filter& filter : group.filters) group.automaton.add(filter.text, filter.caseSensitive);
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
            if (group.bytes <= kMostGroupBytes) {
                rebuild(group);
                group.states = group.automaton.deterministicStates(kMostGroupStates);
            }
        }
        changed.push_back({&group, group.filters.size(), group.states});
        const std::uint64_t before = group.states.value_or(kMostGroupStates);
        const auto most = static_cast<std::size_t>(std::sqrt(static_cast<double>(before * before + room)));
        if (most == before && std::find(group.filters.begin(), group.filters.end(), filter) == group.filters.end()) {
            // The allowance is spent: not one state more fits (a filter the automaton has
            // already adds none), and counting would say so only after counting them all.
            refusal = PatternCost::tooManyStates(most, true);
            break;
        }
        group.filters.push_back(filter);
        std::optional<std::size_t> states;
        if (group.states) {
            group.automaton.add(group.filters.back().text, filter.caseSensitive);
            states = group.automaton.deterministicStates(most);
        }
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
        // An automaton cannot take a filter back: built again without the rule's.
        for (const Before& before : changed)
            if (before.group->states) rebuild(*before.group);
        return refusal;
    }
    room_ = room;
    return std::nullopt;
}

}  // namespace tessiva::converter
