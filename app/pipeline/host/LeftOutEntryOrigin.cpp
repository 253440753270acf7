/*
 * Traces a content-blocker entry back to a user rule by converting the rules one at a time and
 * comparing the results. The host gets a callback that collects the enabled rules anew at each
 * call and searches them.
 */
#include "app/pipeline/host/LeftOutEntryOrigin.h"

#include <nlohmann/json.hpp>

#include <span>

#include "app/pipeline/conversion/RuleInLog.h"
#include "converter/ContentBlockerConverter.h"

namespace tessiva::app {

std::optional<std::string> userRuleGivingEntry(const std::string& entry, const std::vector<std::string>& userRules) {
    // Compared as JSON values: the worker and the converter may write keys and escapes apart.
    const auto wanted = nlohmann::json::parse(entry, nullptr, false);
    // Parsing is told not to throw, so an unreadable entry arrives here as a discarded value.
    if (wanted.is_discarded()) return std::nullopt;
    converter::ContentBlockerConverter converter;
    const auto version = converter::SafariVersion::autodetect();
    for (const auto& rule : userRules) {
        // One rule per conversion, since entries of a joint result could not be told apart by
        // rule.
        const auto converted = converter.convertArray(std::span<const std::string>(&rule, 1), version);
        const auto entries = nlohmann::json::parse(converted.safariRulesJSON, nullptr, false);
        if (!entries.is_array()) continue;
        for (const auto& candidate : entries) {
            // The first match wins: of two rules giving the same entry, the earlier is named.
            if (candidate == wanted) return "the user rule \"" + ruleInLog(rule) + "\"";
        }
    }
    return std::nullopt;
}

void nameLeftOutEntriesByUserRules(platform::ContentBlockerHost& host, std::weak_ptr<flm::FLM> manager) {
    host.nameLeftOutEntries([manager](const std::string& entry) -> std::optional<std::string> {
        const auto strong = manager.lock();
        if (!strong) return std::nullopt;
        std::vector<std::string> enabled;
        for (auto& rule : strong->getUserRules()) {
            if (rule.isEnabled) enabled.push_back(std::move(rule.ruleText));
        }
        return userRuleGivingEntry(entry, enabled);
    });
}

}  // namespace tessiva::app
