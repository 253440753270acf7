#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <google/protobuf/repeated_ptr_field.h>

#include "flm/client/FLMErrors.h"
#include "flm/client/FrameworkLibrary.h"
#include "flm/schema/MethodId.h"
#include "flm/schema/filter_list_manager.pb.h"

namespace tessiva::flm {

template <class T>
using Repeated = google::protobuf::RepeatedPtrField<T>;
using FilterIds = std::vector<int32_t>;

// The only code that talks to the framework. It owns one framework handle; each
// operation encodes its request, calls the framework with the method identifier,
// copies and releases the answer record, decodes the response and throws
// BKOuterError for every error the framework reports, FLMFacadeException when it
// returns no record, and DecodingError for bytes that do not decode. It logs nothing.
//
// Every call is synchronous and keeps no state between calls; the framework is
// relied upon to accept concurrent calls on one handle.
class FLMFacade {
public:
    // Creates the framework's manager from `configuration`; throws on failure, and no
    // handle is kept then.
    FLMFacade(FrameworkLibrary library, const filter_list_manager::Configuration& configuration);
    ~FLMFacade();
    FLMFacade(const FLMFacade&) = delete;
    FLMFacade& operator=(const FLMFacade&) = delete;

    // The framework's own default configuration.
    static filter_list_manager::Configuration defaultConfiguration(const FrameworkLibrary& library);

    // 0-29, in the order of their method identifiers (11 before 10).
    filter_list_manager::FullFilterList installCustomFilterList(const std::string& downloadUrl, bool isTrusted,
                                                                const std::optional<std::string>& title,
                                                                const std::optional<std::string>& description);
    int64_t enableFilterLists(const FilterIds& ids, bool isEnabled);
    int64_t installFilterLists(const FilterIds& ids, bool isInstalled);
    int64_t deleteCustomFilterLists(const FilterIds& ids);
    std::optional<filter_list_manager::FullFilterList> getFullFilterListById(int32_t id);
    Repeated<filter_list_manager::StoredFilterMetadata> getStoredFiltersMetadata();
    std::optional<filter_list_manager::StoredFilterMetadata> getStoredFilterMetadataById(int32_t id);
    void saveCustomFilterRules(const filter_list_manager::FilterListRules& rules);
    void saveDisabledRules(int32_t filterId, const std::vector<std::string>& disabledRules);
    std::optional<filter_list_manager::UpdateResult> updateFilters(bool ignoreFiltersExpiration, int32_t looseTimeout,
                                                                   bool ignoreFiltersStatus);
    std::optional<filter_list_manager::UpdateResult> updateFiltersByIds(const FilterIds& ids,
                                                                        bool ignoreFiltersExpiration,
                                                                        int32_t looseTimeout,
                                                                        bool ignoreFiltersStatus);
    std::optional<filter_list_manager::UpdateResult> forceUpdateFiltersByIds(const FilterIds& ids,
                                                                             int32_t looseTimeout);
    filter_list_manager::FilterListMetadata fetchFilterListMetadata(const std::string& url);
    filter_list_manager::FilterListMetadataWithBody fetchFilterListMetadataWithBody(const std::string& url);
    void liftUpDatabase();
    Repeated<filter_list_manager::FilterTag> getAllTags();
    Repeated<filter_list_manager::FilterGroup> getAllGroups();
    bool changeLocale(const std::string& localeIdentifier);
    filter_list_manager::PullMetadataResult pullMetadata();
    bool updateCustomFilterMetadata(int32_t filterId, const std::string& title, bool isTrusted);
    std::string getDatabasePath();
    int32_t getDatabaseVersion();
    filter_list_manager::FullFilterList installCustomFilterFromString(
        const std::string& downloadUrl, int64_t lastDownloadTime, bool isEnabled, bool isTrusted,
        const std::string& filterBody, const std::optional<std::string>& customTitle,
        const std::optional<std::string>& customDescription);
    Repeated<filter_list_manager::ActiveRulesInfo> getActiveRules();
    Repeated<filter_list_manager::ActiveRulesInfoRaw> getActiveRulesRaw(const FilterIds& filterBy);
    Repeated<filter_list_manager::FilterListRulesRaw> getFilterRulesAsStrings(const FilterIds& ids);
    void saveRulesToFileBlob(int32_t filterId, const std::string& filePath);
    Repeated<filter_list_manager::DisabledRulesRaw> getDisabledRules(const FilterIds& ids);
    void setProxyMode(filter_list_manager::RawRequestProxyMode mode,
                      const std::optional<std::string>& customProxyAddr);
    Repeated<filter_list_manager::RulesCountByFilter> getRulesCount(const FilterIds& ids);

    const FrameworkLibrary& library() const { return library_; }

private:
    template <class Response>
    Response call(MethodId method, const google::protobuf::MessageLite& request);

    FrameworkLibrary library_;
    void* handle_ = nullptr;
};

}  // namespace tessiva::flm
