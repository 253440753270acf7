// The supervisor's filter, group and custom-filter operations: each is a traced call
// around the filter-list manager, followed by the update requests its change needs.
#include <algorithm>
#include <chrono>
#include <map>

#include "app/pipeline/supervisor/FLMCallTrace.h"
#include "app/pipeline/supervisor/FiltersSupervisorImpl.h"

namespace tessiva::app {

using runtime::Task;

// The body runs on the blocking pool, so it holds its own copies of the arguments and does not
// refer to the parameters. It also holds a plain this pointer, so the supervisor must outlive the
// task. The same goes for the other operations below.
Task<void> FiltersSupervisorImpl::setFilters(std::vector<int64_t> ids, bool enabled) {
    std::string operation =
        "setFilters(" + filterIdsDescription(ids) + ", enabled: " + (enabled ? "true" : "false") + ")";
    return traceFLMCall<void>(std::move(operation), false, [this, ids, enabled] {
        filtersManager_->setFilters(ids, enabled);
        if (enabled) {
            // Newly enabled filters are downloaded by a pass of their own; nobody waits for it.
            auto manager = filtersManager_;
            // The download is started and left to itself, so the trace ends and the Safari update
            // is requested without waiting for it. It captures its own copy of the manager handle
            // and not this.
            runtime::spawn(runtime::poolExecutor(), runtime::offload<void>([manager, ids] {
                manager->updateFiltersByIds(ids, false, false);
            }));
        }
        requestSafariUpdate();
        // The Mail update is requested only when the Mail filter is among the ids, whether it is
        // being switched on or off.
        if (std::find(ids.begin(), ids.end(), kMailFilterId) != ids.end()) mailFiltersUpdater_->requestUpdate();
    });
}

Task<void> FiltersSupervisorImpl::switchLanguageSpecific(bool enabled) {
    std::string operation = std::string("switchLanguageSpecific(") + (enabled ? "true" : "false") + ")";
    return traceFLMCall<void>(std::move(operation), false, [this, enabled] {
        // Only the user setting changes here; no filter is switched by this call itself.
        userSettingsService_->userSettingsManager()->setLanguageSpecific(enabled);
        requestSafariUpdate();
    });
}

Task<void> FiltersSupervisorImpl::updateCustomFilterMetadata(int64_t filterId, std::string title, bool trusted) {
    std::string operation = "updateCustomFilterMetadata(" + std::to_string(filterId) + ")";
    return traceFLMCall<void>(std::move(operation), false, [this, filterId, title, trusted] {
        // The update request comes after the change, so if the manager throws, no update is
        // requested and the error reaches the caller through the trace.
        filtersManager_->updateCustomFilterMetadata(filterId, title, trusted);
        requestSafariUpdate();
    });
}

Task<void> FiltersSupervisorImpl::removeCustomFilters(std::vector<int64_t> ids) {
    std::string operation = "removeCustomFilters(" + filterIdsDescription(ids) + ")";
    return traceFLMCall<void>(std::move(operation), false, [this, ids] {
        // The manager reports a refusal as false. Turning it into an exception makes the trace log
        // the case name as the error, passes the failure to the caller and skips the update
        // request.
        if (!filtersManager_->removeCustomFilters(ids)) {
            throw FiltersSupervisorException(FiltersSupervisorError::cantRemoveCustomFilter);
        }
        requestSafariUpdate();
    });
}

Task<int64_t> FiltersSupervisorImpl::installCustomFilter(std::string url, bool isTrusted,
                                                         std::optional<std::string> title,
                                                         std::optional<std::string> description,
                                                         flm::ListAddressOrigin origin,
                                                         std::shared_ptr<std::string> failure) {
    // The caller requests the Safari update once it has accepted the filter.
    return traceFLMCall<int64_t>(
        "installCustomFilter(from:isTrusted:title:description:)", false,
        [this, url, isTrusted, title, description, origin, failure] {
            // The manager gets a raw pointer to the failure text, null when the caller passed
            // none. The shared pointer held by the lambda keeps the string alive for the whole
            // call. The operation name is fixed text, so it does not carry the address or the
            // title.
            return filtersManager_->installCustomFilter(url, isTrusted, title, description, origin, failure.get());
        });
}

Task<int64_t> FiltersSupervisorImpl::installCustomFilter(CustomFilterDTO filter) {
    return traceFLMCall<int64_t>("installCustomFilter(_:)", false, [this, filter] {
        // The double holds seconds since 1970 and is cut to the clock's own tick: 1.5 becomes a
        // point one and a half seconds after the epoch, and the default 0 becomes the epoch
        // itself.
        const auto downloaded = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::duration<double>(filter.lastDownloadTime)));
        std::string body;
        for (size_t i = 0; i < filter.rules.size(); ++i) {
            // The separator goes between rules only, so three rules get two separators and an
            // empty list gives an empty body.
            if (i) body += flm::rulesSeparator;
            body += filter.rules[i];
        }
        const int64_t id = filtersManager_->installCustomFilterFromString(
            filter.downloadUrl, downloaded, filter.isEnabled, filter.isTrusted, body, filter.customTitle,
            filter.customDescription);
        // Unlike the overload that takes an address, this one requests the update itself, and only
        // for a positive id. Any other id is returned to the caller without an exception.
        if (id > 0) requestSafariUpdate();
        return id;
    });
}

