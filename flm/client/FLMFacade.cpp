/*
 * Wraps the framework's C-style functions, held in a FrameworkLibrary, in typed C++ methods. An
 * operation fills a protobuf request; the call template serialises it, passes it on with the
 * handle and a method number, copies the answer, gives the answer record back and decodes the
 * copy. Failures leave as exceptions: FLMFacadeException when the answer or its data is missing,
 * BKOuterError when the framework reports an error. The constructor obtains the handle that these
 * calls share, and the destructor frees it.
 */
#include "flm/client/FLMFacade.h"

#include <climits>

#include "flm/schema/Codec.h"

namespace tessiva::flm {

namespace pb = filter_list_manager;

namespace {

// Gives an answer record back to the framework exactly once, on every path.
class RecordGuard {
public:
    // Takes over a record that has already been checked for null, because the destructor passes it
    // on without looking. The library is held by reference and must outlive the guard.
    RecordGuard(const FrameworkLibrary& library, FlmResponse* record) : library_(library), record_(record) {}
    ~RecordGuard() { library_.freeResponse(record_); }
    // A copy would give the same record back a second time.
    RecordGuard(const RecordGuard&) = delete;
    RecordGuard& operator=(const RecordGuard&) = delete;

private:
    const FrameworkLibrary& library_;
    FlmResponse* record_;
};

// The size is tested first because protobuf serialises at most INT_MAX bytes. Both failures throw
// std::length_error, so a request that cannot be encoded never reaches the framework.
std::string encodeRequest(const google::protobuf::MessageLite& message) {
    std::string bytes;
    if (message.ByteSizeLong() > static_cast<size_t>(INT_MAX) || !message.SerializeToString(&bytes))
        throw std::length_error("Cannot encode " + message.GetTypeName());
    return bytes;
}

// A valid pointer also for an empty request.
const uint8_t* bytesPointer(const std::string& bytes) {
    // Static, so that the address stays valid after the return. For a request with content the
    // pointer borrows from the string, which therefore has to live until the framework call is
    // over.
    static const uint8_t kNoBytes = 0;
    return bytes.empty() ? &kNoBytes : reinterpret_cast<const uint8_t*>(bytes.data());
}

// The copy lets the record be released before anything is decoded. Size zero is tested before the
// pointer because it is a valid answer: protobuf encodes a message with only default values as no
// bytes at all. A null pointer is an error only when the size promises data.
std::string copyBytes(const FlmResponse& record) {
    if (record.result_size == 0) return {};
    if (!record.result_data) throw FLMFacadeException(FLMFacadeError::noDataOnResponse);
    return std::string(static_cast<const char*>(record.result_data), record.result_size);
}

// Works on copied bytes, and the exception owns its strings, so nothing in it points into the
// answer record that is released while the exception travels up.
[[noreturn]] void throwErrorRecord(const std::string& bytes) {
    throw BKOuterError::fromRecord(decodeOrThrow<pb::BKOuterError>(bytes.data(), bytes.size()));
}

// Swapping moves the elements out without copying each of them. The source field is left empty,
// which is fine here because callers pass a field of a local response that is about to go away.
template <class T>
Repeated<T> take(Repeated<T>* field) {
    Repeated<T> out;
    out.Swap(field);
    return out;
}

// Serves the request types whose repeated field is called ids; order and duplicates are kept as
// given. getActiveRulesRaw fills its list itself because its field has another name.
template <class Request>
void setIds(Request& request, const FilterIds& ids) {
    request.mutable_ids()->Add(ids.begin(), ids.end());
}

}  // namespace

// Starts the framework with the given configuration and keeps the handle it answers with. If this
// throws, the destructor does not run, but handle_ has not been set by then and the guard still
// gives the record back.
FLMFacade::FLMFacade(FrameworkLibrary library, const pb::Configuration& configuration)
    : library_(std::move(library)) {
    const std::string bytes = encodeRequest(configuration);
    FlmResponse* record = library_.init(bytesPointer(bytes), bytes.size());
    if (!record) throw FLMFacadeException(FLMFacadeError::rustResponseAsNullptr);
    // Uses the member, not the parameter, which has been moved from by now.
    RecordGuard guard(library_, record);
    if (record->is_error == 0 && record->result_kind == FLM_RESULT_KIND_HANDLE) {
        if (!record->result_data) throw FLMFacadeException(FLMFacadeError::noDataOnResponse);
        // The guard gives back the answer record on return, while the handle stays in use until
        // the destructor frees it.
        handle_ = record->result_data;
        return;
    }
    // Whatever is not a successful handle answer is decoded as an error record, including a
    // non-error answer of another kind.
    throwErrorRecord(copyBytes(*record));
}

FLMFacade::~FLMFacade() {
    if (handle_) library_.freeHandle(handle_);
}

// Needs no handle, so it can supply the configuration from which a facade is then constructed. It
// repeats the copy, release and decode steps of call, since that template works on an existing
// instance.
pb::Configuration FLMFacade::defaultConfiguration(const FrameworkLibrary& library) {
    FlmResponse* record = library.defaultConfiguration();
    if (!record) throw FLMFacadeException(FLMFacadeError::rustResponseAsNullptr);
    std::string bytes;
    {
        RecordGuard guard(library, record);
        bytes = copyBytes(*record);
        if (record->is_error != 0) throwErrorRecord(bytes);
    }
    return decodeOrThrow<pb::Configuration>(bytes.data(), bytes.size());
}

// The method number and the Response type must belong together: the bytes carry no type, so
// nothing here would notice a mismatch as such. Response also needs an error field, which is why
// methods without a result still decode an EmptyResponse.
template <class Response>
Response FLMFacade::call(MethodId method, const google::protobuf::MessageLite& request) {
    const std::string requestBytes = encodeRequest(request);
    FlmResponse* record =
        library_.call(handle_, static_cast<int32_t>(method), bytesPointer(requestBytes), requestBytes.size());
    if (!record) throw FLMFacadeException(FLMFacadeError::rustResponseAsNullptr);
    std::string bytes;
    {
        RecordGuard guard(library_, record);
        bytes = copyBytes(*record);
        // Errors arrive on two levels. This flag means that the whole answer is an error record;
        // the has_error test further down covers a normal response that carries an error inside.
        // Both end as a BKOuterError, so callers need not tell them apart.
        if (record->is_error != 0) throwErrorRecord(bytes);
    }
    Response response = decodeOrThrow<Response>(bytes.data(), bytes.size());
    if (response.has_error()) throw BKOuterError::fromRecord(std::move(*response.mutable_error()));
    return response;
}

pb::FullFilterList FLMFacade::installCustomFilterList(const std::string& downloadUrl, bool isTrusted,
                                                      const std::optional<std::string>& title,
                                                      const std::optional<std::string>& description,
                                                      ListAddressOrigin origin) {
    pb::InstallCustomFilterListRequest request;
    request.set_download_url(downloadUrl);
    request.set_is_trusted(isTrusted);
    // Title and description are set only when given, so a missing value is left unset instead of
    // being sent as an empty text.
    if (title) request.set_title(*title);
    if (description) request.set_description(*description);
    // For other origins the field stays unset, which protobuf reads as false.
    if (origin == ListAddressOrigin::typedByUser) request.set_typed_by_user(true);
    auto response = call<pb::InstallCustomFilterListResponse>(MethodId::installCustomFilterList, request);
    // If the response has no filter list, the mutable accessor creates a default one, so the
    // caller gets an empty record and no exception. FLM::installCustomFilter tests for exactly
    // that.
    return std::move(*response.mutable_filter_list());
}

int64_t FLMFacade::enableFilterLists(const FilterIds& ids, bool isEnabled) {
    pb::EnableFilterListsRequest request;
    setIds(request, ids);
    request.set_is_enabled(isEnabled);
    return call<pb::EnableFilterListsResponse>(MethodId::enableFilterLists, request).count();
}

// With isInstalled false this is the uninstall operation; FLM::uninstallFilter uses it that way
// for filters that are not custom.
int64_t FLMFacade::installFilterLists(const FilterIds& ids, bool isInstalled) {
    pb::InstallFilterListsRequest request;
    setIds(request, ids);
    request.set_is_installed(isInstalled);
    return call<pb::InstallFilterListsResponse>(MethodId::installFilterLists, request).count();
}

int64_t FLMFacade::deleteCustomFilterLists(const FilterIds& ids) {
    pb::DeleteCustomFilterListsRequest request;
    setIds(request, ids);
    return call<pb::DeleteCustomFilterListsResponse>(MethodId::deleteCustomFilterLists, request).count();
}

// An unknown id is not an exception: the framework answers without a record and the result is
// nullopt. Exceptions remain for calls that failed.
std::optional<pb::FullFilterList> FLMFacade::getFullFilterListById(int32_t id) {
    pb::GetFullFilterListByIdRequest request;
    request.set_id(id);
    auto response = call<pb::GetFullFilterListByIdResponse>(MethodId::getFullFilterListById, request);
    // Has to come before the mutable accessor, which would create an empty record and hide that
    // there was none.
    if (!response.has_filter_list()) return std::nullopt;
    return std::move(*response.mutable_filter_list());
}

Repeated<pb::StoredFilterMetadata> FLMFacade::getStoredFiltersMetadata() {
    auto response =
        call<pb::GetStoredFiltersMetadataResponse>(MethodId::getStoredFiltersMetadata, pb::EmptyRequest());
    return take(response.mutable_filter_lists());
}

std::optional<pb::StoredFilterMetadata> FLMFacade::getStoredFilterMetadataById(int32_t id) {
    pb::GetStoredFilterMetadataByIdRequest request;
    request.set_id(id);
    auto response = call<pb::GetStoredFilterMetadataByIdResponse>(MethodId::getStoredFilterMetadataById, request);
    if (!response.has_filter_list()) return std::nullopt;
    return std::move(*response.mutable_filter_list());
}

void FLMFacade::saveCustomFilterRules(const pb::FilterListRules& rules) {
    pb::SaveCustomFilterRulesRequest request;
    *request.mutable_rules() = rules;
    call<pb::EmptyResponse>(MethodId::saveCustomFilterRules, request);
}

void FLMFacade::saveDisabledRules(int32_t filterId, const std::vector<std::string>& disabledRules) {
    pb::SaveDisabledRulesRequest request;
    request.set_filter_id(filterId);
    for (const auto& rule : disabledRules) request.add_disabled_rules(rule);
    call<pb::EmptyResponse>(MethodId::saveDisabledRules, request);
}

// Returns nullopt when the framework answers without a result, which is different from a result
// that lists no updates. The two methods below for chosen ids follow the same rule.
std::optional<pb::UpdateResult> FLMFacade::updateFilters(bool ignoreFiltersExpiration, int32_t looseTimeout,
                                                         bool ignoreFiltersStatus) {
    pb::UpdateFiltersRequest request;
    request.set_ignore_filters_expiration(ignoreFiltersExpiration);
    request.set_loose_timeout(looseTimeout);
    request.set_ignore_filters_status(ignoreFiltersStatus);
    auto response = call<pb::UpdateFiltersResponse>(MethodId::updateFilters, request);
    if (!response.has_result()) return std::nullopt;
    return std::move(*response.mutable_result());
}

std::optional<pb::UpdateResult> FLMFacade::updateFiltersByIds(const FilterIds& ids, bool ignoreFiltersExpiration,
                                                              int32_t looseTimeout, bool ignoreFiltersStatus) {
    pb::UpdateFiltersByIdsRequest request;
    setIds(request, ids);
    request.set_ignore_filters_expiration(ignoreFiltersExpiration);
    request.set_loose_timeout(looseTimeout);
    request.set_ignore_filters_status(ignoreFiltersStatus);
    auto response = call<pb::UpdateFiltersByIdsResponse>(MethodId::updateFiltersByIds, request);
    if (!response.has_result()) return std::nullopt;
    return std::move(*response.mutable_result());
}

std::optional<pb::UpdateResult> FLMFacade::forceUpdateFiltersByIds(const FilterIds& ids, int32_t looseTimeout) {
    pb::ForceUpdateFiltersByIdsRequest request;
    setIds(request, ids);
    request.set_loose_timeout(looseTimeout);
    auto response = call<pb::ForceUpdateFiltersByIdsResponse>(MethodId::forceUpdateFiltersByIds, request);
    if (!response.has_result()) return std::nullopt;
    return std::move(*response.mutable_result());
}

pb::FilterListMetadata FLMFacade::fetchFilterListMetadata(const std::string& url, ListAddressOrigin origin) {
    pb::FetchFilterListMetadataRequest request;
    request.set_url(url);
    if (origin == ListAddressOrigin::typedByUser) request.set_typed_by_user(true);
    auto response = call<pb::FetchFilterListMetadataResponse>(MethodId::fetchFilterListMetadata, request);
    // As with an installed filter, metadata missing from the response comes back as a default
    // record, not as an exception. The variant with the body behaves alike.
    return std::move(*response.mutable_metadata());
}

pb::FilterListMetadataWithBody FLMFacade::fetchFilterListMetadataWithBody(const std::string& url,
                                                                         ListAddressOrigin origin) {
    pb::FetchFilterListMetadataWithBodyRequest request;
    request.set_url(url);
    if (origin == ListAddressOrigin::typedByUser) request.set_typed_by_user(true);
    auto response =
        call<pb::FetchFilterListMetadataWithBodyResponse>(MethodId::fetchFilterListMetadataWithBody, request);
    return std::move(*response.mutable_metadata());
}

void FLMFacade::liftUpDatabase() { call<pb::EmptyResponse>(MethodId::liftUpDatabase, pb::EmptyRequest()); }

Repeated<pb::FilterTag> FLMFacade::getAllTags() {
    auto response = call<pb::GetAllTagsResponse>(MethodId::getAllTags, pb::EmptyRequest());
    return take(response.mutable_tags());
}

Repeated<pb::FilterGroup> FLMFacade::getAllGroups() {
    auto response = call<pb::GetAllGroupsResponse>(MethodId::getAllGroups, pb::EmptyRequest());
    return take(response.mutable_groups());
}

// The returned flag is the framework's own answer and is separate from failure: a call that fails
// throws, so false means that the framework answered and declined.
bool FLMFacade::changeLocale(const std::string& localeIdentifier) {
    pb::ChangeLocaleRequest request;
    request.set_suggested_locale(localeIdentifier);
    return call<pb::ChangeLocaleResponse>(MethodId::changeLocale, request).success();
}

pb::PullMetadataResult FLMFacade::pullMetadata() {
    auto response = call<pb::PullMetadataResponse>(MethodId::pullMetadata, pb::EmptyRequest());
    return std::move(*response.mutable_result());
}

// Title and trust are always sent together, so a caller who wants to change one of them must
// supply the current value of the other.
bool FLMFacade::updateCustomFilterMetadata(int32_t filterId, const std::string& title, bool isTrusted) {
    pb::UpdateCustomFilterMetadataRequest request;
    request.set_filter_id(filterId);
    request.set_title(title);
    request.set_is_trusted(isTrusted);
    return call<pb::UpdateCustomFilterMetadataResponse>(MethodId::updateCustomFilterMetadata, request).success();
}

std::string FLMFacade::getDatabasePath() {
    auto response = call<pb::GetDatabasePathResponse>(MethodId::getDatabasePath, pb::EmptyRequest());
    return std::move(*response.mutable_path());
}

int32_t FLMFacade::getDatabaseVersion() {
    return call<pb::GetDatabaseVersionResponse>(MethodId::getDatabaseVersion, pb::EmptyRequest()).version();
}

// Installs from text the caller already has, so the download time comes from the caller as well,
// in whole seconds since 1970. Title and description are left unset when absent.
pb::FullFilterList FLMFacade::installCustomFilterFromString(const std::string& downloadUrl, int64_t lastDownloadTime,
                                                            bool isEnabled, bool isTrusted,
                                                            const std::string& filterBody,
                                                            const std::optional<std::string>& customTitle,
                                                            const std::optional<std::string>& customDescription,
                                                            const CarriedOwnAddresses& own) {
    pb::InstallCustomFilterFromStringRequest request;
    request.set_download_url(downloadUrl);
    request.set_last_download_time(lastDownloadTime);
    request.set_is_enabled(isEnabled);
    request.set_is_trusted(isTrusted);
    request.set_filter_body(filterBody);
    if (customTitle) request.set_custom_title(*customTitle);
    if (customDescription) request.set_custom_description(*customDescription);
    // The mark and the address list are independent: addresses are sent even when the mark is not
    // set, and the mark can be sent with no addresses.
    if (own.marked) request.set_own_local_address(true);
    for (const auto& address : own.addresses) request.add_own_local_addresses(address);
    auto response =
        call<pb::InstallCustomFilterFromStringResponse>(MethodId::installCustomFilterFromString, request);
    return std::move(*response.mutable_filter_list());
}

Repeated<pb::ActiveRulesInfo> FLMFacade::getActiveRules() {
    auto response = call<pb::GetActiveRulesResponse>(MethodId::getActiveRules, pb::EmptyRequest());
    return take(response.mutable_rules());
}

Repeated<pb::ActiveRulesInfoRaw> FLMFacade::getActiveRulesRaw(const FilterIds& filterBy) {
    pb::GetActiveRulesRawRequest request;
    request.mutable_filter_by()->Add(filterBy.begin(), filterBy.end());
    auto response = call<pb::GetActiveRulesRawResponse>(MethodId::getActiveRulesRaw, request);
    return take(response.mutable_rules());
}

Repeated<pb::FilterListRulesRaw> FLMFacade::getFilterRulesAsStrings(const FilterIds& ids) {
    pb::GetFilterRulesAsStringsRequest request;
    setIds(request, ids);
    auto response = call<pb::GetFilterRulesAsStringsResponse>(MethodId::getFilterRulesAsStrings, request);
    return take(response.mutable_rules_list());
}

void FLMFacade::saveRulesToFileBlob(int32_t filterId, const std::string& filePath) {
    pb::SaveRulesToFileBlobRequest request;
    request.set_filter_id(filterId);
    request.set_file_path(filePath);
    call<pb::EmptyResponse>(MethodId::saveRulesToFileBlob, request);
}

Repeated<pb::DisabledRulesRaw> FLMFacade::getDisabledRules(const FilterIds& ids) {
    pb::GetDisabledRulesRequest request;
    setIds(request, ids);
    auto response = call<pb::GetDisabledRulesResponse>(MethodId::getDisabledRules, request);
    return take(response.mutable_rules_raw());
}

void FLMFacade::setProxyMode(pb::RawRequestProxyMode mode, const std::optional<std::string>& customProxyAddr) {
    pb::SetProxyModeRequest request;
    request.set_mode(mode);
    // Set in every mode: without a custom address a fallback string is written, where the optional
    // titles above skip their field.
    request.set_custom_proxy_addr(customProxyAddr.value_or(""));
    call<pb::EmptyResponse>(MethodId::setProxyMode, request);
}

// The answer is a list of per-filter records, not one total, so match entries by the filter they
// name and do not rely on their position in ids.
Repeated<pb::RulesCountByFilter> FLMFacade::getRulesCount(const FilterIds& ids) {
    pb::GetRulesCountRequest request;
    setIds(request, ids);
    auto response = call<pb::GetRulesCountResponse>(MethodId::getRulesCount, request);
    return take(response.mutable_rules_count_by_filter());
}

}  // namespace tessiva::flm
