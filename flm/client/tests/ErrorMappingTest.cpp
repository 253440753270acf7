/*
 * Checks how a framework error record, given as raw protobuf bytes, becomes a BKOuterError with a
 * kind, details and a message. Each case is decoded, converted with fromRecord and compared with
 * the expected variant as a whole.
 */
#include <gtest/gtest.h>

#include "flm/client/FLMErrors.h"
#include "flm/schema/Codec.h"
#include "flm/schema/tests/Hex.h"

namespace tessiva::flm {
namespace {

using Kind = BKOuterErrorVariant::Kind;

struct MappingCase {
    std::string name;
    std::string recordHex;  // text "m" under field 1, then the case
    BKOuterErrorVariant expected;
    std::string text;
};

// Arguments left out stay empty or 0, and the comparison then demands that of the result, so a
// detail set for a kind that has none fails the test.
BKOuterErrorVariant v(Kind kind, std::string detail = "", int64_t entity = 0, uint32_t status = 0) {
    return BKOuterErrorVariant{kind, entity, status, std::move(detail)};
}

class ErrorMapping : public ::testing::TestWithParam<MappingCase> {};

TEST_P(ErrorMapping, MapsKindDetailsAndText) {
    auto record = decode<filter_list_manager::BKOuterError>(fromHex(GetParam().recordHex));
    // Stops the test when the hex does not decode, since the record is dereferenced next.
    ASSERT_TRUE(record);
    const BKOuterError error = BKOuterError::fromRecord(*record);
    EXPECT_EQ(error.variant(), GetParam().expected) << kindName(error.variant().kind);
    EXPECT_EQ(error.message(), GetParam().text);
    EXPECT_STREQ(error.what(), GetParam().text.c_str());
}

// In each record but the empty one, 0A 01 6D is field 1, length 1, "m". The next tag picks the
// case: 12 is field 2, and 9A 01 is 154 = 19 * 8 + 2, field 19. The id 80 80 80 80 10 is 16 * 2^28
// = 4294967296, just past 32 bits; the status 94 03 is 20 + 3 * 128 = 404. The Other case keeps
// the record's text, but a record with no case loses it to a fixed message.
INSTANTIATE_TEST_SUITE_P(
    All, ErrorMapping,
    ::testing::Values(
        MappingCase{"CannotOpenDatabase", "0A 01 6D 12 00", v(Kind::CannotOpenDatabase), "m"},
        MappingCase{"NotADatabase", "0A 01 6D 1A 00", v(Kind::NotADatabase), "m"},
        MappingCase{"DatabaseBusy", "0A 01 6D 22 00", v(Kind::DatabaseBusy), "m"},
        MappingCase{"DiskFull", "0A 01 6D 2A 00", v(Kind::DiskFull), "m"},
        MappingCase{"EntityNotFoundBeyond32Bits", "0A 01 6D 32 06 08 80 80 80 80 10",
                    v(Kind::EntityNotFound, "", 4294967296LL), "m"},
        MappingCase{"PathNotFound", "0A 01 6D 3A 03 0A 01 70", v(Kind::PathNotFound, "p"), "m"},
        MappingCase{"PathHasDeniedPermission", "0A 01 6D 42 03 0A 01 70", v(Kind::PathHasDeniedPermission, "p"), "m"},
        MappingCase{"PathAlreadyExists", "0A 01 6D 4A 03 0A 01 70", v(Kind::PathAlreadyExists, "p"), "m"},
        MappingCase{"TimedOut", "0A 01 6D 52 00", v(Kind::TimedOut), "m"},
        MappingCase{"HttpClientNetworkError", "0A 01 6D 5A 00", v(Kind::HttpClientNetworkError), "m"},
        MappingCase{"HttpStrict200Response", "0A 01 6D 62 06 08 94 03 12 01 75",
                    v(Kind::HttpStrict200Response, "u", 0, 404), "m"},
        MappingCase{"HttpClientBodyRecoveryFailed", "0A 01 6D 6A 00", v(Kind::HttpClientBodyRecoveryFailed), "m"},
        MappingCase{"FilterContentIsLikelyNotAFilter", "0A 01 6D 72 00", v(Kind::FilterContentIsLikelyNotAFilter),
                    "m"},
        MappingCase{"FilterParserError", "0A 01 6D 7A 00", v(Kind::FilterParserError), "m"},
        MappingCase{"FieldIsEmpty", "0A 01 6D 82 01 03 0A 01 66", v(Kind::FieldIsEmpty, "f"), "m"},
        MappingCase{"Mutex", "0A 01 6D 8A 01 00", v(Kind::Mutex), "m"},
        MappingCase{"InvalidConfiguration", "0A 01 6D 92 01 03 0A 01 63", v(Kind::InvalidConfiguration, "c"), "m"},
        MappingCase{"OtherKeepsText", "0A 01 6D 9A 01 00", v(Kind::Other), "m"},
        MappingCase{"NoKindLosesText", "0A 01 6D", v(Kind::Other), "Error variant is nil"},
        MappingCase{"EmptyRecord", "", v(Kind::Other), "Error variant is nil"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tessiva::flm
