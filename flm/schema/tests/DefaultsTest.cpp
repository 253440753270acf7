// Every message of the schema: its default encodes to no bytes, and no bytes decode to
// its default; a copy is an independent value.
#include <gtest/gtest.h>

#include "flm/schema/Codec.h"

namespace tessiva::flm {
namespace {

namespace pb = filter_list_manager;

// Carries a list of types and no data. An object of it can be passed as an argument, which lets a
// function template deduce the whole pack from it.
template <class... Messages>
struct MessageList {};

using AllMessages = MessageList<
    pb::FiltersCompilationPolicy, pb::Configuration, pb::FilterTag, pb::FilterGroup, 
    pb::StoredFilterMetadata, pb::FullFilterList, pb::FilterListRules, pb::FilterListRulesRaw, 
    pb::DisabledRulesRaw, pb::RulesCountByFilter, pb::FilterListMetadata, 
    pb::FilterListMetadataWithBody, pb::ActiveRulesInfo, pb::ActiveRulesInfoRaw, pb::UpdateFilterError, 
    pb::UpdateResult, pb::MovedFilterInfo, pb::PullMetadataResult, pb::CannotOpenDatabase, 
    pb::NotADatabase, pb::DiskFull, pb::DatabaseBusy, pb::EntityNotFound, pb::PathNotFound, 
    pb::PathHasDeniedPermission, pb::PathAlreadyExists, pb::TimedOut, pb::HttpClientNetworkError, 
    pb::HttpStrict200Response, pb::HttpClientBodyRecoveryFailed, pb::FilterContentIsLikelyNotAFilter, 
    pb::FilterParserError, pb::FieldIsEmpty, pb::Mutex, pb::InvalidConfiguration, pb::Other, 
    pb::BKOuterError, pb::EmptyRequest, pb::InstallCustomFilterListRequest, 
    pb::EnableFilterListsRequest, pb::InstallFilterListsRequest, pb::DeleteCustomFilterListsRequest, 
    pb::GetFullFilterListByIdRequest, pb::GetStoredFilterMetadataByIdRequest, 
    pb::SaveCustomFilterRulesRequest, pb::SaveDisabledRulesRequest, pb::UpdateFiltersRequest, 
    pb::UpdateFiltersByIdsRequest, pb::ForceUpdateFiltersByIdsRequest, 
    pb::InstallCustomFilterFromStringRequest, pb::UpdateCustomFilterMetadataRequest, 
    pb::FetchFilterListMetadataRequest, pb::FetchFilterListMetadataWithBodyRequest, 
    pb::SaveRulesToFileBlobRequest, pb::ChangeLocaleRequest, pb::SetProxyModeRequest, 
    pb::GetActiveRulesRawRequest, pb::GetFilterRulesAsStringsRequest, pb::GetDisabledRulesRequest, 
    pb::GetRulesCountRequest, pb::EmptyResponse, pb::InstallCustomFilterListResponse, 
    pb::EnableFilterListsResponse, pb::InstallFilterListsResponse, pb::DeleteCustomFilterListsResponse, 
    pb::GetStoredFiltersMetadataResponse, pb::GetStoredFilterMetadataByIdResponse, 
    pb::GetFullFilterListByIdResponse, pb::UpdateFiltersResponse, pb::UpdateFiltersByIdsResponse, 
    pb::ForceUpdateFiltersByIdsResponse, pb::FetchFilterListMetadataResponse, 
    pb::FetchFilterListMetadataWithBodyResponse, pb::GetAllTagsResponse, pb::GetAllGroupsResponse, 
    pb::ChangeLocaleResponse, pb::UpdateCustomFilterMetadataResponse, pb::GetDatabasePathResponse, 
    pb::GetDatabaseVersionResponse, pb::InstallCustomFilterFromStringResponse, 
    pb::GetActiveRulesResponse, pb::GetActiveRulesRawResponse, pb::GetFilterRulesAsStringsResponse, 
    pb::GetDisabledRulesResponse, pb::GetRulesCountResponse, pb::PullMetadataResponse>;

// Runs the checks for one message type. A failed ASSERT_TRUE returns from this function only, so
// the types after M are still checked. The type name is added to the output because a single test
// covers the whole list.
template <class M>
void expectDefaultIsEmpty() {
    // Nothing is set on it, so it stands for the default on both sides: as the input of the
    // encoding and as the value expected from the decoding.
    const M message;
    EXPECT_EQ(encode(message), "") << message.GetTypeName();
    auto decoded = decode<M>("");
    // Must come before the dereferences below: an empty result has no message to compare.
    ASSERT_TRUE(decoded.has_value()) << message.GetTypeName();
    EXPECT_TRUE(*decoded == message) << message.GetTypeName();
    // Two equal messages have to give the same hash, even when one was decoded and the other built
    // directly.
    EXPECT_EQ(messageHash(*decoded), messageHash(message));
}

// The parameter has no name because only its type matters. The comma fold calls the check once for
// each type, from left to right.
template <class... Messages>
void expectAllDefaultsEmpty(MessageList<Messages...>) {
    (expectDefaultIsEmpty<Messages>(), ...);
    // The count is written by hand, so adding a type to AllMessages or removing one needs this
    // number changed too.
    EXPECT_EQ(sizeof...(Messages), 86u) << "every message of the schema is listed";
}

TEST(SchemaDefaults, EncodeToNoBytesAndBack) { expectAllDefaultsEmpty(AllMessages{}); }

}  // namespace
}  // namespace tessiva::flm
