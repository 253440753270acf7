/*
 * Answers the pages' requests about filter lists: reading them, checking and installing custom
 * ones, switching, editing and deleting. Nearly each public method copies what it needs from the
 * request and starts a private coroutine on the executor; that coroutine awaits the supervisor and
 * maps the result to a message. A throw the coroutine does not catch becomes the failure reply in
 * answerWith. The tasks hold a bare pointer to the service, so it must outlive them.
 */
#include "app/services/filters/FiltersServiceImpl.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "app/services/common/CustomListSource.h"
#include "app/services/common/ReplyMappers.h"
#include "app/services/common/TracedCall.h"

namespace tessiva::app::services {

namespace {

std::vector<int64_t> ids64(const google::protobuf::RepeatedField<int32_t>& ids) {
    return std::vector<int64_t>(ids.begin(), ids.end());
}

}  // namespace

FiltersServiceImpl::FiltersServiceImpl(FiltersServiceDependencies dependencies) : deps_(std::move(dependencies)) {}

// Both check and install go through here, so the two steps apply one rule to the same text. No
// value means the source is refused.
std::optional<std::string> FiltersServiceImpl::customFilterSource(const std::string& pathOrURL) const {
    return customListSource(pathOrURL, deps_.paths);
}

// Callers pass the text as the page sent it, not the source resolved from it, since the record is
// of what pages offered.
flm::ListAddressOrigin FiltersServiceImpl::originOf(const std::string& address) const {
    // Without the record of what pages offered, no address counts as the user's typing.
    if (!deps_.offeredSubscriptions || deps_.offeredSubscriptions->contains(address))
        return flm::ListAddressOrigin::elsewhere;
    return flm::ListAddressOrigin::typedByUser;
}

void FiltersServiceImpl::getFiltersMetadata(const ui::EmptyValue&, ReplyCallback<ui::Filters> reply) {
    replyFromTask<ui::Filters>(deps_.executor, "getFiltersMetadata(_:_:)", std::move(reply),
                               [this] { return metadata(); });
}

void FiltersServiceImpl::getEnabledFiltersIds(const ui::EmptyValue&, ReplyCallback<ui::FiltersEnabledIds> reply) {
    replyFromTask<ui::FiltersEnabledIds>(deps_.executor, "getEnabledFiltersIds(_:_:)", std::move(reply),
                                         [this] { return enabledIds(); });
}

void FiltersServiceImpl::checkCustomFilter(const ui::Path& request, ReplyCallback<ui::FilterOrError> reply) {
    replyFromTask<ui::FilterOrError>(deps_.executor, "checkCustomFilter(_:_:)", std::move(reply),
                                     [this, path = request.path()] { return check(path); });
}

// The whole request is copied into the closure, because the work may run after this method has
// returned.
void FiltersServiceImpl::confirmAddCustomFilter(const ui::CustomFilterToAdd& request,
                                                ReplyCallback<ui::OptionalError> reply) {
    replyFromTask<ui::OptionalError>(deps_.executor, "confirmAddCustomFilter(_:_:)", std::move(reply),
                                     [this, request] { return install(request); });
}

void FiltersServiceImpl::deleteCustomFilters(const ui::CustomFiltersToDelete& request,
                                             ReplyCallback<ui::OptionalError> reply) {
    replyFromTask<ui::OptionalError>(deps_.executor, "deleteCustomFilters(_:_:)", std::move(reply),
                                     [this, ids = ids64(request.filtersids())] { return remove(ids); });
}

// This line and the two in setFilters mark the stages of one request; the last one missing from
// the log tells that the supervisor's call did not finish normally.
void FiltersServiceImpl::updateFilters(const ui::FiltersUpdate& request, ReplyCallback<ui::OptionalError> reply) {
    LogInfo("DIAG: updateFilters START count=" + std::to_string(request.ids_size()) +
            " enabled=" + (request.isenabled() ? "true" : "false"));
    replyFromTask<ui::OptionalError>(
        deps_.executor, "updateFilters(_:_:)", std::move(reply),
        [this, ids = ids64(request.ids()), enabled = request.isenabled()] { return setFilters(ids, enabled); });
}

void FiltersServiceImpl::getFiltersIndex(const ui::EmptyValue&, ReplyCallback<ui::FiltersIndex> reply) {
    replyFromTask<ui::FiltersIndex>(deps_.executor, "getFiltersIndex(_:_:)", std::move(reply),
                                    [this] { return index(); });
}

void FiltersServiceImpl::updateCustomFilter(const ui::CustomFilterUpdateRequest& request,
                                            ReplyCallback<ui::OptionalError> reply) {
    replyFromTask<ui::OptionalError>(deps_.executor, "updateCustomFilter(_:_:)", std::move(reply),
                                     [this, request] { return updateCustom(request); });
}

// Runs without a task and answers on the calling thread. The empty reply says nothing about how
// the update went.
void FiltersServiceImpl::requestFiltersUpdate(const ui::EmptyValue&, ReplyCallback<ui::EmptyValue> reply) {
    deps_.filtersSupervisor->filtersForceUpdate();
    reply(ui::EmptyValue{});
}

void FiltersServiceImpl::getFiltersGroupedByExtensions(const ui::EmptyValue&,
                                                       ReplyCallback<ui::FiltersGroupedByExtensions> reply) {
    replyFromTask<ui::FiltersGroupedByExtensions>(deps_.executor, "getFiltersGroupedByExtensions(_:_:)",
                                                  std::move(reply), [this] { return groupedByExtensions(); });
}

// When the switch throws, the page gets the same empty reply and the failure shows only in the
// log.
void FiltersServiceImpl::updateLanguageSpecific(const ui::BoolValue& request, ReplyCallback<ui::EmptyValue> reply) {
    replyFromTask<ui::EmptyValue>(deps_.executor, "updateLanguageSpecific(_:_:)", std::move(reply),
                                  [this, enabled = request.value()] { return switchLanguageSpecific(enabled); });
}

// Each awaited expression is a named task alone: GCC 12 destroys temporaries of an
// awaited expression twice.
runtime::Task<ui::Filters> FiltersServiceImpl::metadata() {
    auto supervisor = deps_.filtersSupervisor;
    runtime::Task<std::vector<std::pair<flm::FilterInfo, int64_t>>> work =
        traceFLMTask<std::vector<std::pair<flm::FilterInfo, int64_t>>>(
            "getStoredFilterMetadataWithRulesCount()", false,
            [supervisor] { return supervisor->getStoredFilterMetadataWithRulesCount(); });
    auto pairs = co_await std::move(work);
    // The special ids are read after the await, when the stored filters have been fetched.
    const int64_t userRulesId = supervisor->filtersSpecialIds().userRulesId;
    ui::Filters reply;
    for (const auto& [filter, rulesCount] : pairs) {
        // The user's own rules come back from the supervisor as a filter with a special id;
        // skipping it keeps them out of both lists. Of the rest, custom filters go to one list and
        // all others to the second.
        if (filter.filterId == userRulesId) continue;
        *(filter.isCustom ? reply.add_customfilters() : reply.add_filters()) = makeFilterMessage(filter, rulesCount);
    }
    reply.set_languagespecific(deps_.userSettings->languageSpecific());
    reply.set_databaseproblem(supervisor->databaseProblem());
    co_return reply;
}

runtime::Task<ui::FiltersEnabledIds> FiltersServiceImpl::enabledIds() {
    auto supervisor = deps_.filtersSupervisor;
    runtime::Task<std::vector<int64_t>> work = traceFLMTask<std::vector<int64_t>>(
        "getEnabledFilterIds()", true, [supervisor] { return supervisor->getEnabledFilterIds(); });
    auto ids = co_await std::move(work);
    const int64_t userRulesId = supervisor->filtersSpecialIds().userRulesId;
    ui::FiltersEnabledIds reply;
    // Drops the user-rules id just as metadata does, so a page never gets an enabled id that is
    // missing from its lists for that reason.
    for (int64_t id : ids)
        if (id != userRulesId) reply.add_ids(static_cast<int32_t>(id));
    co_return reply;
}

// Fetches the metadata of a custom list for preview and installs nothing. A refused source and a
// failed fetch look alike to the page: just the error flag is set, and the log tells them apart.
runtime::Task<ui::FilterOrError> FiltersServiceImpl::check(std::string path) {
    ui::FilterOrError reply;
    const auto source = customFilterSource(path);
    if (!source) {
        LogError("checkCustomFilter rejected: path not confined");
        reply.set_error(true);
        co_return reply;
    }
    auto supervisor = deps_.filtersSupervisor;
    // The supervisor gets the confined source, while the origin is judged from the page's own
    // text.
    runtime::Task<std::optional<flm::FilterMetadata>> work = traceFLMTask<std::optional<flm::FilterMetadata>>(
        "fetchFilterMetadata(from:)", false, [supervisor, url = *source, origin = originOf(path)] {
            return supervisor->fetchFilterMetadata(url, origin);
        });
    auto metadata = co_await std::move(work);
    if (!metadata) {
        LogError("Failed to check custom filter");
        reply.set_error(true);
        co_return reply;
    }
    *reply.mutable_filter() = makeCustomFilterPreviewMessage(*metadata, supervisor->filtersSpecialIds().customGroupId);
    co_return reply;
}

// Installs a list and answers with a text on failure. The source is worked out again from the
// request, so nothing is carried over from an earlier check and a page may call this without one.
runtime::Task<ui::OptionalError> FiltersServiceImpl::install(ui::CustomFilterToAdd request) {
    // The same rule as the check: a local list must be one the user may read.
    const auto source = customFilterSource(request.url());
    if (!source) {
        LogError("confirmAddCustomFilter rejected: path not confined");
        co_return optionalError(true, "Invalid path");
    }
    auto supervisor = deps_.filtersSupervisor;
    // Shared between the supervisor's call, which may write a reason into it, and this coroutine,
    // which reads it after the await. Shared ownership keeps the text alive for both.
    auto why = std::make_shared<std::string>();
    runtime::Task<int64_t> work = traceFLMTask<int64_t>(
        "installCustomFilter(from:isTrusted:title:description:)", false,
        [supervisor, url = *source, trusted = request.trusted(), title = request.title(),
         origin = originOf(request.url()), why] {
            return supervisor->installCustomFilter(url, trusted, title, std::nullopt, origin, why);
        });
    const int64_t id = co_await std::move(work);
    // Failure is reported through a special id and not by a throw. With a reason the message ends
    // in ": " and that reason; without one it stops after the error's name.
    if (id == supervisor->filtersSpecialIds().invalidFilterId) {
        // The reason goes to the page: a refused address says what the check saw.
        const std::string message = "Failed to add custom filter " +
                                    std::string(rawValue(FiltersSupervisorError::cantInstallFilter)) +
                                    (why->empty() ? "" : ": " + *why);
        LogError(message);
        co_return optionalError(true, message);
    }
    // Reached only after a successful install; both failure paths have returned by now.
    deps_.safariFiltersUpdater->requestUpdate();
    co_return success();
}

// Catches here instead of leaving it to answerWith, whose failure reply has an empty text: this
// way the page learns why the deletion failed.
runtime::Task<ui::OptionalError> FiltersServiceImpl::remove(std::vector<int64_t> ids) {
    try {
        runtime::Task<void> work = deps_.filtersSupervisor->removeCustomFilters(std::move(ids));
        co_await std::move(work);
    } catch (...) {
        const std::string message = "Failed to delete custom filter " + errorText(std::current_exception());
        LogError(message);
        co_return optionalError(true, message);
    }
    co_return success();
}

// A throw from the supervisor passes through, so the page gets a failure without a text.
runtime::Task<ui::OptionalError> FiltersServiceImpl::setFilters(std::vector<int64_t> ids, bool enabled) {
    LogInfo("DIAG: updateFilters before setFilters");
    runtime::Task<void> work = deps_.filtersSupervisor->setFilters(std::move(ids), enabled);
    co_await std::move(work);
    LogInfo("DIAG: updateFilters after setFilters -> resolve");
    co_return success();
}

runtime::Task<ui::FiltersIndex> FiltersServiceImpl::index() {
    auto supervisor = deps_.filtersSupervisor;
    runtime::Task<FiltersIndexRef> work =
        traceFLMTask<FiltersIndexRef>("getFiltersIndex()", false, [supervisor] { return supervisor->getFiltersIndex(); });
    auto index = co_await std::move(work);
    // Without an index the page gets an empty message, not an error, so it must cope with no
    // groups and ids of 0.
    if (!index) co_return ui::FiltersIndex{};
    co_return makeFiltersIndexMessage(*index);
}

// Title and trust flag go over together as the request holds them; neither is checked for presence
// here.
runtime::Task<ui::OptionalError> FiltersServiceImpl::updateCustom(ui::CustomFilterUpdateRequest request) {
    runtime::Task<void> work =
        deps_.filtersSupervisor->updateCustomFilterMetadata(request.filterid(), request.title(), request.is_trusted());
    co_await std::move(work);
    co_return success();
}

// Gathers the active filters, the language setting and the custom group id, and leaves the sorting
// to groupByBlocker, which needs no supervisor and can be tried with plain values.
runtime::Task<ui::FiltersGroupedByExtensions> FiltersServiceImpl::groupedByExtensions() {
    auto supervisor = deps_.filtersSupervisor;
    runtime::Task<std::vector<flm::ActiveFilterInfo>> work = traceFLMTask<std::vector<flm::ActiveFilterInfo>>(
        "getActiveRulesInfo()", false, [supervisor] { return supervisor->getActiveRulesInfo(); });
    auto active = co_await std::move(work);
    co_return groupByBlocker(active, deps_.userSettings->languageSpecific(),
                             supervisor->filtersSpecialIds().customGroupId);
}

runtime::Task<ui::EmptyValue> FiltersServiceImpl::switchLanguageSpecific(bool enabled) {
    co_await deps_.filtersSupervisor->switchLanguageSpecific(enabled);
    co_return ui::EmptyValue{};
}

// Sorts active filters by group first, then joins the groups each blocker takes. Filters 10 in
// group 1, 70 in group 7, 30 in group 3 and 40 in group 4 give general [10, 70] and social [30,
// 40]; with language-specific filters off, general is [10]. A filter in a group not listed below
// is left out of the reply.
ui::FiltersGroupedByExtensions groupByBlocker(const std::vector<flm::ActiveFilterInfo>& active,
                                              bool languageSpecific, int64_t customGroupId) {
    constexpr int64_t kLanguageSpecificGroup = 7;
    std::map<int64_t, std::vector<int32_t>> byGroup;
    for (const auto& filter : active) {
        // Dropped before grouping, so the append for group 7 below finds nothing and needs no
        // condition of its own.
        if (!languageSpecific && filter.groupId == kLanguageSpecificGroup) continue;
        byGroup[filter.groupId].push_back(static_cast<int32_t>(filter.filterId));
    }
    // Ids follow the order of the groups given, and within a group the order of `active`. Looking
    // up an absent group creates an empty entry, which adds nothing.
    auto append = [&byGroup](google::protobuf::RepeatedField<int32_t>* target, std::initializer_list<int64_t> groups) {
        for (int64_t group : groups)
            for (int32_t id : byGroup[group]) target->Add(id);
    };
    ui::FiltersGroupedByExtensions reply;
    append(reply.mutable_general(), {1, kLanguageSpecificGroup});
    append(reply.mutable_privacy(), {2});
    append(reply.mutable_social(), {3, 4});
    append(reply.mutable_security(), {5});
    append(reply.mutable_other(), {6});
    // The custom group's number is known only at run time. It must differ from the fixed numbers
    // above, or its filters would be listed under two blockers.
    append(reply.mutable_custom(), {customGroupId});
    return reply;
}

}  // namespace tessiva::app::services
