// The read side of the service: filters, metadata, rule contents, groups and tags.
#include <fmt/format.h>

#include <unordered_set>

#include "flm/client/FLM.h"
#include "flm/client/RuleLines.h"

namespace tessiva::flm {

namespace pb = filter_list_manager;

// Answers questions about filters, rule texts, groups and tags by asking the framework through
// call() and turning its records into the service's own types. Where a method takes a filter id,
// narrowId checks it first. A refused id, a failed call or a missing record ends in nullopt,
// false, an empty list or an empty string. The filtered lists convert each stored record and then
// choose, while the rule text methods share firstRulesRecord and find disabled rules by comparing
// text. The methods change none of the service's fields, so they need no order among themselves.
std::optional<pb::StoredFilterMetadata> FLM::getStoredFilterMetadata(std::string_view function, int64_t filterId) {
    const auto id = narrowId(function, filterId);
    if (!id) return std::nullopt;
    FacadeLease probe = acquireFacade();
    if (!probe.facade) {
        probe.lock.unlock();
        logNotInitialized("getStoredFilterMetadata(_:function:line:)");
        return std::nullopt;
    }
    probe.lock.unlock();
    auto record = call(function, [&](FLMFacade& f) { return f.getStoredFilterMetadataById(*id); });
    if (!record) return std::nullopt;
    return std::move(*record);
}

// False covers both a filter that is not installed and one whose record could not be read. The two
// checks below share this, so a caller that must tell the cases apart needs
// getStoredFilterMetadata itself.
bool FLM::isIndexFilterInstalled(int64_t filterId) {
    auto record = getStoredFilterMetadata("isIndexFilterInstalled(_:)", filterId);
    return record && record->is_installed();
}

bool FLM::isFilterEnabled(int64_t filterId) {
    auto record = getStoredFilterMetadata("isFilterEnabled(_:)", filterId);
    return record && record->is_enabled();
}

bool FLM::isFilterTrusted(int64_t filterId) {
    auto record = getStoredFilterMetadata("isFilterTrusted(_:)", filterId);
    return record && record->is_trusted();
}

// One id is asked for, so only the first record is looked at. A record can come back with empty
// text, which is why the text is tested as well as the presence of the record.
bool FLM::hasDisabledRules(int64_t filterId) {
    constexpr std::string_view function = "hasDisabledRules(for:)";
    const auto id = narrowId(function, filterId);
    if (!id) return false;
    auto answer = call(function, [&](FLMFacade& f) { return f.getDisabledRules({*id}); });
    return answer && !answer->empty() && !answer->Get(0).text().empty();
}

std::optional<FilterMetadata> FLM::fetchFilterMetadata(const std::string& url, ListAddressOrigin origin) {
    auto metadata =
        call("fetchFilterMetadata(from:)", [&](FLMFacade& f) { return f.fetchFilterListMetadata(url, origin); });
    if (!metadata) return std::nullopt;
    return filterMetadataFrom(*metadata);
}

std::optional<std::pair<FilterMetadata, std::string>> FLM::fetchFilterMetadataWithBody(const std::string& url,
                                                                                       ListAddressOrigin origin) {
    auto answer =
        call("fetchFilterMetadata(from:)", [&](FLMFacade& f) { return f.fetchFilterListMetadataWithBody(url, origin); });
    // Callers get metadata and body together or nothing: a body that arrives without metadata is
    // dropped.
    if (!answer || !answer->has_metadata()) return std::nullopt;
    return std::make_pair(filterMetadataFrom(answer->metadata()), std::move(*answer->mutable_filter_body()));
}

std::optional<FilterInfo> FLM::getFilter(int64_t filterId) {
    constexpr std::string_view function = "getFilter(_:)";
    const auto id = narrowId(function, filterId);
    if (!id) return std::nullopt;
    auto answer = call(function, [&](FLMFacade& f) { return f.getStoredFilterMetadataById(*id); });
    // Two levels of optional are told apart here. The outer one is empty when the call itself did
    // not succeed; the inner one is empty when the framework answered but has no such filter, and
    // only that case is logged in this method.
    if (!answer) return std::nullopt;
    if (!*answer) {
        log(LogLevel::error, function, [&] { return fmt::format("getStoredFiltersMetadataById ({}) -> nil", filterId); });
        return std::nullopt;
    }
    return filterInfoFrom(**answer, constants().userRulesId);
}

// The predicate sees the converted FilterInfo, not the framework's record, and runs after call()
// has returned. Records that pass keep the order in which the framework listed them.
std::vector<FilterInfo> FLM::selectFilters(const std::function<bool(const FilterInfo&)>& predicate) {
    auto records = call("selectFilters(_:)", [](FLMFacade& f) { return f.getStoredFiltersMetadata(); });
    std::vector<FilterInfo> out;
    if (!records) return out;
    const int64_t userRulesId = constants().userRulesId;
    for (const auto& record : *records) {
        FilterInfo info = filterInfoFrom(record, userRulesId);
        if (predicate(info)) out.push_back(std::move(info));
    }
    return out;
}

std::vector<FilterInfo> FLM::getAllFilters() {
    auto records = call("getAllFilters()", [](FLMFacade& f) { return f.getStoredFiltersMetadata(); });
    std::vector<FilterInfo> out;
    if (!records) return out;
    const int64_t userRulesId = constants().userRulesId;
    out.reserve(static_cast<size_t>(records->size()));
    for (const auto& record : *records) out.push_back(filterInfoFrom(record, userRulesId));
    return out;
}

// Custom filters and the user rules belong to the list even when their installed flag is down. A
// catalogue filter with isInstalled false is left out, while a custom one with the same flag stays
// in.
std::vector<FilterInfo> FLM::getInstalledFilters() {
    const int64_t userRulesId = constants().userRulesId;
    return selectFilters([userRulesId](const FilterInfo& f) {
        return f.isInstalled || f.isCustom || f.filterId == userRulesId;
    });
}

// Repeats the condition of getInstalledFilters and adds isEnabled, so that the result is always a
// part of that list. Change the two conditions together.
std::vector<FilterInfo> FLM::getEnabledFilters() {
    const int64_t userRulesId = constants().userRulesId;
    return selectFilters([userRulesId](const FilterInfo& f) {
        return f.isEnabled && (f.isInstalled || f.isCustom || f.filterId == userRulesId);
    });
}

// Joins two answers by filter id: the stored records first, then the rule counts for exactly those
// ids. If either call fails the list is empty, never half filled.
std::vector<std::pair<FilterInfo, int64_t>> FLM::getStoredFilterMetadataWithRulesCount() {
    constexpr std::string_view function = "getStoredFilterMetadataWithRulesCount()";
    std::vector<std::pair<FilterInfo, int64_t>> out;
    auto records = call(function, [](FLMFacade& f) { return f.getStoredFiltersMetadata(); });
    if (!records) return out;
    FilterIds ids;
    for (const auto& record : *records) ids.push_back(record.id());
    auto counts = call(function, [&](FLMFacade& f) { return f.getRulesCount(ids); });
    if (!counts) return out;
    const int64_t userRulesId = constants().userRulesId;
    for (const auto& record : *records) {
        // A filter without a count is left out instead of being given zero. With records 1, 2, 3
        // and counts for 1 and 3, the result holds 1 and 3. The break keeps a filter from
        // appearing twice should its count be repeated.
        for (const auto& count : *counts) {
            if (count.filter_id() == record.id()) {
                out.emplace_back(filterInfoFrom(record, userRulesId), count.rules_count());
                break;
            }
        }
    }
    return out;
}

std::vector<ActiveFilterInfo> FLM::getActiveRulesInfo() {
    auto records = call("getActiveRulesInfo()", [](FLMFacade& f) { return f.getActiveRulesRaw({}); });
    std::vector<ActiveFilterInfo> out;
    if (!records) return out;
    out.reserve(static_cast<size_t>(records->size()));
    for (auto& record : *records) {
        // What activeRules gives back must own its text, because the rules string it was made from
        // is emptied by the next statement.
        out.push_back(ActiveFilterInfo{record.filter_id(), record.group_id(), activeRules(record.rules()),
                                       record.is_trusted()});
        std::string().swap(*record.mutable_rules());  // the text is done with: keep the peak down
    }
    return out;
}

// Shared by the methods that need the rule text of one filter. The record is moved out of the
// answer, since rule lists can be long, and an answer without records is treated like a failed
// call.
std::optional<pb::FilterListRulesRaw> FLM::firstRulesRecord(std::string_view function, int64_t filterId) {
    const auto id = narrowId(function, filterId);
    if (!id) return std::nullopt;
    auto answer = call(function, [&](FLMFacade& f) { return f.getFilterRulesAsStrings({*id}); });
    if (!answer || answer->empty()) return std::nullopt;
    return std::move(*answer->Mutable(0));
}

// The first string holds the rules and the second the disabled ones. Both are moved out of the
// local record, so no text is copied.
std::optional<std::pair<std::string, std::string>> FLM::getRulesContent(int64_t filterId) {
    auto record = firstRulesRecord("getRulesContent(for:)", filterId);
    if (!record) return std::nullopt;
    return std::make_pair(std::move(*record->mutable_rules()), std::move(*record->mutable_disabled_rules()));
}

std::vector<FilterRule> FLM::getFilterRules(int64_t filterId) {
    std::vector<FilterRule> out;
    const auto content = getRulesContent(filterId);
    if (!content) return out;
    const auto disabledLines = textLines(content->second);
    // The set holds views into content->second, so content has to stay alive and unchanged until
    // the loop is done.
    const std::unordered_set<std::string_view> disabled(disabledLines.begin(), disabledLines.end());
    for (std::string_view line : textLines(content->first)) {
        // Rules are matched by their whole text, so one disabled line switches off each copy of
        // it: lines a, b, a with a disabled give off, on, off.
        out.push_back(FilterRule{std::string(line), !disabled.count(line)});
    }
    return out;
}

// An empty string can mean that the rules could not be read or that none of them is enabled.
std::string FLM::getEnabledRulesContent(int64_t filterId) {
    const auto content = getRulesContent(filterId);
    if (!content) return {};
    // With nothing disabled the text goes back exactly as it came, without being split and joined
    // again.
    if (content->second.empty()) return content->first;
    const auto disabledLines = textLines(content->second);
    const std::unordered_set<std::string_view> disabled(disabledLines.begin(), disabledLines.end());
    std::string out;
    for (std::string_view line : textLines(content->first)) {
        if (disabled.count(line)) continue;
        // The separator goes in front of a line once there is text before it, so none is left at
        // the end. Lines a, b, c with b disabled become a, separator, c.
        if (!out.empty()) out += rulesSeparator;
        out += line;
    }
    return out;
}

std::vector<FilterGroup> FLM::getGroups() {
    auto records = call("getGroups()", [](FLMFacade& f) { return f.getAllGroups(); });
    std::vector<FilterGroup> out;
    if (!records) return out;
    const int64_t customGroupId = constants().customGroupId;
    for (const auto& g : *records) {
        // The custom group gets an empty name instead of the framework's, so callers have to
        // recognise it by its id.
        out.push_back(FilterGroup{g.id(), g.id() == customGroupId ? std::string() : g.name(), g.display_number()});
    }
    return out;
}

std::vector<FilterTag> FLM::getTags() {
    auto records = call("getTags()", [](FLMFacade& f) { return f.getAllTags(); });
    std::vector<FilterTag> out;
    if (!records) return out;
    for (const auto& t : *records) out.push_back(FilterTag{t.id(), t.keyword()});
    return out;
}

}  // namespace tessiva::flm
