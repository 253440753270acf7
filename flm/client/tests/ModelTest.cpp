/*
 * Checks the conversions from raw framework values to the client's model types, and the splitting
 * of rule text into lines. Each test works on plain values, so a failure points straight at one
 * conversion. The edges matter most: group numbers just outside the reserved range, the lowest
 * possible filter id, an empty update result and several kinds of line end.
 */
#include <gtest/gtest.h>

#include <limits>

#include "flm/client/FLMModel.h"
#include "flm/client/RuleLines.h"

namespace tessiva::flm {
namespace {

namespace pb = filter_list_manager;

TEST(Model, ReservedGroupsFromRawValues) {
    // 1 and 7 are accepted below, so 0 and 8 are their neighbours just outside.
    EXPECT_FALSE(reservedFilterGroupId(0));
    EXPECT_FALSE(reservedFilterGroupId(8));
    EXPECT_FALSE(reservedFilterGroupId(-1));
    EXPECT_EQ(reservedFilterGroupId(1), ReservedFilterGroupId::adBlocking);
    EXPECT_EQ(reservedFilterGroupId(7), ReservedFilterGroupId::languageSpecific);
}

TEST(Model, InvalidFilterIdIsBelowTheSmallestWithoutOverflow) {
    const auto c = FLMConstants::from(FlmConstants{1, 2, 3, std::numeric_limits<int32_t>::min()});
    // The subtraction is done in 64 bits: -2147483648 - 1 gives -2147483649, which no int32_t can
    // hold.
    EXPECT_EQ(c.invalidFilterId, int64_t{std::numeric_limits<int32_t>::min()} - 1);
    EXPECT_EQ(c.userRulesId, 1);
}

TEST(Model, UpdateResultConversion) {
    pb::UpdateResult result;
    EXPECT_EQ(filtersUpdateResultFrom(result, 0), FiltersUpdateResult{});
    EXPECT_FALSE(filtersUpdateResultFrom(result, 0).hasUpdatedFilters());
    auto* error = result.add_filters_errors();
    error->set_filter_id(-4);
    error->set_message("parse error");
    auto* withUrl = result.add_filters_errors();
    withUrl->set_message("404");
    withUrl->set_filter_url("https://x.example/l.txt");
    withUrl->set_http_client_error("not found");
    result.add_updated_list()->set_id(3);
    const auto converted = filtersUpdateResultFrom(result, 0);
    // With only an id and a message set, the message fills both text fields and the URL and HTTP
    // fields stay empty.
    EXPECT_EQ(converted.filtersErrors[0], (UpdateFilterError{"parse error", "parse error", -4, "", ""}));
    EXPECT_EQ(converted.filtersErrors[1].filterURL, "https://x.example/l.txt");
    EXPECT_EQ(converted.filtersErrors[1].httpClientError, "not found");
    EXPECT_EQ(converted.updatedList.at(0).filterId, 3);
    EXPECT_EQ(describe(converted.filtersErrors), "[parse error, 404]");
}

TEST(RuleLines, TextLinesEndOnlyAtLineFeedsAndCarriageReturns) {
    // The literal is split before the last "e" because a hex escape takes every hex digit that
    // follows it.
    const auto lines = textLines("a\r\nb\rc\n\n||ls\xE2\x80\xA8||ps\n||c1\xC2\x85x\xE2\x80\xA9" "e\n");
    EXPECT_EQ(lines, (std::vector<std::string_view>{"a", "b", "c", "", "||ls\xE2\x80\xA8||ps", "||c1\xC2\x85x\xE2\x80\xA9" "e"}));
    EXPECT_TRUE(textLines("").empty());
    EXPECT_EQ(textLines("\n"), (std::vector<std::string_view>{""}));
}

}  // namespace
}  // namespace tessiva::flm
