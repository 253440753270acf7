#pragma once

#include <memory>

#include "app/core/urlschemes/OfferedSubscriptions.h"
#include "app/pipeline/supervisor/FiltersSupervisor.h"
#include "app/pipeline/updater/SafariFiltersUpdater.h"
#include "app/services/common/PathPolicy.h"
#include "app/services/common/ServiceReply.h"
#include "app/storage/settings/UserSettings.h"

namespace tessiva::app::services {

struct FiltersServiceDependencies {
    std::shared_ptr<FiltersSupervisor> filtersSupervisor;
    std::shared_ptr<SafariFiltersUpdater> safariFiltersUpdater;
    std::shared_ptr<UserSettingsManager> userSettings;
    PathPolicy paths;
    runtime::Executor executor;  // where each request's task runs
    // The addresses web pages offered; an address checked or added is the user's own typing
    // only when it is not one of them (none when empty).
    std::shared_ptr<const OfferedSubscriptions> offeredSubscriptions = nullptr;
};

// The pages' road to the filter catalogue: every method forwards to the filters supervisor.
class FiltersServiceImpl final : public ui::FiltersService {
public:
    explicit FiltersServiceImpl(FiltersServiceDependencies dependencies);

    void getFiltersMetadata(const ui::EmptyValue&, ReplyCallback<ui::Filters> reply) override;
    void getEnabledFiltersIds(const ui::EmptyValue&, ReplyCallback<ui::FiltersEnabledIds> reply) override;
    void checkCustomFilter(const ui::Path& request, ReplyCallback<ui::FilterOrError> reply) override;
    void confirmAddCustomFilter(const ui::CustomFilterToAdd& request, ReplyCallback<ui::OptionalError> reply) override;
    void deleteCustomFilters(const ui::CustomFiltersToDelete& request, ReplyCallback<ui::OptionalError> reply) override;
    void updateFilters(const ui::FiltersUpdate& request, ReplyCallback<ui::OptionalError> reply) override;
    void getFiltersIndex(const ui::EmptyValue&, ReplyCallback<ui::FiltersIndex> reply) override;
    void updateCustomFilter(const ui::CustomFilterUpdateRequest& request,
                            ReplyCallback<ui::OptionalError> reply) override;
    void requestFiltersUpdate(const ui::EmptyValue&, ReplyCallback<ui::EmptyValue> reply) override;
    void getFiltersGroupedByExtensions(const ui::EmptyValue&,
                                       ReplyCallback<ui::FiltersGroupedByExtensions> reply) override;
    void updateLanguageSpecific(const ui::BoolValue& request, ReplyCallback<ui::EmptyValue> reply) override;

    // The source a custom list may be read from: an http(s) address as given, or a
    // local file (plain path or file URL) resolved and confined; nothing otherwise.
    std::optional<std::string> customFilterSource(const std::string& pathOrURL) const;
    // Who named an address the page sends: the user, unless a web page offered it.
    flm::ListAddressOrigin originOf(const std::string& address) const;

private:
    runtime::Task<ui::Filters> metadata();
    runtime::Task<ui::FiltersEnabledIds> enabledIds();
    runtime::Task<ui::FilterOrError> check(std::string path);
    runtime::Task<ui::OptionalError> install(ui::CustomFilterToAdd request);
    runtime::Task<ui::OptionalError> remove(std::vector<int64_t> ids);
    runtime::Task<ui::OptionalError> setFilters(std::vector<int64_t> ids, bool enabled);
    runtime::Task<ui::FiltersIndex> index();
    runtime::Task<ui::OptionalError> updateCustom(ui::CustomFilterUpdateRequest request);
    runtime::Task<ui::FiltersGroupedByExtensions> groupedByExtensions();
    runtime::Task<ui::EmptyValue> switchLanguageSpecific(bool enabled);

    FiltersServiceDependencies deps_;
};

// The enabled filters of each content blocker, from the active filters' groups.
ui::FiltersGroupedByExtensions groupByBlocker(const std::vector<flm::ActiveFilterInfo>& active,
                                              bool languageSpecific, int64_t customGroupId);

}  // namespace tessiva::app::services
