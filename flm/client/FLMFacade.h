/*
 * Gives the rest of the program typed access to the filter list framework: callers pass plain
 * values and get protobuf records or simple results back, while failures arrive as exceptions.
 * Code that only needs the operations can depend on the abstract class; the concrete class adds
 * what it takes to reach the framework, namely the loaded library, one handle and a private
 * template that carries a request across. A facade must be built from a configuration before an
 * operation can run, but the default configuration is available earlier, since that method is
 * static. The conversions in FLMModel turn several of the returned records into the application's
 * own types.
 */
#pragma once

#include <google/protobuf/repeated_ptr_field.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "flm/client/FLMErrors.h"
#include "flm/client/FrameworkLibrary.h"
#include "flm/client/ListAddressOrigin.h"
#include "flm/schema/MethodId.h"
#include "flm/schema/filter_list_manager.pb.h"

namespace tessiva::flm {

// These shorthands fix the types that cross this interface. Filter ids are 32-bit here but 64-bit
// in FLMModel and FLMProtocol, so a caller has to narrow them and must check the range first.
// FLMConstants::invalidFilterId may not fit: if the smallest id were -2147483648, the invalid one
// would be -2147483649, which int32_t cannot hold.
template <class T>
using Repeated = google::protobuf::RepeatedPtrField<T>;
using FilterIds = std::vector<int32_t>;

// The thirty framework operations, in the order 0-9, 11, 10, 12-29. FLMFacade is its
// only implementation.
class FLMFacadeProtocol {
public:
    // Virtual so that a facade can be destroyed through a pointer to this interface; otherwise
    // ~FLMFacade would not run and the framework handle it owns would be left behind.
    virtual ~FLMFacadeProtocol() = default;
    // The default for origin is picked by the static type of the object expression, not by the
    // override that runs. The same default therefore has to stand here and in FLMFacade; if they
    // differed, one call would send different origins through a base reference and through the
    // facade itself. An absent title or description is distinct from an empty string.
    virtual filter_list_manager::FullFilterList installCustomFilterList(
        const std::string& downloadUrl, bool isTrusted, const std::optional<std::string>& title,
        const std::optional<std::string>& description, ListAddressOrigin origin = ListAddressOrigin::elsewhere) = 0;
    // One flag covers the whole batch, so enabling some filters and disabling others takes two
    // calls.
    virtual int64_t enableFilterLists(const FilterIds& ids, bool isEnabled) = 0;
    virtual int64_t installFilterLists(const FilterIds& ids, bool isInstalled) = 0;
    virtual int64_t deleteCustomFilterLists(const FilterIds& ids) = 0;
    // Absence is part of the answer here: an empty optional means no record came back for the id,
    // whereas errors are thrown. Callers have to test the result before reading it.
    virtual std::optional<filter_list_manager::FullFilterList> getFullFilterListById(int32_t id) = 0;
    virtual Repeated<filter_list_manager::StoredFilterMetadata> getStoredFiltersMetadata() = 0;
    virtual std::optional<filter_list_manager::StoredFilterMetadata> getStoredFilterMetadataById(int32_t id) = 0;
    virtual void saveCustomFilterRules(const filter_list_manager::FilterListRules& rules) = 0;
    virtual void saveDisabledRules(int32_t filterId, const std::vector<std::string>& disabledRules) = 0;
    // Takes no ids, unlike the two variants below. The result is optional, so a caller must check
    // it before handing it to filtersUpdateResultFrom, which takes a plain record. Failures of
    // single lists travel inside the record, so a call that returns normally may still carry
    // errors.
    virtual std::optional<filter_list_manager::UpdateResult> updateFilters(bool ignoreFiltersExpiration,
                                                                           int32_t looseTimeout,
                                                                           bool ignoreFiltersStatus) = 0;
    virtual std::optional<filter_list_manager::UpdateResult> updateFiltersByIds(const FilterIds& ids,
                                                                                bool ignoreFiltersExpiration,
                                                                                int32_t looseTimeout,
                                                                                bool ignoreFiltersStatus) = 0;
    // Has no switches for expiration or status, unlike updateFiltersByIds; the caller chooses only
    // the filters and the timeout.
    virtual std::optional<filter_list_manager::UpdateResult> forceUpdateFiltersByIds(const FilterIds& ids,
                                                                                     int32_t looseTimeout) = 0;
    // The title and version in this record may be empty. filterMetadataFrom supplies the
    // substitutes, so code that reads the record directly has to deal with empty values itself.
    virtual filter_list_manager::FilterListMetadata fetchFilterListMetadata(
        const std::string& url, ListAddressOrigin origin = ListAddressOrigin::elsewhere) = 0;
    virtual filter_list_manager::FilterListMetadataWithBody fetchFilterListMetadataWithBody(
        const std::string& url, ListAddressOrigin origin = ListAddressOrigin::elsewhere) = 0;
    virtual void liftUpDatabase() = 0;
    virtual Repeated<filter_list_manager::FilterTag> getAllTags() = 0;
    virtual Repeated<filter_list_manager::FilterGroup> getAllGroups() = 0;
    virtual bool changeLocale(const std::string& localeIdentifier) = 0;
    virtual filter_list_manager::PullMetadataResult pullMetadata() = 0;
    virtual bool updateCustomFilterMetadata(int32_t filterId, const std::string& title, bool isTrusted) = 0;
    virtual std::string getDatabasePath() = 0;
    virtual int32_t getDatabaseVersion() = 0;
    // The list's text is passed in by the caller, along with the download time and enabled state
    // that installCustomFilterList does not take. The empty default for own lets callers with
    // nothing to carry leave it out, and it too must match the default in FLMFacade.
    virtual filter_list_manager::FullFilterList installCustomFilterFromString(
        const std::string& downloadUrl, int64_t lastDownloadTime, bool isEnabled, bool isTrusted,
        const std::string& filterBody, const std::optional<std::string>& customTitle,
        const std::optional<std::string>& customDescription, const CarriedOwnAddresses& own = {}) = 0;
    virtual Repeated<filter_list_manager::ActiveRulesInfo> getActiveRules() = 0;
    virtual Repeated<filter_list_manager::ActiveRulesInfoRaw> getActiveRulesRaw(const FilterIds& filterBy) = 0;
    virtual Repeated<filter_list_manager::FilterListRulesRaw> getFilterRulesAsStrings(const FilterIds& ids) = 0;
    virtual void saveRulesToFileBlob(int32_t filterId, const std::string& filePath) = 0;
    virtual Repeated<filter_list_manager::DisabledRulesRaw> getDisabledRules(const FilterIds& ids) = 0;
    // The signature does not tie the address to a mode: any pairing compiles, so the caller is
    // responsible for passing an address that suits the mode.
    virtual void setProxyMode(filter_list_manager::RawRequestProxyMode mode,
                              const std::optional<std::string>& customProxyAddr) = 0;
    virtual Repeated<filter_list_manager::RulesCountByFilter> getRulesCount(const FilterIds& ids) = 0;
};

// The only code that talks to the framework. It owns one framework handle; each
// operation encodes its request, calls the framework with the method identifier,
// copies and releases the answer record, decodes the response and throws
// BKOuterError for every error the framework reports, FLMFacadeException when it
// returns no record, and DecodingError for bytes that do not decode. It logs nothing.
//
// Every call is synchronous and keeps no state between calls; the framework is
// relied upon to accept concurrent calls on one handle.
class FLMFacade final : public FLMFacadeProtocol {
public:
    // Creates the framework's manager from `configuration`; throws on failure, and no
    // handle is kept then.
    FLMFacade(FrameworkLibrary library, const filter_list_manager::Configuration& configuration);
    // Needed because the handle is a raw pointer, which the compiler-generated destructor would
    // simply drop. It runs only for a fully constructed facade.
    ~FLMFacade() override;
    // A copy would hold the same handle, and both destructors would then act on it. Deleting the
    // copy operations also leaves the class without move operations, so a facade must be built in
    // place or held through a pointer.
    FLMFacade(const FLMFacade&) = delete;
    FLMFacade& operator=(const FLMFacade&) = delete;

