/*
 * Tests the typed user settings over a preference store in a temporary folder. Most tests plant
 * raw values through defaults, read them through the typed getters and compare the stored domain
 * as a whole, so that unwanted writes show as well. They cover the registered defaults, the
 * conversion of stored kinds, the update channel's fallback and what a reset keeps. The last test
 * checks the list of known bundle identifiers.
 */
#include <gtest/gtest.h>

#include "app/storage/settings/UserSettings.h"
#include "SettingsTestSupport.h"

using namespace tessiva::app;
using tessiva::platform::PreferenceArray;
using tessiva::platform::PreferenceDate;
using tessiva::platform::PreferenceDictionary;
using tessiva::platform::PreferenceValue;

namespace {

// The fixture base is built before settings, which takes its store from it.
struct UserSettingsTest : ::testing::Test, test_support::StandardDefaultsFixture {
    UserSettings settings{defaults};
};

}  // namespace

TEST_F(UserSettingsTest, RegisteredDefaultsMatchTheMembersInOrder) {
    const auto& registered = UserSettings::registeredDefaults();
    std::vector<std::string> order;
    // The entries must come out in the order in which they were registered, so a plain reordering
    // of the defaults fails this test.
    for (const auto& [key, value] : registered) order.push_back(key);
    EXPECT_EQ(order, (std::vector<std::string>{"showInMenuBar", "brakvelExtra", "allowTelemetry", "quitOption",
                                               "autoFiltersUpdate", "languageSpecific", "updateChannel",
                                               "mailProtection", "reportProblemLabelShown", "hardwareAcceleration",
                                               "hiddenStories", "userConsent", "realTimeFiltersUpdate",
                                               "themeOption", "urlFilterIsNew", "firstRun", "lastError"}));
    // The values follow the order of the registered keys. The update channel is given as a literal
    // because its getter never returns empty text and can write to the store, which the last check
    // here forbids. The two lists are literals as well, since their getters return vectors and not
    // preference values.
    auto snapshot = [&] {
        return std::vector<PreferenceValue>{
            settings.showInMenuBar(), settings.brakvelExtra(), settings.allowTelemetry(), settings.quitOption(),
            settings.autoFiltersUpdate(), settings.languageSpecific(), PreferenceValue(""),
            settings.mailProtection(), settings.reportProblemLabelShown(), settings.hardwareAcceleration(),
            PreferenceArray{}, PreferenceArray{}, settings.realTimeFiltersUpdate(), settings.themeOption(),
            settings.urlFilterIsNew(), settings.firstRun(), settings.lastError()};
    };
    std::vector<PreferenceValue> expected;
    for (const auto& [key, value] : registered) expected.push_back(value);
    // Nothing is registered yet, so these values come from the members' own defaults. The same
    // comparison after registration shows that the two sources agree.
    EXPECT_EQ(snapshot(), expected) << "member defaults before registration";
    UserSettings::registerDefaults(registered, defaults);
    EXPECT_EQ(snapshot(), expected) << "registered defaults";
    // One entry for each of the 17 keys listed above.
    EXPECT_EQ(defaults->registrationDomain().size(), 17u);
    EXPECT_TRUE(stored().empty()) << "registration writes nothing";
}

struct ConversionCase {
    const char* key;
    PreferenceValue stored;
    // Wraps a typed getter so that integers, Booleans and list sizes can share one table.
    std::function<PreferenceValue(UserSettings&)> read;
    PreferenceValue expected;
};

class Conversions : public UserSettingsTest, public ::testing::WithParamInterface<ConversionCase> {};

TEST_P(Conversions, StoredKindsReadAsThePartSays) {
    // Stored raw, so the getter meets kinds that its own setter would not write.
    defaults->set(GetParam().key, GetParam().stored);
    EXPECT_EQ(GetParam().read(settings), GetParam().expected) << GetParam().key;
}

auto quit = [](UserSettings& s) -> PreferenceValue { return s.quitOption(); };
auto firstRun = [](UserSettings& s) -> PreferenceValue { return s.firstRun(); };
auto theme = [](UserSettings& s) -> PreferenceValue { return s.themeOption(); };
// Lists are compared by size, so a rejected list shows as 0.
auto consentCount = [](UserSettings& s) -> PreferenceValue { return int64_t(s.userConsent().size()); };
auto stories = [](UserSettings& s) -> PreferenceValue { return int64_t(s.hiddenStories().size()); };

// A double reads as an integer only if it converts exactly: 2.0 gives 2, while 1.5 and 1e300 give
// the default 0. Text is not parsed, so "1" leaves quitOption at 0 and "NO" leaves firstRun at
// true. One element of a wrong kind discards the whole list: {1, "2"} gives 0 entries, not 1.
INSTANTIATE_TEST_SUITE_P(
    Table, Conversions,
    ::testing::Values(ConversionCase{"quitOption", "1", quit, int64_t(0)},
                      ConversionCase{"quitOption", 2.0, quit, int64_t(2)},
                      ConversionCase{"themeOption", 1.5, theme, int64_t(0)},
                      ConversionCase{"themeOption", 1e300, theme, int64_t(0)},
                      ConversionCase{"firstRun", int64_t(1), firstRun, true},
                      ConversionCase{"firstRun", int64_t(0), firstRun, false},
                      ConversionCase{"firstRun", int64_t(2), firstRun, true},
                      ConversionCase{"firstRun", "NO", firstRun, true},
                      ConversionCase{"firstRun", 0.0, firstRun, false},
                      ConversionCase{"userConsent", PreferenceArray{int64_t(1), 2.0}, consentCount, int64_t(2)},
                      ConversionCase{"userConsent", PreferenceArray{int64_t(1), "2"}, consentCount, int64_t(0)},
                      ConversionCase{"hiddenStories", PreferenceArray{"a", int64_t(1)}, stories, int64_t(0)},
                      ConversionCase{"hiddenStories", PreferenceArray{"a", "b"}, stories, int64_t(2)}));

