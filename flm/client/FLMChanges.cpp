// Enabling, installing and removing filters; custom filters.
#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "flm/client/FLM.h"
#include "flm/schema/Codec.h"
#include "shared/errors/Error.h"

namespace tessiva::flm {

namespace pb = filter_list_manager;

// Passes the whole list to the framework in one call, so the framework sees one request rather
// than one per filter. The method returns nothing: neither a failure nor the count that
// enableFilterLists answers with reaches the caller.
void FLM::setFilters(const FilterIdList& ids, bool enabled) {
    constexpr std::string_view function = "setFilters(_:enabled:)";
    const auto narrowed = narrowIds(function, ids);
    if (!narrowed) return;
    call(function, [&](FLMFacade& f) { return f.enableFilterLists(*narrowed, enabled); });
}

// Removes one filter by the route its kind needs, which takes two framework calls: one to read the
// stored record, one to change it. The result is false for a missing manager, the user rules, an
// id that cannot be narrowed, an unknown id or a failed call.
bool FLM::uninstallFilter(int64_t filterId) {
    constexpr std::string_view function = "uninstallFilter(_:)";
    // Only tests that a facade exists and drops it again at once. The steps below get theirs
    // through call.
    if (!acquireFacade().facade) {
        logNotInitialized(function);
        return false;
    }
    // The user rules are refused before the framework is asked about anything, so that no id check
    // or lookup can lead to their deletion.
    if (filterId == constants().userRulesId) {
        logPrefixed(LogLevel::error, function, [] { return "Attempt to delete the user rules"; });
        return false;
    }
    // Ids are 64-bit here but 32-bit in the facade. A plain cast would turn 4294967297 into 1 and
    // remove a different filter.
    const auto id = narrowId(function, filterId);
    if (!id) return false;
    // The result has two levels: the outer one is empty when the call failed, the inner one when
    // the call worked but the framework has no such filter. They are tested in that order, and the
    // second gets its own log entry.
    auto record = call(function, [&](FLMFacade& f) { return f.getStoredFilterMetadataById(*id); });
    if (!record) return false;
    if (!*record) {
        log(LogLevel::error, function, [&] { return fmt::format("getStoredFilterMetadataById ({}) -> nil", filterId); });
        return false;
    }
    // A custom filter is deleted, while any other filter is only marked as not installed through
    // installFilterLists with false. has_value looks at whether the call gave an answer, not at
    // the count inside: a count of 0 still yields true.
    if ((*record)->is_custom()) {
        return call(function, [&](FLMFacade& f) { return f.deleteCustomFilterLists({*id}); }).has_value();
    }
    return call(function, [&](FLMFacade& f) { return f.installFilterLists({*id}, false); }).has_value();
}

// One method serves both directions, since the framework uses the same call for installing and
// uninstalling. An empty list is not filtered out here and is sent on as it is.
void FLM::setIndexFilters(const FilterIdList& ids, bool installed) {
    constexpr std::string_view function = "setIndexFilters(_:installed:)";
    const auto narrowed = narrowIds(function, ids);
    if (!narrowed) return;
    call(function, [&](FLMFacade& f) { return f.installFilterLists(*narrowed, installed); });
}

void FLM::uninstallIndexFilters() {
    constexpr std::string_view function = "uninstallIndexFilters()";
    auto records = call(function, [](FLMFacade& f) { return f.getStoredFiltersMetadata(); });
    if (!records) return;
    FilterIds installed;
    for (const auto& r : *records) {
        if (r.is_installed()) installed.push_back(r.id());
    }
    // With nothing installed the framework call is left out.
    if (installed.empty()) return;
    call(function, [&](FLMFacade& f) { return f.installFilterLists(installed, false); });
}

// The framework's update writes title and trust together, so changing only the trust means reading
// each filter's stored title and sending it back unchanged.
void FLM::setCustomFilters(const FilterIdList& ids, bool trusted) {
    constexpr std::string_view function = "setCustomFilters(_:trusted:)";
    const auto narrowed = narrowIds(function, ids);
    if (!narrowed || narrowed->empty()) return;
    // Filters are handled one after another and the first failure ends the loop without undoing
    // earlier work. With ids 5, 6 and 7 where 6 is unknown, 5 has its new trust value, 6 is logged
    // and 7 is never reached.
    for (int32_t id : *narrowed) {
        auto record = call(function, [&](FLMFacade& f) { return f.getStoredFilterMetadataById(id); });
        if (!record) return;
        if (!*record) {
            log(LogLevel::error, function, [&] { return fmt::format("getStoredFilterMetadataById ({}) -> nil", id); });
            return;
        }
        const std::string title = (*record)->title();
        if (!call(function, [&](FLMFacade& f) { return f.updateCustomFilterMetadata(id, title, trusted); })) return;
    }
}

void FLM::updateCustomFilterMetadata(int64_t filterId, const std::string& title, bool trusted) {
    constexpr std::string_view function = "updateCustomFilterMetadata(_:title:trusted:)";
    const auto id = narrowId(function, filterId);
    if (!id) return;
    call(function, [&](FLMFacade& f) { return f.updateCustomFilterMetadata(*id, title, trusted); });
}

void FLM::removeCustomFilters() {
    constexpr std::string_view function = "removeCustomFilters()";
    auto records = call(function, [](FLMFacade& f) { return f.getStoredFiltersMetadata(); });
    if (!records) return;
    // The user rules' record can carry the custom flag too, so it is kept out by id. Without that
    // test this method would delete the user's own rules with the rest.
    const int64_t userRulesId = constants().userRulesId;
    FilterIds custom;
    for (const auto& r : *records) {
        if (r.is_custom() && r.id() != userRulesId) custom.push_back(r.id());
    }
    if (custom.empty()) return;
    call(function, [&](FLMFacade& f) { return f.deleteCustomFilterLists(custom); });
}

// An empty list counts as success and needs no framework call. Otherwise true means that the
// delete call gave an answer, whatever count it contained.
bool FLM::removeCustomFilters(const FilterIdList& ids) {
    constexpr std::string_view function = "removeCustomFilters(_:)";
    const auto narrowed = narrowIds(function, ids);
    if (!narrowed) return false;
    if (narrowed->empty()) return true;
    return call(function, [&](FLMFacade& f) { return f.deleteCustomFilterLists(*narrowed); }).has_value();
}

int64_t FLM::installCustomFilter(const std::string& url, bool isTrusted, const std::optional<std::string>& title,
                                 const std::optional<std::string>& description, ListAddressOrigin origin,
                                 std::string* failure) {
    constexpr std::string_view function = "installCustomFilter(from:isTrusted:title:description:)";
    // This text stands when call returns without ever running the lambda. Once the lambda runs and
    // throws, the text of that exception replaces it.
    std::string why = "the filter-list manager is not available";
    auto installed = call(function, [&](FLMFacade& f) {
        try {
            return f.installCustomFilterList(url, isTrusted, title, description, origin);
        } catch (...) {
            why = describeError(std::current_exception());
            // Rethrown so that call still sees the failure and returns no value. The catch block
            // exists only to keep the text, which would otherwise not reach this method.
            throw;
        }
    });
    if (!installed) {
        // The pointer may be null when the caller does not want the text.
        if (failure) *failure = why;
        return constants().invalidFilterId;
    }
    // An answer without the new filter's record installed nothing we could name.
    if (*installed == pb::FullFilterList()) {
        logPrefixed(LogLevel::error, function, [&] { return "The framework answered without the installed filter"; });
        return constants().invalidFilterId;
    }
    return installed->id();
}

int64_t FLM::installCustomFilterFromString(const std::string& subscriptionUrl,
                                           std::chrono::system_clock::time_point lastDownloadTime, bool isEnabled,
                                           bool isTrusted, const std::string& filterBody,
                                           const std::optional<std::string>& title,
                                           const std::optional<std::string>& description) {
    constexpr std::string_view function =
        "installCustomFilterFromString(subscriptionUrl:lastDownloadTime:isEnabled:isTrusted:filterBody:title:"
        "description:)";
    // Whole seconds since 1970, truncated toward zero.
    const int64_t seconds =
        std::chrono::duration_cast<std::chrono::seconds>(lastDownloadTime.time_since_epoch()).count();
    // The seconds computed above are signed: a time 1.5 seconds before 1970 is sent as -1, not -2.
    auto installed = call(function, [&](FLMFacade& f) {
        return f.installCustomFilterFromString(subscriptionUrl, seconds, isEnabled, isTrusted, filterBody, title,
                                               description);
    });
    if (!installed) return constants().invalidFilterId;
    // The facade hands back a default record when the response has no filter list, so comparing
    // with an empty one detects that case. Without the test, the default record's id would be
    // returned as if it were a real filter.
    if (*installed == pb::FullFilterList()) {
        logPrefixed(LogLevel::error, function, [&] { return "The framework answered without the installed filter"; });
        return constants().invalidFilterId;
    }
    return installed->id();
}

}  // namespace tessiva::flm
