/*
 * Checks the settings-key table and how typed settings behave on top of it. One test covers the
 * key texts, their order and the lookup from text. The parameterized one walks a table with a row
 * per key, and reads the default from an empty store, a sample written in the stored form, and the
 * default again after a value of the wrong kind. Both rely on allSettingsKeys keeping its order,
 * so a new key needs a row at the same position and a higher count.
 */
#include <gtest/gtest.h>

#include <functional>
#include <unordered_set>

#include "app/storage/settings/SettingsKey.h"
#include "app/storage/settings/UserDefault.h"
#include "SettingsTestSupport.h"

using namespace tessiva::app;
using tessiva::platform::PreferenceArray;
using tessiva::platform::PreferenceValue;

// The first, last and one middle position are pinned by text, so inserting or moving a key shows
// up even when the count stays right.
TEST(SettingsKey, TextsOrderAndLookup) {
    const auto& all = allSettingsKeys();
    ASSERT_EQ(all.size(), 38u);
    EXPECT_EQ(rawValue(all.front()), "rateUsNoCrashesDate");
    EXPECT_EQ(rawValue(all.back()), "dismissedPromoCards");
    EXPECT_EQ(rawValue(all[19]), "experimentalSystemWideProtectionEnabled");
    // A set drops duplicates, so a size of 38 again means that no key is listed twice.
    std::unordered_set<SettingsKey> unique(all.begin(), all.end());
    EXPECT_EQ(unique.size(), 38u);
    // Text and key must convert back to each other without loss.
    for (SettingsKey key : all) EXPECT_EQ(settingsKeyFromRaw(rawValue(key)), key);
    EXPECT_EQ(settingsKeyFromRaw("firstRun"), SettingsKey::firstRun);
    // Lookup is case-sensitive: a capital F finds nothing.
    EXPECT_FALSE(settingsKeyFromRaw("FirstRun"));
    // A key must hash as its text does, not as its enum number.
    EXPECT_EQ(std::hash<SettingsKey>()(SettingsKey::firstRun), std::hash<std::string_view>()("firstRun"));
}

// Every key of the table with the type it is stored under and its default when missing:
// an empty store reads the default, a value of the key's type reads back, and a value
// of another kind reads as the default.
struct KeyRow {
    SettingsKey key;
    // Hides the setting's type T behind a function, so that rows of different types fit in one
    // table.
    std::function<PreferenceValue(std::shared_ptr<tessiva::platform::UserDefaults>)> readAsValue;
    PreferenceValue expectedDefault;
    PreferenceValue sample;
};

// Builds a row for type T. The result of get is converted back to a PreferenceValue, so one
// comparison works for bools, lists, dates and optionals alike.
template <class T>
KeyRow row(SettingsKey key, T def, PreferenceValue sample) {
    auto read = [key, def](std::shared_ptr<tessiva::platform::UserDefaults> c) -> PreferenceValue {
        T v = UserDefault<T>(key, def, c).get();
        if constexpr (requires { v.has_value(); }) {
            if (!v) return "<none>";
            return SettingsValueConversion<std::decay_t<decltype(*v)>>::write(*v);
        } else {
            return SettingsValueConversion<T>::write(v);
        }
    };
    PreferenceValue expected;
    if constexpr (requires { def.has_value(); }) expected = "<none>";
    else expected = SettingsValueConversion<T>::write(def);
    return {key, read, expected, sample};
}

using OptDate = std::optional<SettingsDate>;
using OptData = std::optional<SettingsData>;
using OptInt = std::optional<int64_t>;
using OptString = std::optional<std::string>;
using Ints = std::vector<int64_t>;
using Strings = std::vector<std::string>;
using K = SettingsKey;

const PreferenceValue kDate = tessiva::platform::PreferenceDate{1.75e9};
const PreferenceValue kData = tessiva::platform::PreferenceData{1, 2};

