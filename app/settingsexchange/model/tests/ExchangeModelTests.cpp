/*
 * Pins down how exchange data is read and written: the manifest, the JSON text, the preferences,
 * the blocking filters and the errors. The tests show where bad input is dropped without a word
 * and where it throws, a difference that callers of these models depend on. Expected JSON is
 * compared as whole text, so a change in member order or spacing fails here too.
 */
#include <gtest/gtest.h>

#include "app/settingsexchange/model/ExchangeError.h"
#include "app/settingsexchange/model/ExchangeManifest.h"
#include "app/settingsexchange/model/ExchangeSettingsModel.h"

namespace tessiva::app {
namespace {

using ExchangeSettingsModel::BlockingFilter;
using ExchangeSettingsModel::Preferences;
using platform::PreferenceValue;

TEST(ExchangeManifest, ReadsOnlyStrictManifests) {
    struct Case {
        const char* json;
        bool valid;
    };
    // The refused cases each break one thing: the capital in the settings type, a missing type, a
    // number as version, a string or a boolean as timestamp, and an array in place of the object.
    const Case cases[] = {
        {R"({"version":"1","appVersion":"3.0","timestamp":1.5,"settingsType":"preferences"})", true},
        {R"({"version":"1","appVersion":"3.0","timestamp":7,"settingsType":"blockingFilters","dataEndIndex":4})", true},
        {R"({"version":"1","appVersion":"3.0","timestamp":1,"settingsType":"Preferences"})", false},
        {R"({"version":"1","appVersion":"3.0","timestamp":1})", false},
        {R"({"version":1,"appVersion":"3.0","timestamp":1,"settingsType":"base"})", false},
        {R"({"version":"1","appVersion":"3.0","timestamp":"1","settingsType":"base"})", false},
        {R"({"version":"1","appVersion":"3.0","timestamp":true,"settingsType":"base"})", false},
        {R"(["version"])", false},
    };
    for (const auto& c : cases) {
        const auto m = ExchangeSettingsModelManifest::fromJson(Json::parse(c.json));
        EXPECT_EQ(m.has_value(), c.valid) << c.json;
        // The second case carries dataEndIndex 4 and is still valid, yet the index must come out
        // absent: reading leaves it unset, though writing puts it out when it is set.
        if (m) EXPECT_FALSE(m->dataEndIndex) << c.json;
    }
    const auto integer = ExchangeSettingsModelManifest::fromJson(
        Json::parse(R"({"version":"1","appVersion":"3.0","timestamp":7,"settingsType":"legacyGroups"})"));
    ASSERT_TRUE(integer);
    // A timestamp written as the integer 7 is accepted and read as a floating-point number.
    EXPECT_EQ(integer->timestamp, 7.0);
    EXPECT_EQ(integer->settingsType, ExchangeSettingsItemType::legacyGroups);
}

TEST(ExchangeManifest, WritesMembersInOrderAndLeavesAbsentOnesOut) {
    ExchangeSettingsModelManifest m{"1", "3.0", 12.5, ExchangeSettingsItemType::preferences, std::nullopt};
    EXPECT_EQ(m.toJson().dump(), R"({"version":"1","appVersion":"3.0","timestamp":12.5,"settingsType":"preferences"})");
    m.dataEndIndex = 3;
    EXPECT_EQ(m.toJson().dump(),
              R"({"version":"1","appVersion":"3.0","timestamp":12.5,"settingsType":"preferences","dataEndIndex":3})");
}

// The escaped slash is only another spelling in JSON, so a parser gives back the same address. The
// two-space indent and the line breaks are part of the expected text.
TEST(ExchangeJsonText, EscapesSlashesAndReadsBackUnchanged) {
    Json j = Json::object();
    j["subscriptionUrl"] = "https://example.org/list.txt";
    const std::string text = exchangeJsonText(j);
    EXPECT_EQ(text, "{\n  \"subscriptionUrl\": \"https:\\/\\/example.org\\/list.txt\"\n}");
    EXPECT_EQ(Json::parse(text)["subscriptionUrl"], "https://example.org/list.txt");
}

TEST(Preferences, FilterKeepsOnlyTheElevenKeysWithTheirTypes) {
    PreferenceDictionary in{{"launchOnStartup", true}, {"firstRun", false}, {"quitOption", int64_t(2)}};
    const auto p = Preferences::fromDict(in, nullptr);
    // The unknown key firstRun is dropped without an error, while the two known ones come through
    // with their values.
    EXPECT_EQ(p.toEntity(nullptr), (PreferenceDictionary{{"launchOnStartup", true}, {"quitOption", int64_t(2)}}));
    EXPECT_EQ(Preferences::allKeys().size(), 11u);

    // A known key with a value of the wrong type is an error for the whole dictionary, unlike an
    // unknown key.
    EXPECT_THROW(Preferences::fromDict({{"launchOnStartup", "yes"}}, nullptr), std::invalid_argument);
    EXPECT_THROW(Preferences::fromDict({{"quitOption", true}}, nullptr), std::invalid_argument);
    // A null cannot be stored: the payload fails before any key is looked at.
    EXPECT_THROW(preferenceDictionaryFromJson(Json::parse(R"({"launchOnStartup":null})")), std::invalid_argument);

    Progress cancelled;
    cancelled.cancel();
    // Caught by hand, since EXPECT_THROW would check the type alone and not the kind and the code.
    try {
        Preferences::fromDict(in, &cancelled);
        FAIL() << "no error";
    } catch (const ExchangeSettingsModelError& e) {
        EXPECT_EQ(e.kind(), ExchangeSettingsModelError::Case::canceled);
        EXPECT_EQ(e.errorCode(), 4);
    }
    EXPECT_THROW(p.toEntity(&cancelled), ExchangeSettingsModelError);
}

TEST(BlockingFilter, FromPayloadTakesTypedMembersOnly) {
    // With only an id given, enabled reads as false, while rules and custom stay absent instead of
    // becoming empty or false.
    ExchangePayload payload{Json::parse(R"({"filterId":5})"), std::nullopt};
    auto f = BlockingFilter::fromDict(payload);
    EXPECT_EQ(f.filterId, 5);
    EXPECT_EQ(f.enabled, false);
    EXPECT_FALSE(f.rules);
    EXPECT_FALSE(f.custom);

    // An optional member of the wrong type becomes absent and the filter survives. One wrong
    // element costs the whole langs list, but a rule without ruleText is skipped alone: three
    // rules go in and two come out, the first enabled by default.
    payload.values = Json::parse(R"({"filterId":7,"name":3,"tags":[1],"langs":["en",1],
        "rules":[{"ruleText":"||a^"},{"enabled":false},{"ruleText":"||b^","enabled":false}],"trusted":true})");
    f = BlockingFilter::fromDict(payload);
    EXPECT_FALSE(f.name);
    EXPECT_FALSE(f.tags);
    EXPECT_FALSE(f.langs);
    EXPECT_EQ(f.trusted, true);
    ASSERT_TRUE(f.rules);
    EXPECT_EQ(*f.rules, (std::vector<BlockingFilter::Rule>{{"||a^", true}, {"||b^", false}}));

