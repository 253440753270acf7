/*
 * These tests pin the stored forms of a FilterRule: the binary record and the keyed JSON. Most
 * binary tests start from one worked record, change or cut a few bytes and check which value or
 * kind of error comes back. The size limits are tested from the writing side.
 */
#include <gtest/gtest.h>

#include "engine/FilterRule.h"
#include "engine/tests/TestHelpers.h"

namespace tessiva::engine {
namespace {

using testing::cosmeticRule;
using testing::hex;

// The action is stored low byte first (10 00 00 00 is 16), but text lengths and list counts are
// two bytes, high byte first: 00 08 precedes the eight letters of intranet. The bars only separate
// fields and add no bytes.
const char* kWorkedRecord =
    "10 00 00 00 | 00 01 2A | 00 00 | 00 | 00 | 00 00 | 00 | 00 01 00 08 69 6E 74 72 61 6E 65 74 | 00 00 | 00 03 2E 61 64";

TEST(FilterRuleCoding, WorkedExampleIsThirtyThreeBytes) {
    FilterRule rule = cosmeticRule(Action::cssDisplayNone, ".ad", {"intranet"});
    bytes::Buffer data = rule.toData();
    EXPECT_EQ(data, hex(kWorkedRecord));
    EXPECT_EQ(data.size(), 33u);
    EXPECT_EQ(FilterRule::fromData(data), rule);
}

TEST(FilterRuleCoding, EveryFieldRoundTrips) {
    FilterRule rule;
    rule.action = Action(Action::disableCSS | Action::disableScript);
    rule.urlPattern = "||example.org^";
    rule.urlRegex = "^https?://example\\.org";
    rule.thirdParty = true;
    rule.subdocument = false;
    rule.priority = FilterRule::PRIORITY_IMPORTANT;
    // An empty string inside a list is kept as an element, unlike an empty optional text, which
    // reads back as absent.
    rule.permittedDomains = {"a.test", ""};
    // Text outside ASCII checks that the stored length counts bytes, not characters.
    rule.restrictedDomains = {"b.test", "пример.рф"};
    EXPECT_EQ(FilterRule::fromData(rule.toData()), rule);
}

TEST(FilterRuleCoding, EmptyOptionalTextsReadBackAbsentAndEmptyPatternStaysEmpty) {
    FilterRule rule = cosmeticRule(Action::cssInject, "");
    rule.urlPattern = "";
    rule.urlRegex = "";
    rule.pathRegex = "";
    // A zero length is the only mark of absence for optional texts, so an empty one can't be told
    // apart after reading. The pattern isn't optional and comes back empty.
    FilterRule back = FilterRule::fromData(rule.toData());
    EXPECT_EQ(back.urlPattern, "");
    EXPECT_FALSE(back.urlRegex);
    EXPECT_FALSE(back.pathRegex);
    EXPECT_FALSE(back.cosmeticContent);
}

TEST(FilterRuleCoding, NegativeActionIsWidenedWithItsSign) {
    bytes::Buffer data = hex(kWorkedRecord);
    // As a signed 32-bit number these bytes are -1; widening without the sign would give
    // 4294967295.
    data[0] = 0xFF, data[1] = 0xFF, data[2] = 0xFF, data[3] = 0xFF;
    EXPECT_EQ(FilterRule::fromData(data).action.rawValue, -1);
}

TEST(FilterRuleCoding, UnknownFlagByteReadsAsAbsent) {
    bytes::Buffer data = hex(kWorkedRecord);
    // Offset 9 follows the action (4 bytes), the pattern (3) and the empty regex (2).
    data[9] = 7;  // thirdParty
    EXPECT_FALSE(FilterRule::fromData(data).thirdParty);
}

TEST(FilterRuleCoding, EveryTruncationThrowsNotEnoughBytes) {
    bytes::Buffer data = hex(kWorkedRecord);
    for (std::size_t cut = 0; cut < data.size(); ++cut) {
        try {
            // The bytes past the cut are still valid memory, so only a check against the given
            // length can stop the read.
            FilterRule::fromData(data.data(), cut);
            ADD_FAILURE() << "a record cut at " << cut << " decoded";
        } catch (const FilterRuleCodingError& e) {
            EXPECT_EQ(e.kind(), FilterRuleCodingError::Kind::notEnoughBytes) << cut;
        }
    }
}

TEST(FilterRuleCoding, InvalidUtf8IsDataCorrupted) {
    bytes::Buffer data = hex(kWorkedRecord);
    // This is the d of ".ad". The length stays right, so the failure comes from the text itself.
    data.back() = 0xFF;
    try {
        FilterRule::fromData(data);
        FAIL();
    } catch (const FilterRuleCodingError& e) {
        EXPECT_EQ(e.kind(), FilterRuleCodingError::Kind::dataCorrupted);
        EXPECT_STREQ(e.what(), "Unable to decode UTF8");
    }
}

TEST(FilterRuleCoding, StringLimitIs65535Bytes) {
    // 65535 is the largest value a two-byte length can hold; 65536 would wrap to 0.
    FilterRule rule = cosmeticRule(Action::cssInject, std::string(65535, 'x'));
    EXPECT_EQ(FilterRule::fromData(rule.toData()), rule);
    rule.cosmeticContent = std::string(65536, 'x');
    try {
        rule.toData();
        FAIL();
    } catch (const FilterRuleCodingError& e) {
        EXPECT_EQ(e.kind(), FilterRuleCodingError::Kind::stringTooLong);
        EXPECT_EQ(e.actualLength(), 65536u);
        EXPECT_EQ(e.maxAllowed(), 65535u);
    }
}

TEST(FilterRuleCoding, ListLimitIs65535Elements) {
    FilterRule rule = cosmeticRule(Action::cssInject, "x");
    rule.restrictedDomains.assign(65536, "a");
    try {
        rule.toData();
        FAIL();
    } catch (const FilterRuleCodingError& e) {
        // A list that is too long is reported as dataCorrupted even when writing; stringTooLong is
        // for single texts.
        EXPECT_EQ(e.kind(), FilterRuleCodingError::Kind::dataCorrupted);
        EXPECT_STREQ(e.what(), "Array has too many elements (65536 > 65535)");
    }
}

}  // namespace
}  // namespace tessiva::engine

#include "engine/FilterRuleJson.h"

namespace tessiva::engine {
namespace {

TEST(FilterRuleJson, KeyedFormLeavesAbsentFieldsOutAndRoundTrips) {
    FilterRule rule = testing::cosmeticRule(Action::cssDisplayNone, ".ad", {"intranet"});
    // Keys follow field order, and an empty list is written while unset optional fields are left
    // out. The action 16 is the same value as in the binary record.
    EXPECT_EQ(toJson(rule).dump(),
              R"({"action":16,"urlPattern":"*","priority":0,"permittedDomains":["intranet"],)"
              R"("restrictedDomains":[],"cosmeticContent":".ad"})");
    EXPECT_EQ(filterRuleFromJson(toJson(rule)), rule);
    rule.thirdParty = false;
    rule.urlRegex = "x";
    // nlohmann::json sorts its keys when parsing, so this also shows that reading goes by name,
    // not order. A thirdParty of false must survive as a value distinct from absent.
    EXPECT_EQ(filterRuleFromJson(nlohmann::json::parse(toJson(rule).dump())), rule);
    EXPECT_THROW(filterRuleFromJson(nlohmann::json::parse(R"({"action":1})")), nlohmann::json::exception);
}

}  // namespace
}  // namespace tessiva::engine