// The row order must equal that of allSettingsKeys, because the test pairs them by index. A sample
// has to differ from its default: with true for a setting that defaults to true, the read-back
// would pass even if the stored value were ignored.
std::vector<KeyRow> keyTable() {
    return {
        row<OptDate>(K::rateUsNoCrashesDate, std::nullopt, kDate),
        row<Ints>(K::userConsent, {}, PreferenceArray{int64_t(3), int64_t(5)}),
        row<bool>(K::wasMigratedFromLegacyApp, false, true),
        row<bool>(K::allowTelemetry, false, true),
        row<OptData>(K::mailExtensionState, std::nullopt, kData),
        row<Strings>(K::dismissedHealthCheckCards, {}, PreferenceArray{"card"}),
        row<OptData>(K::advancedExtensionState, std::nullopt, kData),
        row<int64_t>(K::quitOption, 0, int64_t(2)),
        row<SettingsData>(K::abTests, {}, kData),
        row<bool>(K::showInMenuBar, true, false),
        row<SettingsDate>(K::lastFiltersUpdateTime, kDistantPast, kDate),
        row<OptData>(K::otherExtensionState, std::nullopt, kData),
        row<bool>(K::autoFiltersUpdate, true, false),
        row<bool>(K::realTimeFiltersUpdate, false, true),
        row<bool>(K::brakvelExtra, false, true),
        row<bool>(K::didAttemptLegacyMigration, false, true),
        row<OptData>(K::generalExtensionState, std::nullopt, kData),
        row<int64_t>(K::themeOption, 0, int64_t(2)),
        row<OptInt>(K::rateUsStage, std::nullopt, int64_t(1)),
        row<std::optional<bool>>(K::experimentalSystemWideProtectionEnabled, std::nullopt, true),
        row<OptString>(K::feedbackEmail, std::nullopt, "a@b.c"),
        row<Strings>(K::hiddenStories, {}, PreferenceArray{"story"}),
        row<bool>(K::hardwareAcceleration, true, false),
        row<bool>(K::urlFilterIsNew, true, false),
        row<bool>(K::reportProblemLabelShown, false, true),
        row<OptData>(K::privacyExtensionState, std::nullopt, kData),
        row<bool>(K::mailProtection, false, true),
        row<OptInt>(K::appDataVersion, std::nullopt, int64_t(4)),
        row<OptDate>(K::firstStartDate, std::nullopt, kDate),
        row<std::string>(K::lastError, "", "boom"),
        row<bool>(K::languageSpecific, true, false),
        row<OptData>(K::socialWidgetsAndAnnoyancesExtensionState, std::nullopt, kData),
        row<bool>(K::firstRun, true, false),
        row<std::string>(K::updateChannel, "", "beta"),
        row<OptString>(K::telemetryId, std::nullopt, "abcdef12"),
        row<OptData>(K::customExtensionState, std::nullopt, kData),
        row<OptData>(K::securityExtensionState, std::nullopt, kData),
        row<Strings>(K::dismissedPromoCards, {}, PreferenceArray{"promo"}),
    };
}

// The parameter is a row index and not the row itself; the fixture supplies the store as defaults.
class KeyTable : public ::testing::TestWithParam<size_t>, public test_support::StandardDefaultsFixture {};

TEST_P(KeyTable, DefaultRoundTripAndWrongKind) {
    const KeyRow r = keyTable()[GetParam()];
    // An assertion that stops the case, since checking a row against the wrong key would only add
    // misleading failures.
    ASSERT_EQ(r.key, allSettingsKeys()[GetParam()]) << "rows follow the declaration order";
    const std::string key(rawValue(r.key));
    // Runs before anything is written, so the value can come only from the default.
    EXPECT_EQ(r.readAsValue(defaults), r.expectedDefault) << key;
    defaults->set(key, r.sample);
    EXPECT_EQ(r.readAsValue(defaults), r.sample) << key;
    // A text is never a value of any other kind.
    if (!r.sample.is<std::string>()) {
        // Overwrites the sample, so getting the default here also shows that the earlier value is
        // not remembered.
        defaults->set(key, "not this kind");
        EXPECT_EQ(r.readAsValue(defaults), r.expectedDefault) << key;
    }
}

// The end is exclusive, giving indexes 0 to 37. A row added at index 38 is not run until this
// bound is raised.
INSTANTIATE_TEST_SUITE_P(AllKeys, KeyTable, ::testing::Range<size_t>(0, 38));
