// The supervisor's user-rule operations. User rules go into every Safari blocker and
// the Mail blocker, so a change asks both updaters.
#include <fmt/format.h>

#include <functional>
#include <stdexcept>

#include "app/pipeline/supervisor/FLMCallTrace.h"
#include "app/pipeline/supervisor/FiltersSupervisorImpl.h"
#include "converter/SafariVersion.h"
#include "flm/client/RuleLines.h"
#include "flm/client/UserRulesBound.h"

namespace tessiva::app {

using runtime::Task;

// Reads and changes the user rules through the filter-list manager, each operation wrapped in a
// traced task that logs under the operation's name. Whole-list saves first check the rules
// themselves, then their number, and only then reach the manager; after the write both updaters
// are asked, and a refused save ends in an exception. Single additions and selective removals ask
// the updaters only when the manager reports a change. The description built here names a removal
// in the trace.
std::string removeOptionDescription(const flm::UserRulesRemoveOption& option) {
    if (const auto* texts = std::get_if<std::vector<std::string>>(&option.choice)) {
        std::vector<std::string> quoted;
        quoted.reserve(texts->size());
        for (const auto& text : *texts) quoted.push_back("\"" + text + "\"");
        return fmt::format("ruleTexts([{}])", fmt::join(quoted, ", "));
    }
    // A predicate is code and has no text to show, so the log gets a fixed placeholder.
    return "matching(<predicate>)";
}

Task<std::vector<flm::FilterRule>> FiltersSupervisorImpl::getUserRules() {
    return traceFLMCall<std::vector<flm::FilterRule>>("getUserRules()", true,
                                                                  [this] { return filtersManager_->getUserRules(); });
}

// Keeps the texts of enabled rules only: of "||a^" on, "||b^" off and "||c^" on, the first and
// third are returned in that order.
Task<std::vector<std::string>> FiltersSupervisorImpl::getUserRuleTexts() {
    const std::vector<flm::FilterRule> rules = co_await getUserRules();
    std::vector<std::string> texts;
    for (const auto& rule : rules) {
        if (rule.isEnabled) texts.push_back(rule.ruleText);
    }
    co_return texts;
}

Task<std::string> FiltersSupervisorImpl::getUserRulesAsString() {
    return traceFLMCall<std::string>("getUserRulesAsString()", true, [this] {
        // The user rules are read as the content of the filter with the special user-rules id.
        // Only the first part of the pair is returned, and a missing content becomes an empty
        // string rather than an error.
        auto content = filtersManager_->getRulesContent(filtersSpecialIds_.userRulesId);
        return content ? content->first : std::string();
    });
}

Task<bool> FiltersSupervisorImpl::isUserRulesEnabled() {
    return traceFLMCall<bool>("isUserRulesEnabled()", true,
                                          [this] { return filtersManager_->isUserRulesEnabled(); });
}

namespace {

// Refused before anything is written, whatever manager keeps the rules.
void boundUserRules(std::size_t count, const std::function<std::size_t()>& storedCount) {
    // The limit follows the detected Safari version. The stored count is passed as a function, so
    // the list is read from the manager only if the check asks for it; it matters for a list that
    // is already over the limit.
    const auto bound = static_cast<std::size_t>(converter::SafariVersion::autodetect().rulesLimit());
    flm::requireUserRulesWithinBound(count, bound, storedCount);
}

// The manager logged why it refused the list; the caller must not go on as if it was saved.
void requireUserRulesSaved(bool saved) {
    // Turns the manager's false into an exception. A caller that saves inside a transaction would
    // otherwise go on to commit.
    if (!saved) throw std::runtime_error("The filter-list manager refused the user rules; they were not saved");
}

}  // namespace

// Both checks throw before saveUserRules of the manager is reached, so a list with one bad rule,
// or one rule too many, leaves the stored rules as they were. The rules are captured by copy,
// since the task can outlive this call.
Task<void> FiltersSupervisorImpl::saveUserRules(std::vector<flm::FilterRule> rules) {
    std::string operation = fmt::format("saveUserRules(rules: [{} items])", rules.size());
    return traceFLMCall<void>(std::move(operation), false, [this, rules] {
        std::vector<std::string> texts;
        texts.reserve(rules.size());
        // The texts of disabled rules are checked too, because they are stored along with the
        // others.
        for (const auto& rule : rules) texts.push_back(rule.ruleText);
        flm::requireUserRules(texts);
        boundUserRules(rules.size(), [this] { return filtersManager_->getUserRules().size(); });
        const bool saved = filtersManager_->saveUserRules(rules);
        requestBothUpdates();
        // Comes after the update requests, so the exception does not prevent them.
        requireUserRulesSaved(saved);
    });
}

// The same steps for a text, which is split into lines for the checks only; the manager gets the
// text as it came. The count compared with the limit is the number of lines that textLines
// returns.
Task<void> FiltersSupervisorImpl::saveUserRules(std::string text) {
    return traceFLMCall<void>("saveUserRules(string)", false, [this, text] {
        const auto lines = flm::textLines(text);
        if (auto refusal = flm::userRulesRefusal(lines)) throw flm::UserRulesRefused(*refusal);
        boundUserRules(lines.size(), [this] { return filtersManager_->getUserRules().size(); });
        const bool saved = filtersManager_->saveUserRules(text);
        requestBothUpdates();
        requireUserRulesSaved(saved);
    });
}

Task<bool> FiltersSupervisorImpl::addUserRule(std::string rule) {
    return traceFLMCall<bool>("addUserRule(_:)", false, [this, rule] {
        // Throws for a text that cannot be a rule, before the manager sees it.
        flm::requireUserRule(rule);
        const bool changed = filtersManager_->addUserRule(rule, true);
        // A false answer means nothing changed, so rebuilding the blockers would be wasted work.
        if (changed) requestBothUpdates();
        return changed;
    });
}

Task<bool> FiltersSupervisorImpl::removeUserRules(flm::UserRulesRemoveOption option) {
    // Built before the task, so the trace names the case and its texts, for example
    // removeUserRules(ruleTexts(["||x^"])).
    std::string operation = "removeUserRules(" + removeOptionDescription(option) + ")";
    return traceFLMCall<bool>(std::move(operation), false, [this, option] {
        const bool changed = filtersManager_->removeUserRules(option);
        if (changed) requestBothUpdates();
        return changed;
    });
}

Task<void> FiltersSupervisorImpl::removeUserRules() {
    return traceFLMCall<void>("removeUserRules()", false, [this] {
        filtersManager_->removeUserRules();
        // The result of this removal is not looked at, so both updaters are asked each time, even
        // if there were no rules.
        requestBothUpdates();
    });
}

}  // namespace tessiva::app
