// Single rules of any filter, and the user rules.
#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include "flm/client/UserRulesVersion.h"
#include "flm/client/FLM.h"
#include "flm/client/UserRulesBound.h"
#include "flm/client/RuleLines.h"

namespace tessiva::flm {

namespace pb = filter_list_manager;

namespace {

// Edits rules by reading the current state, changing it in memory and sending the full result
// back. rulesEditMutex_ is held from the read to the write, so that two edits at once cannot lose
// one another's change. For the user rules, readUserRules and sendUserRules form the two ends of
// that path, and neither takes the mutex: their callers do. Disabled rules are kept as a set of
// texts beside the rules, so enabling or disabling a rule changes that set and leaves the rule
// lines alone.
std::unordered_set<std::string> lineSet(std::string_view text) {
    std::unordered_set<std::string> set;
    for (std::string_view line : textLines(text)) set.emplace(line);
    return set;
}

// The order of the result is whatever the set gives and may differ from one call to the next. That
// is fine for disabled rules, which are looked up by text; do not use it for the rules themselves.
std::vector<std::string> toVector(const std::unordered_set<std::string>& set) {
    return std::vector<std::string>(set.begin(), set.end());
}

}  // namespace

// Changes only the set of disabled texts. With a and b disabled, disabling b and c sends a, b, c,
// while enabling b and c sends just a; erasing c, which was not there, does nothing.
bool FLM::setRules(const std::vector<std::string>& rules, int64_t filterId, bool enabled) {
    constexpr std::string_view function = "setRules(_:filterId:enabled:)";
    const auto id = narrowId(function, filterId);
    if (!id) return false;
    // Taken before the read. Locked only around the write, two callers could start from the same
    // set and the later one would wipe out the earlier change.
    std::lock_guard edit(rulesEditMutex_);
    auto answer = call(function, [&](FLMFacade& f) { return f.getDisabledRules({*id}); });
    if (!answer) return false;
    // A list the framework keeps no disabled rules for starts from none; the change is
    // still sent, so success always means the framework has it.
    std::unordered_set<std::string> disabled;
    if (answer->empty()) {
        logPrefixed(LogLevel::debug, function, [&] { return fmt::format("No disabled rules for {}", filterId); });
    } else {
        disabled = lineSet(answer->Get(0).text());
    }
    for (const auto& rule : rules) {
        if (enabled) {
            disabled.erase(rule);
        } else {
            disabled.insert(rule);
        }
    }
    const auto lines = toVector(disabled);
    // The lambda returns true only to give call() a value to hand back; has_value() then tells a
    // completed save from a failed one.
    return call(function, [&](FLMFacade& f) {
               f.saveDisabledRules(*id, lines);
               return true;
           })
        .has_value();
}

bool FLM::saveActiveRules(int64_t filterId, const std::string& filePath) {
    constexpr std::string_view function = "saveActiveRules(for:toFile:)";
    const auto id = narrowId(function, filterId);
    if (!id) return false;
    return call(function, [&](FLMFacade& f) {
               f.saveRulesToFileBlob(*id, filePath);
               return true;
           })
        .has_value();
}

// The given list takes the place of the filter's disabled rules as a whole. To change single rules
// use setRules, which merges with what is stored.
bool FLM::saveDisabledRules(const std::vector<std::string>& rules, int64_t filterId) {
    constexpr std::string_view function = "saveDisabledRules(_:filterId:)";
    const auto id = narrowId(function, filterId);
    if (!id) return false;
    // Nothing is read here, but the mutex still matters: without it this write could land between
    // the read and the write of setRules and be overwritten.
    std::lock_guard edit(rulesEditMutex_);
    return call(function, [&](FLMFacade& f) {
               f.saveDisabledRules(*id, rules);
               return true;
           })
        .has_value();
}

bool FLM::isUserRulesEnabled() {
    auto filter = getFilter(constants().userRulesId);
    return filter && filter->isEnabled;
}

// Reads the rules as separate entries of the full filter record, where getFilterRules splits one
// text into lines. The order of the rules is kept, and a rule is disabled if its text is among the
// disabled ones.
std::vector<FilterRule> FLM::getUserRules() {
    constexpr std::string_view function = "getUserRules()";
    std::vector<FilterRule> out;
    const int64_t userRulesId = constants().userRulesId;
    const auto id = narrowId(function, userRulesId);
    if (!id) return out;
    auto answer = call(function, [&](FLMFacade& f) { return f.getFullFilterListById(*id); });
    if (!answer) return out;
    if (!*answer) {
        log(LogLevel::error, function, [&] { return fmt::format("getFullFilterListById ({}) -> nil", userRulesId); });
        return out;
    }
    const pb::FilterListRules& rules = (*answer)->rules();
    const std::unordered_set<std::string> disabled(rules.disabled_rules().begin(), rules.disabled_rules().end());
    out.reserve(static_cast<size_t>(rules.rules_size()));
    for (const auto& text : rules.rules()) out.push_back(FilterRule{text, !disabled.count(text)});
    return out;
}

// The whole text must be equal; a part of it is not enough. The same rule stored twice gives two
// entries, and a failed read gives none.
std::vector<FilterRule> FLM::getUserRules(const std::string& withText) {
    auto rules = getFilterRules(constants().userRulesId);
    std::erase_if(rules, [&](const FilterRule& r) { return r.ruleText != withText; });
    return rules;
}

// Empty rules and a failed read are different results here. Callers write back what they get, so
// reading a failure as an empty list would make addUserRule replace all the user's rules with the
// new one. They stop on nullopt instead.
std::optional<std::pair<std::vector<std::string>, std::unordered_set<std::string>>> FLM::readUserRules(
    std::string_view function) {
    const int64_t userRulesId = constants().userRulesId;
    const auto id = narrowId(function, userRulesId);
    if (!id) return std::nullopt;
    auto answer = call(function, [&](FLMFacade& f) { return f.getFilterRulesAsStrings({*id}); });
    if (!answer) return std::nullopt;
    if (answer->empty()) {
        logPrefixed(LogLevel::error, function, [&] { return fmt::format("No rules for {} found", userRulesId); });
        return std::nullopt;
    }
    std::vector<std::string> rules;
    // Each line is copied into its own string because the views point into the answer, which is
    // gone once this method returns.
    for (std::string_view line : textLines(answer->Get(0).rules())) rules.emplace_back(line);
    return std::make_pair(std::move(rules), lineSet(answer->Get(0).disabled_rules()));
}

// Sends the complete state, not a change: whatever is missing from the two lists is gone
// afterwards, and removeUserRules() clears everything by passing two empty ones. The caller holds
// rulesEditMutex_.
bool FLM::sendUserRules(std::string_view function, const std::vector<std::string>& rules,
                        const std::vector<std::string>& disabledRules) {
    const auto id = narrowId(function, constants().userRulesId);
    if (!id) return false;
    pb::FilterListRules record;
    record.set_filter_id(*id);
    record.mutable_rules()->Add(rules.begin(), rules.end());
    record.mutable_disabled_rules()->Add(disabledRules.begin(), disabledRules.end());
    const bool sent = call(function, [&](FLMFacade& f) {
                          f.saveCustomFilterRules(record);
                          return true;
                      }).has_value();
    // Also after a failed call: the framework may have written part of it.
    userRulesChanged();
    return sent;
}

bool FLM::saveUserRules(const std::vector<FilterRule>& rules) {
    std::vector<std::string> texts;
    std::unordered_set<std::string> disabled;
    texts.reserve(rules.size());
    for (const auto& rule : rules) {
        texts.push_back(rule.ruleText);
        // Disabling goes by text, so if the same rule is given once enabled and once disabled,
        // both copies end up disabled.
        if (!rule.isEnabled) disabled.insert(rule.ruleText);
    }
    // Checked before the mutex is taken and before anything is sent, so a refused list leaves the
    // stored rules untouched.
    requireUserRules(texts);
    std::lock_guard edit(rulesEditMutex_);
    return sendUserRules("saveUserRules(_:)", texts, toVector(disabled));
}

bool FLM::saveUserRules(const std::string& text) {
    std::vector<std::string> texts;
    for (std::string_view line : textLines(text)) texts.emplace_back(line);
    requireUserRules(texts);
    std::lock_guard edit(rulesEditMutex_);
    // Plain text has no way to mark a rule as disabled. The empty list therefore enables every
    // line, including rules that were disabled before.
    return sendUserRules("saveUserRules(_:)", texts, {});
}

bool FLM::addUserRule(const std::string& rule, bool toBeggining) {
    constexpr std::string_view function = "addUserRule(_:toBeggining:)";
    // Thrown rather than a false, as below: the caller shows the reason.
    requireUserRule(rule);
    std::lock_guard edit(rulesEditMutex_);
    auto current = readUserRules(function);
    if (!current) return false;
    // These are references into current, so the edits below change the lists that are sent at the
    // end.
    auto& [rules, disabled] = *current;
    // A rule that is already there keeps its place, whatever toBeggining says, and skips the
    // bound, since the number of rules does not grow.
    if (std::find(rules.begin(), rules.end(), rule) != rules.end()) {
        disabled.erase(rule);  // already a user rule: only enable it
    } else {
        // A bound of zero means no bound. Otherwise the count after the addition is checked, so
        // with 99 rules stored it is 100 that is held against the bound. A rule picked out by
        // exemptFromUserRulesBound is added without the check.
        if (cfg_.maxUserRules > 0 && !(cfg_.exemptFromUserRulesBound && cfg_.exemptFromUserRulesBound(rule))) {
            // Thrown rather than a false: the caller shows the reason, not a failed write.
            requireUserRulesWithinBound(rules.size() + 1, cfg_.maxUserRules, [&] { return rules.size(); });
        }
        if (toBeggining) {
            rules.insert(rules.begin(), rule);
        } else {
            rules.push_back(rule);
        }
    }
    if (!sendUserRules(function, rules, toVector(disabled))) return false;
    setUserRulesUpdateTime();
    return true;
}

bool FLM::removeUserRules(const UserRulesRemoveOption& option) {
    constexpr std::string_view function = "removeUserRules(_:)";
    std::lock_guard edit(rulesEditMutex_);
    auto current = readUserRules(function);
    if (!current) return false;
    auto& [rules, disabled] = *current;
    if (const auto* texts = std::get_if<std::vector<std::string>>(&option.choice)) {
        const std::unordered_set<std::string> chosen(texts->begin(), texts->end());
        std::erase_if(rules, [&](const std::string& r) { return chosen.count(r) > 0; });
        // The disabled entry has to go with the rule. addUserRule does not touch the disabled set
        // for a new rule, so an entry left behind would switch the same text off as soon as it was
        // added again.
        for (const auto& text : *texts) disabled.erase(text);
    } else {
        const auto& predicate = std::get<std::function<bool(const std::string&)>>(option.choice);
        std::vector<std::string> kept;
        std::vector<std::string> removed;
        // The predicate reads the rule before push_back moves it away, and the kept rules stay in
        // order. It runs with rulesEditMutex_ held, so a slow predicate holds up other edits.
        for (auto& r : rules) (predicate(r) ? removed : kept).push_back(std::move(r));
        rules = std::move(kept);
        for (const auto& text : removed) disabled.erase(text);
    }
    if (!sendUserRules(function, rules, toVector(disabled))) return false;
    setUserRulesUpdateTime();
    return true;
}

// Needs no read first, because the result is empty whatever was stored. Nothing is returned, so a
// caller cannot learn from this method that the removal failed.
void FLM::removeUserRules() {
    std::lock_guard edit(rulesEditMutex_);
    if (sendUserRules("removeUserRules()", {}, {})) setUserRulesUpdateTime();
}

void FLM::setUserRulesUpdateTime() {
    log(LogLevel::debug, "setUserRulesUpdateTime()", [] { return std::string("Not implemented"); });
}

}  // namespace tessiva::flm
