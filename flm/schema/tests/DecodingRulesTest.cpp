// How bytes that are not the canonical form of a message decode: last value wins,
// merges, mixed packed ids, open enumerations, unknown and misplaced fields, and the
// inputs that must fail.
#include <gtest/gtest.h>

#include <string>

#include "flm/schema/Codec.h"
#include "flm/schema/tests/Hex.h"

namespace tessiva::flm {
namespace {

namespace pb = filter_list_manager;

// On failure the hex is reported and an empty message returned, so the test goes on without
// reading an empty optional.
template <class M>
M mustDecode(const std::string& hex) {
    auto m = decode<M>(fromHex(hex));
    EXPECT_TRUE(m.has_value()) << hex;
    return m.value_or(M{});
}

template <class M>
std::string reencoded(const std::string& hex) {
    return toHex(encode(mustDecode<M>(hex)));
}

TEST(DecodingRules, UnrecognizedEnumNumberIsKeptAndWrittenBack) {
    // Key 08 is field 1 with wire type 0 (1 * 8 + 0), and 07 is a number the enumeration does not
    // name.
    auto a = mustDecode<pb::Configuration>("08 07");
    EXPECT_EQ(static_cast<int>(a.filter_list_type()), 7);
    EXPECT_EQ(toHex(encode(a)), "08 07");
    EXPECT_EQ(a, mustDecode<pb::Configuration>("08 07"));

    auto proxy = mustDecode<pb::SetProxyModeRequest>("08 09");
    EXPECT_EQ(static_cast<int>(proxy.mode()), 9);
    EXPECT_EQ(toHex(encode(proxy)), "08 09");
}

TEST(DecodingRules, LastScalarWinsAndDefaultIsThenNotWritten) {
    // Field 1 is set to 1 and then to 0. The 0 is the default of a field without presence, so
    // nothing is left to write.
    auto m = mustDecode<pb::Configuration>("08 01 08 00");
    EXPECT_EQ(m.filter_list_type(), pb::STANDARD);
    EXPECT_EQ(encode(m), "");
}

TEST(DecodingRules, PresenceSurvivesDecoding) {
    // Key 12 is field 2, length-delimited, and 00 its length: an empty string that is present all
    // the same.
    auto wd = mustDecode<pb::Configuration>("12 00");
    EXPECT_TRUE(wd.has_working_directory());
    EXPECT_FALSE(wd == pb::Configuration{});
    EXPECT_TRUE(mustDecode<pb::Configuration>("2A 00").has_filters_compilation_policy());
    // AA 01 is a two-byte key: 42 + 128 = 170 = 21 * 8 + 2, so field 21, here an empty message.
    EXPECT_TRUE(mustDecode<pb::FullFilterList>("AA 01 00").has_rules());
    EXPECT_FALSE(mustDecode<pb::FullFilterList>("AA 01 00") == pb::FullFilterList{});
    // Unlike the list type above, this number has presence, so an explicit 0 differs from no
    // value.
    auto version = mustDecode<pb::GetDatabaseVersionResponse>("08 00");
    EXPECT_TRUE(version.has_version());
    EXPECT_FALSE(version == pb::GetDatabaseVersionResponse{});
    auto absent = mustDecode<pb::UpdateFilterError>("");
    auto present = mustDecode<pb::UpdateFilterError>("1A 00");
    EXPECT_TRUE(present.has_filter_url());
    EXPECT_FALSE(absent.has_filter_url());
    EXPECT_FALSE(absent == present);
    auto body = mustDecode<pb::FilterListMetadataWithBody>("12 01 62");
    EXPECT_FALSE(body.has_metadata());
    // Reading an absent message gives its default values and does not make it present.
    EXPECT_EQ(body.metadata().rules_count(), 0);
    EXPECT_EQ(body.metadata().title(), "");
}

struct ReencodeCase {
    std::string name;
    // A plain function pointer lets cases for different message types share one parameter type;
    // each case picks its `reencoded<M>`.
    std::string (*reencode)(const std::string&);
    std::string in;
    std::string out;
};

class Reencode : public ::testing::TestWithParam<ReencodeCase> {};

TEST_P(Reencode, GivesCanonicalBytes) {
    EXPECT_EQ(GetParam().reencode(GetParam().in), normalizedHex(GetParam().out));
}

// Two cases traced. In 10 05 70 01 field 2, a string, arrives as a varint and is kept as unknown,
// so field 14 (70 01) is written first. In 08 05 0A 01 06 one id comes singly and one packed, and
// both end in a packed field of two bytes, 0A 02 05 06. For the error record, 52 00 selects field
// 10 and 9A 01 00 then field 19, and only the later case remains.
INSTANTIATE_TEST_SUITE_P(
    Schema, Reencode,
    ::testing::Values(
        // A known field with the wrong wire type is kept as unknown, after the known fields.
        ReencodeCase{"WrongWireTypeKeptAfterKnownFields", &reencoded<pb::Configuration>, "10 05 70 01",
                     "70 01 10 05"},
        ReencodeCase{"UnknownField99WrittenLast", &reencoded<pb::Configuration>, "98 06 01 08 01", "08 01 98 06 01"},
        ReencodeCase{"EmbeddedMessageGivenTwiceIsMerged", &reencoded<pb::Configuration>,
                     "2A 03 0A 01 61 2A 03 0A 01 62", "2A 06 0A 01 61 0A 01 62"},
        ReencodeCase{"PackedAndSingleIdsMix", &reencoded<pb::GetRulesCountRequest>, "08 05 0A 01 06", "0A 02 05 06"},
        ReencodeCase{"UnpackedAddedFilters", &reencoded<pb::PullMetadataResult>, "08 01 08 02", "0A 02 01 02"},
        ReencodeCase{"StringForNumericTimeUpdatedIsUnknown", &reencoded<pb::StoredFilterMetadata>, "1A 01 78",
                     "1A 01 78"},
        ReencodeCase{"VarintForTextTimeUpdatedIsUnknown", &reencoded<pb::FilterListMetadata>, "18 05", "18 05"},
        ReencodeCase{"ErrorFieldUnknownToEmptyResponse", &reencoded<pb::EmptyResponse>, "12 03 0A 01 78",
                     "12 03 0A 01 78"},
        ReencodeCase{"LastErrorCaseWins", &reencoded<pb::BKOuterError>, "52 00 9A 01 00", "9A 01 00"},
        ReencodeCase{"SameCaseMergedKeepsPath", &reencoded<pb::BKOuterError>, "3A 03 0A 01 70 3A 00",
                     "3A 03 0A 01 70"},
        ReencodeCase{"SameCaseMergedSecondPathWins", &reencoded<pb::BKOuterError>, "3A 03 0A 01 70 3A 03 0A 01 71",
                     "3A 03 0A 01 71"},
        ReencodeCase{"UnknownErrorFieldWrittenAfterKnown", &reencoded<pb::BKOuterError>, "A0 01 05 0A 01 78",
                     "0A 01 78 A0 01 05"},
        ReencodeCase{"VarintCaseKeepsPreviousCase", &reencoded<pb::BKOuterError>, "12 00 30 05", "12 00 30 05"},
        ReencodeCase{"ErrorGivenTwiceIsMerged", &reencoded<pb::ChangeLocaleResponse>, "12 03 0A 01 78 12 02 22 00",
                     "12 05 0A 01 78 22 00"}),
    [](const auto& info) { return info.param.name; });

TEST(DecodingRules, CaseByWrongWireTypeSelectsNothing) {
    // Key 30 is field 6 as a varint, but the case is a message and needs wire type 2. The value
    // becomes an unknown field, so a case chosen earlier, such as field 2 by 12 00, stays
    // selected.
    auto m = mustDecode<pb::BKOuterError>("30 05");
    EXPECT_EQ(m.error_case(), pb::BKOuterError::ERROR_NOT_SET);
    EXPECT_EQ(mustDecode<pb::BKOuterError>("12 00 30 05").error_case(), pb::BKOuterError::kCannotOpenDatabase);
}

TEST(DecodingRules, UnknownFieldsTakePartInEquality) {
    // 98 06 is the key 24 + 6 * 128 = 792 = 99 * 8, so field 99 as a varint. The two messages
    // differ only in its value.
    EXPECT_FALSE(mustDecode<pb::Configuration>("98 06 01") == mustDecode<pb::Configuration>("98 06 02"));
    EXPECT_FALSE(mustDecode<pb::Configuration>("98 06 01") == pb::Configuration{});
}

TEST(DecodingRules, FullListBytesSurviveAsStoredMetadata) {
    pb::FullFilterList full;
    full.set_id(3);
    full.set_title("t");
    full.add_languages("en");
    full.mutable_rules()->add_rules("||a^");
    const std::string bytes = encode(full);
    // Fields the stored type does not know are kept as unknown bytes and written last. The bytes
    // therefore match only as long as such fields have higher numbers than the known ones set
    // here.
    auto stored = decode<pb::StoredFilterMetadata>(bytes);
    ASSERT_TRUE(stored);
    EXPECT_EQ(encode(*stored), bytes);
    // Goes through a copy, which has to carry the unknown fields along with the known ones.
    auto back = decode<pb::FullFilterList>(encode(pb::StoredFilterMetadata(*stored)));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, full);
}

TEST(DecodingRules, CopiesAreIndependentValues) {
    pb::FullFilterList a;
    a.set_title("a");
    pb::FullFilterList b = a;
    b.set_title("b");
    EXPECT_EQ(a.title(), "a");
    EXPECT_FALSE(a == b);
}

TEST(DecodingRules, DebugTextIsTheTypeNameOnly) {
    pb::ActiveRulesInfoRaw m;
    m.set_rules("||secret-rule^");
    EXPECT_EQ(debugText(m), "filter_list_manager.ActiveRulesInfoRaw");
}

struct BadInput {
    std::string name;
    // Raw bytes, not hex, because `nestedGroups` builds its input directly.
    std::string bytes;
};

// 7B opens a group on field 15 (15 * 8 + 3) and 7C closes it (15 * 8 + 4), so a depth of 2 gives
// 7B 7B 7C 7C.
std::string nestedGroups(int depth) {
    // Field 15 is unknown to a configuration; a group on it nests one level.
    return std::string(static_cast<size_t>(depth), '\x7B') + std::string(static_cast<size_t>(depth), '\x7C');
}

class MalformedInput : public ::testing::TestWithParam<BadInput> {};

// Each input must fail for three unrelated types, so it has to break the wire format itself and
// not just one schema. The third type goes through the throwing variant.
TEST_P(MalformedInput, FailsToDecode) {
    EXPECT_FALSE(decode<pb::BKOuterError>(GetParam().bytes).has_value());
    EXPECT_FALSE(decode<pb::Configuration>(GetParam().bytes).has_value());
    EXPECT_THROW(decodeOrThrow<pb::GetActiveRulesRawResponse>(GetParam().bytes.data(), GetParam().bytes.size()),
                 DecodingError);
}

// 0A 05 61 promises five bytes and has one. In 82 and 08 FF the last byte announces another that
// is not there. The long varint has eleven bytes where ten are the most allowed. 0E and 0F are
// field 1 with wire types 6 and 7. Depth 101 is one past `kDecodeNestingLimit`.
INSTANTIATE_TEST_SUITE_P(
    Schema, MalformedInput,
    ::testing::Values(BadInput{"TruncatedValue", fromHex("0A 05 61")},
                      BadInput{"TruncatedKey", fromHex("82")},
                      BadInput{"TruncatedVarint", fromHex("08 FF")},
                      BadInput{"VarintLongerThanTenBytes", fromHex("08 FF FF FF FF FF FF FF FF FF FF 01")},
                      BadInput{"FieldZero", fromHex("00 01")},
                      BadInput{"WireType6", fromHex("0E 01")},
                      BadInput{"WireType7", fromHex("0F 01")},
                      BadInput{"NestingDepth101", nestedGroups(101)}),
    [](const auto& info) { return info.param.name; });

TEST(DecodingRules, NestingDepth100IsAccepted) {
    // The limit itself is still allowed; together with the depth 101 case this fixes the exact
    // boundary.
    EXPECT_TRUE(decode<pb::Configuration>(nestedGroups(100)).has_value());
}

TEST(DecodingRules, InvalidUtf8InAnyStringFailsTheWholeMessage) {
    // FF occurs nowhere in valid UTF-8.
    EXPECT_FALSE(decode<pb::BKOuterError>(fromHex("0A 01 FF")).has_value());
    // Deep inside a response: error record > case message > path.
    EXPECT_FALSE(decode<pb::EmptyResponse>(fromHex("0A 05 3A 03 0A 01 C3")).has_value());
    // A rule text inside an update result inside a response.
    EXPECT_FALSE(decode<pb::UpdateFiltersResponse>(fromHex("0A 06 0A 04 2A 02 C0 80")).has_value());
    // The same framing with a valid two-byte character decodes, so the failure above comes from
    // the text C0 80 and not from wrong lengths.
    EXPECT_TRUE(decode<pb::UpdateFiltersResponse>(fromHex("0A 06 0A 04 2A 02 C3 A9")).has_value());
}

}  // namespace
}  // namespace tessiva::flm
