// The wire examples of the schema, in both directions: each message encodes to its
// bytes, and the bytes decode to a message equal to it.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "flm/schema/Codec.h"
#include "flm/schema/tests/Hex.h"

namespace tessiva::flm {
namespace {

namespace pb = filter_list_manager;
using google::protobuf::MessageLite;

// One row of the table. It holds a factory and not a message, because rows are copied into the
// test parameters and a unique_ptr cannot be copied.
struct WireCase {
    // Becomes the last part of the test's name, so it must be unique and made of letters and
    // digits.
    std::string name;
    // Returns a new message on every call, so the tests share no state.
    std::function<std::unique_ptr<MessageLite>()> make;
    // Spacing and letter case are free, since it is parsed before use. Empty text means the
    // message takes no bytes.
    std::string hex;
};

// M has to be named by the caller, as it cannot be deduced from a lambda. It also settles the type
// of the `auto& m` parameter in the rows.
template <class M>
std::function<std::unique_ptr<MessageLite>()> build(std::function<void(M&)> fill) {
    // `fill` is captured by copy because the factory is called long after build() has returned.
    return [fill] {
        auto m = std::make_unique<M>();
        fill(*m);
        return std::unique_ptr<MessageLite>(std::move(m));
    };
}

// The factory for a message on which no field is touched.
template <class M>
std::function<std::unique_ptr<MessageLite>()> empty() {
    return [] { return std::unique_ptr<MessageLite>(std::make_unique<M>()); };
}

// A negative integer is widened to 64 bits before it is written as a varint. At 7 bits a byte that
// takes ten bytes: nine FF hold 63 bits and the final 01 holds the last one. Inside a packed list
// or a nested message these ten bytes count towards the length.
const std::string kMinusOne = "FF FF FF FF FF FF FF FF FF 01";

// A key is the field number * 8 plus the wire type: 08 is field 1 as a varint, 12 is field 2 with
// a length. From field 16 on the key needs two bytes, so field 19 gives 19 * 8 + 2 = 154, written
// 9A 01. Several rows come in pairs that fix when a default is written: a zero version is sent as
// 08 00, while a zero filter id is left out.
std::vector<WireCase> wireCases() {
    return {
        // configuration
        {"DefaultConfiguration", empty<pb::Configuration>(), ""},
        {"EmptyWorkingDirectoryIsWritten", build<pb::Configuration>([](auto& m) { m.set_working_directory(""); }),
         "12 00"},
        {"EmptyPolicyIsWritten",
         build<pb::Configuration>([](auto& m) { m.mutable_filters_compilation_policy(); }), "2A 00"},
        {"DnsListType", build<pb::Configuration>([](auto& m) { m.set_filter_list_type(pb::DNS); }), "08 01"},
        {"StandardListTypeNotWritten",
         build<pb::Configuration>([](auto& m) { m.set_filter_list_type(pb::STANDARD); }), ""},
        {"NegativeTimeoutTakesTenBytes",
         build<pb::Configuration>([](auto& m) { m.set_request_timeout_ms(-1); }), "40 " + kMinusOne},
        // records
        {"TrustedOnly", build<pb::StoredFilterMetadata>([](auto& m) { m.set_is_trusted(true); }), "68 01"},
        {"FullListWithEmptyRules", build<pb::FullFilterList>([](auto& m) { m.mutable_rules(); }), "AA 01 00"},
        {"TwoTagsAndTwoLanguages",
         build<pb::StoredFilterMetadata>([](auto& m) {
             // Each tag is a nested message with its own key and length: 5A 02 holds id 1, 5A 03
             // holds the keyword. The languages have field number 20, hence the two-byte key A2
             // 01, and keep the order in which they were added.
             m.add_tags()->set_id(1);
             m.add_tags()->set_keyword("a");
             m.add_languages("en");
             m.add_languages("de");
         }),
         "5A 02 08 01 5A 03 12 01 61 A2 01 02 65 6E A2 01 02 64 65"},
        {"ZeroFilterIdNotWritten", build<pb::RulesCountByFilter>([](auto& m) { m.set_rules_count(5); }), "10 05"},
        {"RawRulesOnlyDisabled",
         build<pb::FilterListRulesRaw>([](auto& m) { m.set_disabled_rules("x"); }), "1A 01 78"},
        {"BodyWithoutMetadata",
         build<pb::FilterListMetadataWithBody>([](auto& m) { m.set_filter_body("b"); }), "12 01 62"},
        // requests
        {"EmptyRequest", empty<pb::EmptyRequest>(), ""},
        {"EnableTwo",
         build<pb::EnableFilterListsRequest>([](auto& m) {
             // Numbers in a list are packed under one key: 0A, the length 02, then 01 02. The flag
             // follows as 10 01.
             m.add_ids(1);
             m.add_ids(2);
             m.set_is_enabled(true);
         }),
         "0A 02 01 02 10 01"},
        {"DisableTwo",
         build<pb::EnableFilterListsRequest>([](auto& m) {
             // The flag stays false and so is not written; a request to disable differs from one
             // to enable only by the missing 10 01.
             m.add_ids(1);
             m.add_ids(2);
         }),
         "0A 02 01 02"},
        {"PackedNegativeId", build<pb::GetRulesCountRequest>([](auto& m) { m.add_ids(-1); }), "0A 0A " + kMinusOne},
        {"ZeroIdNotWritten", build<pb::GetFullFilterListByIdRequest>([](auto& m) { m.set_id(0); }), ""},
        {"InstallWithoutTitle",
         build<pb::InstallCustomFilterListRequest>([](auto& m) { m.set_download_url("u"); }), "0A 01 75"},
        {"InstallWithEmptyTitle",
         build<pb::InstallCustomFilterListRequest>([](auto& m) {
             m.set_download_url("u");
             // Setting the title, even to empty text, marks it as present and adds 1A 00. The row
             // above leaves it unset and ends after the address.
             m.set_title("");
         }),
         "0A 01 75 1A 00"},
        {"DownloadTimeOneDay",
         build<pb::InstallCustomFilterFromStringRequest>([](auto& m) { m.set_last_download_time(86400); }),
         "10 80 A3 05"},
        {"FullUpdate",
         build<pb::UpdateFiltersRequest>([](auto& m) {
             m.set_ignore_filters_expiration(true);
             // 300 is 2 * 128 + 44. The low seven bits go first with the continuation bit, 44 +
             // 128 = AC, and then 02.
             m.set_loose_timeout(300);
         }),
         "08 01 10 AC 02"},
        {"UpdateByIdsWithoutIds",
         build<pb::UpdateFiltersByIdsRequest>([](auto& m) {
             // The same two values as in the row above, one field number higher because field 1
             // holds the ids. An empty list leaves no trace, so the bytes begin with 10.
             m.set_ignore_filters_expiration(true);
             m.set_loose_timeout(300);
         }),
         "10 01 18 AC 02"},
        {"SaveEmptyRules", build<pb::SaveCustomFilterRulesRequest>([](auto& m) { m.mutable_rules(); }), "0A 00"},
        {"SaveNoRules", empty<pb::SaveCustomFilterRulesRequest>(), ""},
        {"SaveOneRuleDisabled",
         build<pb::SaveCustomFilterRulesRequest>([](auto& m) {
             // mutable_rules() returns the same nested message each time, so the three calls fill
             // one record. Its length is 2 + 3 + 3 = 8 bytes.
             m.mutable_rules()->set_filter_id(5);
             m.mutable_rules()->add_rules("a");
             m.mutable_rules()->add_disabled_rules("a");
         }),
         "0A 08 08 05 12 01 61 1A 01 61"},
        {"SaveDisabledLines",
         build<pb::SaveDisabledRulesRequest>([](auto& m) {
             m.set_filter_id(3);
             // Strings are never packed: each line repeats the key 12 and has its own length.
             m.add_disabled_rules("x");
             m.add_disabled_rules("y");
         }),
         "08 03 12 01 78 12 01 79"},
        {"NoProxy", build<pb::SetProxyModeRequest>([](auto& m) { m.set_mode(pb::NO_PROXY); }), "08 01"},
        {"SystemProxyNotWritten", build<pb::SetProxyModeRequest>([](auto& m) { m.set_custom_proxy_addr(""); }), ""},
        // responses
        {"EmptyResponseWithErrorText",
         build<pb::EmptyResponse>([](auto& m) { m.mutable_error()->set_message("x"); }), "0A 03 0A 01 78"},
        {"ChangeLocaleWithErrorText",
         build<pb::ChangeLocaleResponse>([](auto& m) { m.mutable_error()->set_message("x"); }), "12 03 0A 01 78"},
        {"PresentEmptyError", build<pb::ChangeLocaleResponse>([](auto& m) { m.mutable_error(); }), "12 00"},
        {"PresentEmptyErrorInEmptyResponse", build<pb::EmptyResponse>([](auto& m) { m.mutable_error(); }), "0A 00"},
        {"LocaleChanged", build<pb::ChangeLocaleResponse>([](auto& m) { m.set_success(true); }), "08 01"},
        {"LocaleNotChanged", build<pb::ChangeLocaleResponse>([](auto& m) { m.set_success(false); }), ""},
        {"Count300", build<pb::EnableFilterListsResponse>([](auto& m) { m.set_count(300); }), "08 AC 02"},
        {"CountMinusOne", build<pb::EnableFilterListsResponse>([](auto& m) { m.set_count(-1); }), "08 " + kMinusOne},
        {"VersionPresentZero", build<pb::GetDatabaseVersionResponse>([](auto& m) { m.set_version(0); }), "08 00"},
        {"VersionAbsent", empty<pb::GetDatabaseVersionResponse>(), ""},
        {"DefaultFilterListPresent", build<pb::GetFullFilterListByIdResponse>([](auto& m) { m.mutable_filter_list(); }),
         "0A 00"},
        {"TwoDefaultTags",
         build<pb::GetAllTagsResponse>([](auto& m) {
             // An element with nothing set still takes its key and a zero length, which keeps the
             // number of elements.
             m.add_tags();
             m.add_tags();
         }),
         "0A 00 0A 00"},
        {"DatabasePath", build<pb::GetDatabasePathResponse>([](auto& m) { m.set_path("/a"); }), "0A 02 2F 61"},
        // results
        {"ActiveRulesRaw",
         build<pb::ActiveRulesInfoRaw>([](auto& m) {
             m.set_filter_id(1);
             m.set_group_id(2);
             m.set_is_trusted(true);
             // The line break is the byte 0A inside the text. The length 03 covers it, so it is
             // not read as a key.
             m.set_rules("a\nb");
         }),
         "08 01 10 02 18 01 22 03 61 0A 62"},
        {"OneEmptyRule", build<pb::ActiveRulesInfo>([](auto& m) { m.add_rules(""); }), "22 00"},
        {"EmptyFilterUrlPresent", build<pb::UpdateFilterError>([](auto& m) { m.set_filter_url(""); }), "1A 00"},
        {"NoOptionalTexts", empty<pb::UpdateFilterError>(), ""},
        {"MovedFilter",
         build<pb::MovedFilterInfo>([](auto& m) {
             // Two different values, so that swapped field numbers would show.
             m.set_previous_id(5);
             m.set_new_id(7);
         }),
         "08 05 10 07"},
        {"AddedFiltersPacked",
         build<pb::PullMetadataResult>([](auto& m) {
             m.add_added_filters(1);
             m.add_added_filters(2);
         }),
         "0A 02 01 02"},
        {"RemainingOnly", build<pb::UpdateResult>([](auto& m) { m.set_remaining_filters_count(3); }), "10 03"},
        {"NegativeFilterId", build<pb::ActiveRulesInfoRaw>([](auto& m) { m.set_filter_id(-1); }), "08 " + kMinusOne},
        // error record
        {"EmptyErrorRecord", empty<pb::BKOuterError>(), ""},
        {"CannotOpenDatabase", build<pb::BKOuterError>([](auto& m) { m.mutable_cannot_open_database(); }), "12 00"},
        {"OtherTakesTwoByteKey", build<pb::BKOuterError>([](auto& m) { m.mutable_other(); }), "9A 01 00"},
        {"FieldIsEmptyKey", build<pb::BKOuterError>([](auto& m) { m.mutable_field_is_empty(); }), "82 01 00"},
        {"MutexKey", build<pb::BKOuterError>([](auto& m) { m.mutable_mutex(); }), "8A 01 00"},
        {"InvalidConfigurationKey", build<pb::BKOuterError>([](auto& m) { m.mutable_invalid_configuration(); }),
         "92 01 00"},
        {"TextAndDatabaseBusy",
         build<pb::BKOuterError>([](auto& m) {
             m.set_message("abcd");
             // The nested record is empty, and its key with a zero length, 22 00, is enough to
             // tell which error it is.
             m.mutable_database_busy();
         }),
         "0A 04 61 62 63 64 22 00"},
        {"DiskFullIsFive", build<pb::BKOuterError>([](auto& m) { m.mutable_disk_full(); }), "2A 00"},
        {"Http404",
         build<pb::BKOuterError>([](auto& m) {
             // 404 is 3 * 128 + 20, written 94 03. With its key that makes 3 bytes, the address
             // adds 3 more, hence the length 06.
             m.mutable_http_strict_200_response()->set_status_code(404);
             m.mutable_http_strict_200_response()->set_url("u");
         }),
         "62 06 08 94 03 12 01 75"},
        {"EntitySeven", build<pb::BKOuterError>([](auto& m) { m.mutable_entity_not_found()->set_entity_id(7); }),
         "32 02 08 07"},
        {"EntityMinusOne",
         build<pb::BKOuterError>([](auto& m) { m.mutable_entity_not_found()->set_entity_id(-1); }),
         "32 0B 08 " + kMinusOne},
    };
}

// Has no state of its own; it only gives the tests their row through GetParam().
class WireExample : public ::testing::TestWithParam<WireCase> {};

TEST_P(WireExample, EncodesToItsBytes) {
    auto message = GetParam().make();
    // Both sides are brought to the same hex form, so a mismatch is printed as readable bytes.
    EXPECT_EQ(toHex(encode(*message)), normalizedHex(GetParam().hex));
}

TEST_P(WireExample, BytesDecodeToAnEqualMessage) {
    auto expected = GetParam().make();
    // New() gives an empty message of the same concrete type, although only the base class is
    // known here. The caller owns it.
    std::unique_ptr<MessageLite> decoded(expected->New());
    // Kept in a variable because the decoder is handed a pointer into it. For rows without bytes
    // the size is 0 and decoding must still succeed.
    const std::string bytes = fromHex(GetParam().hex);
    ASSERT_TRUE(decodeInto(*decoded, bytes.data(), bytes.size()));
    EXPECT_TRUE(messagesEqual(*decoded, *expected));
    // Equal messages must hash alike, whether they were decoded or filled by setters.
    EXPECT_EQ(messageHash(*decoded), messageHash(*expected));
}

// Every row runs through both tests, under names such as
// Schema/WireExample.EncodesToItsBytes/Http404.
INSTANTIATE_TEST_SUITE_P(Schema, WireExample, ::testing::ValuesIn(wireCases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tessiva::flm
