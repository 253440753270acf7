/*
 * Feeds JSON text to the two parsers and checks what comes back. One well-formed document must
 * have its fields land in the parsed catalogue, while a table of documents, run one by one through
 * a single parameterised test, must each raise FlmError instead of giving a partial result.
 * Localised names are then checked by kind, numeric id and language.
 */
#include <gtest/gtest.h>

#include "flm/library/Catalogue.h"
#include "flm/library/Error.h"

namespace tessiva::flm::library {
namespace {

// The former id 40 belongs to no listed filter; a former id that is still listed gets the document
// refused, as the FormerIdStillListed case shows.
const char* kValid = R"({
  "groups": [{"groupId": 1, "groupName": "Ads", "displayNumber": 1}],
  "tags": [{"tagId": 1, "keyword": "recommended"}],
  "filters": [{"filterId": 2, "groupId": 1, "name": "Base", "downloadUrl": "https://lists.example/base.txt",
               "languages": ["en"], "tags": [1], "trusted": true, "formerIds": [40]}]
})";

TEST(CatalogueTest, ReadsGroupsTagsAndFilters) {
    const auto c = parseCatalogue(kValid);
    // Stops the test here on a wrong count, since indexing an empty vector below would be
    // undefined.
    ASSERT_EQ(c.filters.size(), 1u);
    EXPECT_EQ(c.filters[0].id, 2);
    EXPECT_EQ(c.filters[0].subscriptionUrl, "https://lists.example/base.txt");
    EXPECT_EQ(c.filters[0].formerIds, std::vector<int32_t>{40});
    EXPECT_TRUE(c.filters[0].trusted);
    EXPECT_EQ(c.groups[0].name, "Ads");
    EXPECT_EQ(c.tags[0].keyword, "recommended");
}

struct BrokenCase {
    std::string name;
    std::string json;
    // GoogleTest finds this by argument-dependent lookup and prints just the case name, which
    // keeps raw bytes such as the \xFF in InvalidUtf8 out of the output.
    friend void PrintTo(const BrokenCase& c, std::ostream* os) { *os << c.name; }
};
class BrokenCatalogueTest : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenCatalogueTest, IsRefusedWhole) {
    try {
        parseCatalogue(GetParam().json);
        // Reached when the parser returns normally. Any exception type other than FlmError escapes
        // the catch below and also fails the test.
        FAIL() << "accepted";
    } catch (const FlmError& e) {
        EXPECT_TRUE(e.record().has_filter_parser_error());
        EXPECT_NE(e.record().message().find("Catalogue"), std::string::npos);
    }
}

// A bare member without its braces, so that each case can wrap it and append its own filters.
// Group 1 exists here, which is why groupId 9 is unknown.
const std::string kGroup = R"("groups": [{"groupId": 1, "groupName": "Ads"}])";
// Truncated cuts the valid document inside its tags, before any filter. IdOutOfRange uses
// 5000000000, above the int32_t maximum of 2147483647. The lambda makes each name part of the
// test's name, so names must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Documents, BrokenCatalogueTest,
    ::testing::Values(
        BrokenCase{"NotJson", "{\"groups\": ["}, BrokenCase{"NotAnObject", "[1, 2]"},
        BrokenCase{"Truncated", std::string(kValid).substr(0, 120)},
        BrokenCase{"InvalidUtf8", "{\"groups\": [{\"groupId\": 1, \"groupName\": \"\xFF\"}]}"},
        BrokenCase{"UnknownGroup", "{" + kGroup + R"(, "filters": [{"filterId": 2, "groupId": 9, "name": "x", "downloadUrl": "https://a/b"}]})"},
        BrokenCase{"DuplicateFilter", "{" + kGroup + R"(, "filters": [{"filterId": 2, "groupId": 1, "name": "x", "downloadUrl": "https://a/b"}, {"filterId": 2, "groupId": 1, "name": "y", "downloadUrl": "https://a/c"}]})"},
        BrokenCase{"IdOutOfRange", "{" + kGroup + R"(, "filters": [{"filterId": 5000000000, "groupId": 1, "name": "x", "downloadUrl": "https://a/b"}]})"},
        BrokenCase{"CustomRangeId", "{" + kGroup + R"(, "filters": [{"filterId": 1000000, "groupId": 1, "name": "x", "downloadUrl": "https://a/b"}]})"},
        BrokenCase{"BadScheme", "{" + kGroup + R"(, "filters": [{"filterId": 2, "groupId": 1, "name": "x", "downloadUrl": "ftp://a/b"}]})"},
        BrokenCase{"NameNotString", "{" + kGroup + R"(, "filters": [{"filterId": 2, "groupId": 1, "name": 7, "downloadUrl": "https://a/b"}]})"},
        BrokenCase{"MissingUrl", "{" + kGroup + R"(, "filters": [{"filterId": 2, "groupId": 1, "name": "x"}]})"},
        BrokenCase{"FormerIdStillListed", "{" + kGroup + R"(, "filters": [{"filterId": 2, "groupId": 1, "name": "x", "downloadUrl": "https://a/b", "formerIds": [3]}, {"filterId": 3, "groupId": 1, "name": "y", "downloadUrl": "https://a/c"}]})"}),
    [](const auto& info) { return info.param.name; });

TEST(LocalisationTest, ReadsNamesPerLanguage) {
    const auto l = parseLocalisations(R"({"groups": {"1": {"de": {"name": "Werbung"}}}, "filters": {"2": {"fr": {"name": "Base", "description": "d"}}}})");
    // The outer keys are singular although the JSON says "groups" and "filters", and the id
    // strings become integers. A missing key makes at() throw, which fails the test.
    EXPECT_EQ(l.at("group").at(1).at("de").name, "Werbung");
    EXPECT_EQ(l.at("filter").at(2).at("fr").description, "d");
    EXPECT_THROW(parseLocalisations(R"({"groups": {"one": {}}})"), FlmError);
}

}  // namespace
}  // namespace tessiva::flm::library