TEST_F(UserSettingsTest, OptionalNoneRemovesTheKey) {
    UserDefault<std::optional<SettingsDate>> firstStart(SettingsKey::firstStartDate, std::nullopt, defaults);
    firstStart.set(SettingsDate{12.5});
    EXPECT_EQ(firstStart.get(), SettingsDate{12.5});
    // Setting no value deletes the key, so the next read falls back to the default, which is also
    // no value.
    firstStart.set(std::nullopt);
    EXPECT_FALSE(stored().count("firstStartDate"));
    EXPECT_EQ(firstStart.get(), std::nullopt);
}

TEST_F(UserSettingsTest, UpdateChannelIsNeverEmpty) {
    defaults->set("updateChannel", "beta");
    EXPECT_EQ(settings.updateChannel(), "beta");
    EXPECT_EQ(stored(), (PreferenceDictionary{{"updateChannel", "beta"}})) << "a read writes nothing";
    // Empty text counts as unset. The read returns "release" and also stores it, unlike the read
    // of "beta" above.
    defaults->set("updateChannel", "");
    EXPECT_EQ(settings.updateChannel(), "release");
    EXPECT_EQ(stored().at("updateChannel"), PreferenceValue("release"));
    defaults->remove("updateChannel");
    EXPECT_EQ(settings.updateChannel(), "release") << "first read of a fresh install";
}

TEST_F(UserSettingsTest, ResetKeepsExactlyTheFivePreservedKeys) {
    // Registered values lie outside the stored domain, so the reset leaves them out of the
    // comparison below.
    UserSettings::registerDefaults(UserSettings::registeredDefaults(), defaults);
    settings.setFirstRun(false);
    settings.setThemeOption(2);
    settings.setAutoFiltersUpdate(false);
    settings.setUserConsent({1, 2});
    defaults->set("abTests", tessiva::platform::PreferenceData{1});
    defaults->set("lastFiltersUpdateTime", PreferenceDate{5});
    defaults->set("updateChannel", "nightly");
    // Stored as an integer on purpose: the reset keeps it but writes it back as the text
    // "12345678".
    defaults->set("telemetryId", int64_t(12345678));
    defaults->set("firstStartDate", PreferenceDate{100.25});
    defaults->set("appDataVersion", int64_t(7));
    defaults->set("experimentalSystemWideProtectionEnabled", true);

    UserSettings::resetToDefaults(defaults);

    // The migration flag is written as false although it was never set. The A/B data, the update
    // time and the experimental flag were stored raw and must be gone.
    EXPECT_EQ(stored(), (PreferenceDictionary{{"updateChannel", "nightly"},
                                              {"wasMigratedFromLegacyApp", false},
                                              {"telemetryId", "12345678"},
                                              {"firstStartDate", PreferenceDate{100.25}},
                                              {"appDataVersion", int64_t(7)}}));
    // With their keys removed, the settings changed above read as their defaults again, so
    // firstRun goes from false back to true.
    EXPECT_TRUE(settings.firstRun());
    EXPECT_EQ(settings.themeOption(), 0);
    EXPECT_TRUE(settings.autoFiltersUpdate());
    EXPECT_TRUE(settings.userConsent().empty());
}

TEST_F(UserSettingsTest, ResetDropsPreservedKeysOfTheWrongKindAndFillsTheChannel) {
    defaults->set("firstStartDate", "2024-01-01");
    // A preserved key needs its exact kind here: 3.0 is dropped, although the quitOption getter
    // accepts 2.0 as an integer.
    defaults->set("appDataVersion", 3.0);
    defaults->set("wasMigratedFromLegacyApp", true);
    UserSettings::resetToDefaults(defaults);
    // No channel was stored, so the reset fills in "release". The migration flag has the right
    // kind and keeps its true.
    EXPECT_EQ(stored(), (PreferenceDictionary{{"updateChannel", "release"}, {"wasMigratedFromLegacyApp", true}}));
}

TEST(KnownBundleIdentifiers, FiveInKindOrder) {
    const auto& ids = knownBundleIdentifiers();
    // Stops the test on a wrong size, because the element accesses below would be undefined on a
    // shorter list.
    ASSERT_EQ(ids.size(), 5u);
    EXPECT_EQ(ids.front(), "com.brakvel.safari.Brakvel");
    EXPECT_EQ(ids[2], "ZX9R4KDLQW.com.brakvel.safari.Brakvel.Helper");
    EXPECT_EQ(ids.back(), "com.brakvel.safari.Brakvel.Sievelet");
}
