#include "converter/BlockerAutomatonBudget.h"

#include <algorithm>
#include <array>

#include "converter/PatternCost.h"
#include "converter/SimpleRegex.h"

namespace tessiva::converter {

namespace {

bool isAlphanumeric(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// A class at `at` (its "[") that holds only separators, none negated or a range: it
// passes one of a few characters that no letter or digit of a text can stand for.
bool skipSeparatorClass(std::string_view filter, std::size_t& at) {
    std::size_t i = at + 1;
    if (i < filter.size() && filter[i] == '^') return false;
    for (; i < filter.size() && filter[i] != ']'; ++i) {
        if (filter[i] == '\\') ++i;
        if (i >= filter.size() || isAlphanumeric(filter[i]) || filter[i] == '-') return false;
    }
    if (i >= filter.size()) return false;
    at = i + 1;
    return true;
}

// What the converter writes around text, each matched from one start at most.
constexpr std::array<std::string_view, 3> kPlainStarts{SimpleRegex::kDomainStart, "^[^:]+://+", R"(^(https?:\/\/)([^\/]+))"};
constexpr std::string_view kPlainFrameEnd = "([/:?#].*)?$";
constexpr std::size_t kMostPlainClasses = 2;

constexpr std::array<bool, 256> bytesOf(std::string_view bytes) {
    std::array<bool, 256> out{};
    for (const char c : bytes) out[static_cast<unsigned char>(c)] = true;
    return out;
}
// Bytes that make a filter not plain wherever they stand, and every byte that means
// something in a filter.
constexpr auto kSpecial = bytesOf("()*+?|{");
constexpr auto kMeaning = bytesOf("()*+?|{\\.[^$");

}  // namespace

bool BlockerAutomatonBudget::isPlain(std::string_view filter) {
    for (const std::string_view start : kPlainStarts)
        if (filter.starts_with(start)) {
            filter.remove_prefix(start.size());
            break;
        }
    if (filter.ends_with(kPlainFrameEnd)) filter.remove_suffix(kPlainFrameEnd.size());
    // A separator class can be matched from as many starts as the text before it holds
    // separators, doubling the states with each class: a few make at most four times
    // the states of text.
    std::size_t classes = 0;
    for (std::size_t at = 0; at < filter.size();) {
        const char c = filter[at];
        if (c == '\\') {
            at += 2;
        } else if (c == '.') {
            if (at + 1 >= filter.size() || filter[at + 1] != '*') return false;
            at += 2;
        } else if (c == '[') {
            if (!skipSeparatorClass(filter, at) || ++classes > kMostPlainClasses) return false;
            // An optional separator only last, where WebKit drops it.
            if (at < filter.size() && filter[at] == '?') {
                if (at + 1 != filter.size()) return false;
                ++at;
            }
        } else if (c == '^') {
            if (at != 0) return false;
            ++at;
        } else if (c == '$') {
            if (at + 1 != filter.size()) return false;
            ++at;
        } else if (kSpecial[static_cast<unsigned char>(c)]) {
            return false;
        } else {
            // Text up to the next byte that means something.
            while (++at < filter.size() && !kMeaning[static_cast<unsigned char>(filter[at])]) {
            }
        }
    }
    return true;
}

bool BlockerAutomatonBudget::isPlainPattern(std::string_view pattern) {
    return static_cast<std::size_t>(std::count(pattern.begin(), pattern.end(), '^')) <= kMostPlainClasses;
}

void BlockerAutomatonBudget::keepGroupOf(const Filter& filter) {
    groups_.try_emplace(key(filter.text, filter.caseSensitive, filter.frame));
}

const std::string& BlockerAutomatonBudget::key(std::string_view filter, bool caseSensitive, bool frame) {
    reader_.headOf(filter, caseSensitive, key_);
    if (frame) key_.insert(key_.begin(), '\x02');
    return key_;
}

std::string BlockerAutomatonBudget::identity(std::string_view filter, bool caseSensitive) {
    std::string out(filter);
    out += caseSensitive ? '\x01' : '\x02';
    return out;
}

std::uint32_t BlockerAutomatonBudget::actionOf(const BlockerEntry& entry) {
    std::string text = entry.action.type;
    const auto field = [&](const std::optional<std::string>& value) {
        text += '\x1f';
        if (value) text += *value;
    };
    const auto list = [&](const OptionalStrings& values) {
        text += '\x1e';
        if (values)
            for (const std::string& value : *values) {
                text += value;
                text += '\x1f';
            }
    };
    const auto& t = entry.trigger;
    field(entry.action.selector);
    field(t.requestMethod);
    text += t.caseSensitive.value_or(false) ? '1' : '0';
    for (const OptionalStrings* values : {&t.ifDomain, &t.unlessDomain, &t.ifFrameUrl, &t.unlessFrameUrl, &t.loadType,
                                          &t.resourceType, &t.loadContext})
        list(*values);
    return actions_.try_emplace(std::move(text), static_cast<std::uint32_t>(actions_.size())).first->second;
}

void BlockerAutomatonBudget::addOther(std::string_view filter, bool caseSensitive, bool frame, const BlockerEntry& entry) {
    const auto found = groups_.find(key(filter, caseSensitive, frame));
    if (found == groups_.end()) return;
    Group& group = found->second;
    const std::uint32_t action = actionOf(entry);
    if (group.held.insert(identity(filter, caseSensitive)).second) group.bytes += filter.size();
    // Past the bound the group is too large to hold, and the count of its next counted
    // filter says so.
    if (group.bytes <= kMostGroupBytes) group.automaton.add(filter, caseSensitive, action);
}

std::optional<std::size_t> BlockerAutomatonBudget::count(Group& group, std::size_t most, std::stop_token stop) {
    if (group.bytes > kMostGroupBytes) return std::nullopt;
    const auto states = group.automaton.deterministicStates(most, stop);
    work_ += group.automaton.lastCountWork();
    return states;
}

BlockerAutomatonBudget::Group& BlockerAutomatonBudget::groupOf(const Filter& filter) {
    Group& group = groups_[key(filter.text, filter.caseSensitive, filter.frame)];
    if (!group.base) {
        // What the group's other filters make, before any rule is counted in it.
        group.base = count(group, kMostCountedStates, {}).value_or(kMostCountedStates + 1);
        group.states = *group.base;
    }
    return group;
}

std::optional<std::string> BlockerAutomatonBudget::admit(const std::vector<Filter>& filters) {
    return admitInOrder(std::span(&filters, 1)).refusals.front();
}

BlockerAutomatonBudget::Answers BlockerAutomatonBudget::admitInOrder(std::span<const std::vector<Filter>> rules,
                                                                     std::stop_token stop) {
    Answers out;
    out.refusals.resize(rules.size());
    // Runs double while they fit and halve when they do not, down to the one rule that
    // does not: each refusal costs a few counts, each run that fits one.
    std::size_t run = 1;
    for (std::size_t at = 0; at < rules.size() && !stop.stop_requested();) {
        const std::size_t size = std::min(run, rules.size() - at);
        std::optional<std::string> refusal;
        for (std::size_t i = at; i < at + size && !refusal; ++i) refusal = aloneRefusal(rules[i]);
        if (!refusal) refusal = tryRun(rules.subspan(at, size), stop);
        if (stop.stop_requested()) break;
        if (!refusal) {
            at += size;
            run = size * 2;
        } else if (size == 1) {
            out.refusals[at++] = std::move(refusal);
        } else {
            run = size / 2;
        }
        out.reached = at;
    }
    return out;
}

std::optional<std::string> BlockerAutomatonBudget::aloneRefusal(const std::vector<Filter>& filters) {
    // A filter that passes the allowance alone is refused without counting its group (a
    // group's count may merge what the filter alone cannot). Each is counted alone once.
    for (const Filter& filter : filters) {
        std::string id = identity(filter.text, filter.caseSensitive);
        if (fitsAlone_.contains(id)) continue;
        alone_.clear();
        alone_.add(filter.text, filter.caseSensitive);
        if (!alone_.deterministicStates(kAllowance)) return PatternCost::tooManyStates(kAllowance, false);
        fitsAlone_.insert(std::move(id));
    }
    return std::nullopt;
}

std::optional<std::string> BlockerAutomatonBudget::tryRun(std::span<const std::vector<Filter>> run, std::stop_token stop) {
    touched_.clear();
    touchedAt_.clear();
    heldNow_.clear();
    const auto touch = [&](Group& group) -> Touched& {
        const auto [found, added] = touchedAt_.try_emplace(&group, touched_.size());
        if (added) touched_.push_back({&group, group.automaton.mark(), group.bytes, group.states});
        return touched_[found->second];
    };
    for (const std::vector<Filter>& rule : run)
        for (const Filter& filter : rule) {
            Group& group = groupOf(filter);
            Touched& touched = touch(group);
            // The same filter again, for other sites or another action, only ends where it
            // ended: counted once.
            if (std::string id = identity(filter.text, filter.caseSensitive); !group.held.contains(id)) {
                group.held.insert(id);
                heldNow_.emplace_back(&group, std::move(id));
                group.bytes += filter.text.size();
                touched.grown = true;
            }
            group.automaton.add(filter.text, filter.caseSensitive, filter.action);
        }

    std::optional<std::string> refusal;
    std::size_t spent = spent_;
    for (Touched& touched : touched_) {
        if (!touched.grown) continue;
        Group& group = *touched.group;
        if (work_ > kMostCountWork) {
            refusal = std::string(PatternCost::kRefusalStart) + std::string(kCountSpent);
            break;
        }
        const std::size_t most = std::min(group.states + (kAllowance - spent), kMostCountedStates);
        const auto states = *group.base > kMostCountedStates ? std::nullopt : count(group, most, stop);
        if (!states) {
            refusal = PatternCost::tooManyStates(most, true);
            break;
        }
        spent += *states > group.states ? *states - group.states : 0;
        group.states = *states;
    }
    if (!refusal) {
        spent_ = spent;
        return std::nullopt;
    }
    for (auto it = touched_.rbegin(); it != touched_.rend(); ++it) {
        it->group->automaton.rollback(it->mark);
        it->group->bytes = it->bytes;
        it->group->states = it->states;
    }
    for (auto& [group, id] : heldNow_) group->held.erase(id);
    return refusal;
}

}  // namespace tessiva::converter