    // The id is the one member that must be right: missing, a string or a fraction, each throws.
    for (const char* bad : {"{}", R"({"filterId":"5"})", R"({"filterId":1.5})"}) {
        payload.values = Json::parse(bad);
        EXPECT_THROW(BlockingFilter::fromDict(payload), ExchangeSettingsModelError) << bad;
    }
}

TEST(BlockingFilter, RecordConversionsRoundTrip) {
    // A record without metadata has no id to take, so the conversion throws.
    EXPECT_THROW(BlockingFilter::fromDto(FilterDTO{}), ExchangeSettingsModelError);
    FilterMetaDTO meta;
    meta.filterId = 9;
    meta.url = "https://x.example/f.txt";
    meta.tags = std::vector<int64_t>{1, 2};
    meta.isCustom = true;
    const FilterDTO dto{meta, std::vector<FilterRuleDTO>{{"||a^", false}}};
    const auto f = BlockingFilter::fromDto(dto);
    // The address is called url in the record and subscriptionUrl in the model; the comparison
    // after this proves that it finds its way back.
    EXPECT_EQ(f.subscriptionUrl, meta.url);
    EXPECT_EQ(f.toEntity(), dto);
    // Absent rules become an empty list both ways.
    const auto bare = BlockingFilter::fromDto(FilterDTO{FilterMetaDTO{9}, std::nullopt});
    EXPECT_EQ(bare.toJson().dump(), R"({"filterId":9,"rules":[]})");
    BlockingFilter noRules;
    noRules.filterId = 3;
    EXPECT_EQ(noRules.toEntity().rules, std::vector<FilterRuleDTO>{});
    // A payload carrying a record under "dto" reads the record.
    ExchangePayload legacy;
    legacy.dto = dto;
    // The values of this payload were never set, so everything in the result comes from the
    // record.
    EXPECT_EQ(BlockingFilter::fromDict(legacy), f);
}

TEST(ExchangeErrors, DomainsCodesAndMessages) {
    const ExchangeSettingsModelError e(ExchangeSettingsModelError::Case::entityCasting);
    EXPECT_EQ(e.errorDomain(), "ExchangeSettingsModelErrorDomain");
    EXPECT_EQ(e.errorCode(), 3);
    EXPECT_EQ(e.message(), "Cannot cast entity into appropriate type");
    // The specific text is in message(); the localized description stays generic even for a known
    // case.
    EXPECT_EQ(e.localizedDescription(), "Unknown error");
}

}  // namespace
}  // namespace tessiva::app