// Switches filters off first, then removes the user rules and the custom lists, and finally
// reinstalls the catalogue lists. It calls the manager directly and not the supervisor's own
// setFilters, so its body makes no request for a Safari or Mail update.
Task<void> FiltersSupervisorImpl::removeFilters(std::set<int64_t> keptCustomIds) {
    return traceFLMCall<void>("removeFilters()", false, [this, keptCustomIds] {
        std::vector<int64_t> ids;
        for (const auto& info : filtersManager_->getActiveRulesInfo())
            if (!keptCustomIds.count(info.filterId)) ids.push_back(info.filterId);
        filtersManager_->setFilters(ids, false);
        filtersManager_->removeUserRules();
        // With nothing to keep, the manager's call without arguments clears the custom lists.
        // Otherwise the ids to remove are gathered one by one: with custom lists 5 and 7 and 7
        // kept, only 5 is passed on.
        if (keptCustomIds.empty()) {
            filtersManager_->removeCustomFilters();
        } else {
            std::vector<int64_t> custom;
            // The user rules' own id is skipped even if its entry is marked as custom, so it is
            // not removed as if it were a list.
            for (const auto& filter : filtersManager_->getAllFilters())
                if (filter.isCustom && filter.filterId != filtersSpecialIds_.userRulesId && !keptCustomIds.count(filter.filterId))
                    custom.push_back(filter.filterId);
            // A refusal throws here, before the catalogue lists are touched.
            if (!filtersManager_->removeCustomFilters(custom))
                throw FiltersSupervisorException(FiltersSupervisorError::cantRemoveCustomFilter);
        }
        // The order matters: installing first would have the fresh catalogue lists removed again
        // by the uninstall.
        filtersManager_->uninstallIndexFilters();
        installIndexFilters();
    });
}

// The three plain filter queries from here on trace at debug level, while the other operations
// trace at info level.
Task<std::vector<flm::FilterInfo>> FiltersSupervisorImpl::getAllFilters() {
    return traceFLMCall<std::vector<flm::FilterInfo>>("getAllFilters()", true,
                                                                  [this] { return filtersManager_->getAllFilters(); });
}

Task<std::vector<flm::FilterInfo>> FiltersSupervisorImpl::getEnabledFilters() {
    return traceFLMCall<std::vector<flm::FilterInfo>>(
        "getEnabledFilters()", true, [this] { return filtersManager_->getEnabledFilters(); });
}

Task<std::vector<int64_t>> FiltersSupervisorImpl::getEnabledFilterIds() {
    return traceFLMCall<std::vector<int64_t>>("getEnabledFilterIds()", true, [this] {
        std::vector<int64_t> ids;
        for (const auto& filter : filtersManager_->getEnabledFilters()) ids.push_back(filter.filterId);
        return ids;
    });
}

// Joins two answers of the manager by filter id. The list of all filters decides which entries
// appear, in what order and with what metadata; the second answer supplies only the counts.
Task<std::vector<std::pair<flm::FilterInfo, int64_t>>> FiltersSupervisorImpl::getStoredFilterMetadataWithRulesCount() {
    using Pairs = std::vector<std::pair<flm::FilterInfo, int64_t>>;
    return traceFLMCall<Pairs>("getStoredFilterMetadataWithRulesCount()", false, [this] {
        const auto filters = filtersManager_->getAllFilters();
        std::map<int64_t, int64_t> counts;
        for (const auto& [info, count] : filtersManager_->getStoredFilterMetadataWithRulesCount()) {
            counts[info.filterId] = count;  // a later pair wins
        }
        Pairs out;
        out.reserve(filters.size());
        for (const auto& filter : filters) {
            // A filter without a stored count gets 0: with filters 1 and 2 and a count of 100 for
            // filter 1 alone, the result pairs 1 with 100 and 2 with 0. Counts for ids outside the
            // filter list are dropped.
            auto it = counts.find(filter.filterId);
            out.emplace_back(filter, it == counts.end() ? 0 : it->second);
        }
        return out;
    });
}

Task<std::vector<flm::ActiveFilterInfo>> FiltersSupervisorImpl::getActiveRulesInfo() {
    return traceFLMCall<std::vector<flm::ActiveFilterInfo>>(
        "getActiveRulesInfo()", false, [this] { return filtersManager_->getActiveRulesInfo(); });
}

Task<std::vector<flm::FilterRule>> FiltersSupervisorImpl::getRules(int64_t filterId) {
    return traceFLMCall<std::vector<flm::FilterRule>>(
        "getRules(filterId: " + std::to_string(filterId) + ")", false,
        [this, filterId] { return filtersManager_->getFilterRules(filterId); });
}

// Makes its manager calls directly on the calling thread and writes no trace of its own, so it
// belongs inside a body that may block, as in getFiltersIndex below.
FiltersIndexRef FiltersSupervisorImpl::buildFiltersIndex() {
    const auto tags = filtersManager_->getTags();
    auto groups = filtersManager_->getGroups();
    const auto filters = filtersManager_->getAllFilters();
    const int64_t customGroupId = filtersSpecialIds_.customGroupId;
    // The custom group is taken out of the group list, but its id is still handed to the index
    // along with all filters, custom ones included.
    std::erase_if(groups, [&](const flm::FilterGroup& g) { return g.id == customGroupId; });
    return std::make_shared<const FiltersIndexImpl>(filters, tags, std::move(groups), customGroupId);
}

Task<FiltersIndexRef> FiltersSupervisorImpl::getFiltersIndex() {
    return traceFLMCall<FiltersIndexRef>("getFiltersIndex()", false,
                                                     [this] { return buildFiltersIndex(); });
}

Task<std::optional<flm::FilterMetadata>> FiltersSupervisorImpl::fetchFilterMetadata(std::string url,
                                                                                   flm::ListAddressOrigin origin) {
    return traceFLMCall<std::optional<flm::FilterMetadata>>(
        "fetchFilterMetadata(from:)", false,
        [this, url, origin] { return filtersManager_->fetchFilterMetadata(url, origin); });
}

}  // namespace tessiva::app