    // The framework's own default configuration.
    static filter_list_manager::Configuration defaultConfiguration(const FrameworkLibrary& library);

    // 0-29, in the order of their method identifiers (11 before 10).
    filter_list_manager::FullFilterList installCustomFilterList(
        const std::string& downloadUrl, bool isTrusted, const std::optional<std::string>& title,
        const std::optional<std::string>& description, ListAddressOrigin origin = ListAddressOrigin::elsewhere) override;
    int64_t enableFilterLists(const FilterIds& ids, bool isEnabled) override;
    int64_t installFilterLists(const FilterIds& ids, bool isInstalled) override;
    int64_t deleteCustomFilterLists(const FilterIds& ids) override;
    std::optional<filter_list_manager::FullFilterList> getFullFilterListById(int32_t id) override;
    // The records are returned by value, so the caller owns them and may keep them after the
    // facade is gone.
    Repeated<filter_list_manager::StoredFilterMetadata> getStoredFiltersMetadata() override;
    std::optional<filter_list_manager::StoredFilterMetadata> getStoredFilterMetadataById(int32_t id) override;
    void saveCustomFilterRules(const filter_list_manager::FilterListRules& rules) override;
    void saveDisabledRules(int32_t filterId, const std::vector<std::string>& disabledRules) override;
    std::optional<filter_list_manager::UpdateResult> updateFilters(bool ignoreFiltersExpiration, int32_t looseTimeout,
                                                                   bool ignoreFiltersStatus) override;
    std::optional<filter_list_manager::UpdateResult> updateFiltersByIds(const FilterIds& ids,
                                                                        bool ignoreFiltersExpiration,
                                                                        int32_t looseTimeout,
                                                                        bool ignoreFiltersStatus) override;
    std::optional<filter_list_manager::UpdateResult> forceUpdateFiltersByIds(const FilterIds& ids,
                                                                             int32_t looseTimeout) override;
    filter_list_manager::FilterListMetadata fetchFilterListMetadata(
        const std::string& url, ListAddressOrigin origin = ListAddressOrigin::elsewhere) override;
    filter_list_manager::FilterListMetadataWithBody fetchFilterListMetadataWithBody(
        const std::string& url, ListAddressOrigin origin = ListAddressOrigin::elsewhere) override;
    void liftUpDatabase() override;
    Repeated<filter_list_manager::FilterTag> getAllTags() override;
    Repeated<filter_list_manager::FilterGroup> getAllGroups() override;
    bool changeLocale(const std::string& localeIdentifier) override;
    filter_list_manager::PullMetadataResult pullMetadata() override;
    bool updateCustomFilterMetadata(int32_t filterId, const std::string& title, bool isTrusted) override;
    std::string getDatabasePath() override;
    int32_t getDatabaseVersion() override;
    filter_list_manager::FullFilterList installCustomFilterFromString(
        const std::string& downloadUrl, int64_t lastDownloadTime, bool isEnabled, bool isTrusted,
        const std::string& filterBody, const std::optional<std::string>& customTitle,
        const std::optional<std::string>& customDescription, const CarriedOwnAddresses& own = {}) override;
    Repeated<filter_list_manager::ActiveRulesInfo> getActiveRules() override;
    Repeated<filter_list_manager::ActiveRulesInfoRaw> getActiveRulesRaw(const FilterIds& filterBy) override;
    Repeated<filter_list_manager::FilterListRulesRaw> getFilterRulesAsStrings(const FilterIds& ids) override;
    void saveRulesToFileBlob(int32_t filterId, const std::string& filePath) override;
    Repeated<filter_list_manager::DisabledRulesRaw> getDisabledRules(const FilterIds& ids) override;
    void setProxyMode(filter_list_manager::RawRequestProxyMode mode,
                      const std::optional<std::string>& customProxyAddr) override;
    Repeated<filter_list_manager::RulesCountByFilter> getRulesCount(const FilterIds& ids) override;

    // The reference points into this object and is valid only as long as the facade lives.
    const FrameworkLibrary& library() const { return library_; }

private:
    // Response appears only as the return type, so it cannot be deduced and each use must name it.
    // The compiler does not check that the method identifier, the request and Response belong
    // together; a new operation has to match all three by hand. Taking the request as MessageLite
    // lets one template serve different request types.
    template <class Response>
    Response call(MethodId method, const google::protobuf::MessageLite& request);

    // Declared before the handle so that it is initialised first and the constructor can use it to
    // obtain one. It also outlives the destructor's body, which can still call the library there.
    FrameworkLibrary library_;
    // Stays null until the constructor stores a handle. If the constructor throws after that
    // point, ~FLMFacade does not run, so the constructor itself must release what it obtained.
    void* handle_ = nullptr;
};

}  // namespace tessiva::flm
