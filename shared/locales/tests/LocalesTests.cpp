/*
 * Checks how POSIX locale names, shipped localizations and keyboard layouts turn into language
 * codes. The resolver tests write a small rules file into a fresh TempDir, wrap it in a
 * KeyboardLayouts with a fixed layout list, and pass that to a LocaleResolver along with the
 * user's languages, an optional current locale and the localizations to choose from. The rest
 * cover the two static naming rules, the keyboard defaults file, the rules file installed on the
 * machine, and the fallback order of LocalizedString.
 */
#include <gtest/gtest.h>

#include "shared/locales/KeyboardLayouts.h"
#include "shared/locales/LocaleNames.h"
#include "shared/locales/Locales.h"
#include "shared/strings/Localized.h"
#include "testsupport/TempDir.h"

namespace tessiva {
namespace {

// cn and tw share the language chi, so the language alone cannot tell zh-Hans from zh-Hant. The
// fre of the nodeadkeys variant is nested inside de and must not count as a language of that
// layout; custom names no language at all.
const char* kRules = R"(<xkbConfigRegistry>
  <layoutList>
    <layout>
      <configItem><name>us</name><countryList><iso3166Id>US</iso3166Id></countryList>
        <languageList><iso639Id>eng</iso639Id></languageList></configItem>
    </layout>
    <layout>
      <configItem><name>de</name><languageList><iso639Id>ger</iso639Id></languageList></configItem>
      <variantList><variant><configItem><name>nodeadkeys</name>
        <languageList><iso639Id>fre</iso639Id></languageList></configItem></variant></variantList>
    </layout>
    <layout>
      <configItem><name>cn</name><countryList><iso3166Id>CN</iso3166Id></countryList>
        <languageList><iso639Id>chi</iso639Id></languageList></configItem>
    </layout>
    <layout>
      <configItem><name>tw</name><countryList><iso3166Id>TW</iso3166Id></countryList>
        <languageList><iso639Id>chi</iso639Id></languageList></configItem>
    </layout>
    <layout><configItem><name>custom</name></configItem></layout>
  </layoutList>
</xkbConfigRegistry>)";

// The lambda holds its own copy of the list, so it stays valid after this function returns. The
// rules file goes into the caller's directory for the same reason.
KeyboardLayouts keyboards(const testing::TempDir& dir, std::vector<std::string> layouts) {
    dir.write("evdev.xml", kRules);
    return KeyboardLayouts([layouts] { return layouts; }, dir / "evdev.xml");
}

// posix is used both as the sole user language and as the current locale; the other four fields
// are the expected answers.
struct MappingCase {
    const char* posix;
    const char* code;
    const char* navigator;
    const char* filters;
    const char* preferred;
};

class LocaleMappingTest : public ::testing::TestWithParam<MappingCase> {};

TEST_P(LocaleMappingTest, LinuxNamesFollowTheLanguageRules) {
    const auto& c = GetParam();
    testing::TempDir dir;
    // With no localizations listed, the full code is expected, such as de-DE. With a list, the
    // answer is one of its entries.
    LocaleResolver resolver({{c.posix}, c.posix, {}}, keyboards(dir, {}));
    EXPECT_EQ(resolver.preferredLocaleCode(), c.code);
    EXPECT_EQ(resolver.navigatorLang(), c.navigator);
    EXPECT_EQ(resolver.filtersLocalizationLang(), c.filters);
    EXPECT_EQ(resolver.systemPreferredLanguages(), std::vector<std::string>{c.preferred});
}

// For the Chinese rows the region survives only in the last column: zh_HK expects zh-Hant-HK
// there, but zh-TW and zh_TW before it. Encodings and the @euro modifier must drop out.
INSTANTIATE_TEST_SUITE_P(
    Names, LocaleMappingTest,
    ::testing::Values(MappingCase{"zh_TW.UTF-8", "zh-Hant", "zh-TW", "zh_TW", "zh-Hant-TW"},
                      MappingCase{"zh_HK", "zh-Hant", "zh-TW", "zh_TW", "zh-Hant-HK"},
                      MappingCase{"zh_MO.UTF-8", "zh-Hant", "zh-TW", "zh_TW", "zh-Hant-MO"},
                      MappingCase{"zh_CN.UTF-8", "zh-Hans", "zh-CN", "zh", "zh-Hans-CN"},
                      MappingCase{"zh_SG", "zh-Hans", "zh-CN", "zh", "zh-Hans-SG"},
                      MappingCase{"en_US.UTF-8", "en-US", "en-US", "en-US", "en-US"},
                      MappingCase{"de_DE@euro", "de-DE", "de-DE", "de-DE", "de-DE"},
                      MappingCase{"C", "en", "en", "en", "en"}));

// The two rules cannot be merged: for zh-Hant-Hans one answers zh-TW and the other zh, and only
// filtersRule returns zh_Hant unchanged.
TEST(LocaleRules, ScriptTestsDiffer) {
    EXPECT_EQ(LocaleResolver::navigatorRule("zh_Hant"), "zh-TW");
    EXPECT_EQ(LocaleResolver::filtersRule("zh_Hant"), "zh_Hant");
    EXPECT_EQ(LocaleResolver::navigatorRule("zh-Hant-Hans"), "zh-TW");
    EXPECT_EQ(LocaleResolver::filtersRule("zh-Hant-Hans"), "zh");
}

TEST(LocaleResolver, PicksTheFirstShippedLocalization) {
    testing::TempDir dir;
    // fr_FR has no match in the list, so the search moves on to de_AT, which matches de without
    // its region.
    LocaleResolver resolver({{"fr_FR", "de_AT.UTF-8"}, "de_AT.UTF-8", {"de", "en", "zh-Hans"}}, keyboards(dir, {}));
    EXPECT_EQ(resolver.preferredLocaleCode(), "de");
    // With no match at all the answer is en, although de is listed first.
    LocaleResolver none({{"fr_FR"}, "fr_FR", {"de", "en"}}, keyboards(dir, {}));
    EXPECT_EQ(none.preferredLocaleCode(), "en");
}

TEST(LocaleResolver, NoUserLanguagesGivesNoPreferredLanguages) {
    testing::TempDir dir;
    // Even with no languages, locale or layouts, the filter set still holds en.
    LocaleResolver resolver({{}, std::nullopt, {}}, keyboards(dir, {}));
    EXPECT_TRUE(resolver.systemPreferredLanguages().empty());
    EXPECT_EQ(resolver.filtersPreferredLangs(), (std::set<std::string>{"en"}));
}

TEST(LocaleResolver, FilterLanguagesJoinKeyboardsAndTheCurrentLocale) {
    testing::TempDir dir;
    // us, de, cn and tw give the four layout languages, and custom adds nothing. The filter set
    // respells zh-Hans as zh and zh-Hant as zh_TW, then gains ru from the locale.
    LocaleResolver resolver({{"ru_RU.UTF-8"}, "ru_RU.UTF-8", {}}, keyboards(dir, {"us", "de", "cn", "tw", "custom"}));
    EXPECT_EQ(resolver.inputLayoutLangs(), (std::set<std::string>{"en", "de", "zh-Hans", "zh-Hant"}));
    EXPECT_EQ(resolver.filtersPreferredLangs(), (std::set<std::string>{"en", "de", "zh", "zh_TW", "ru"}));
}

TEST(KeyboardLayouts, ReadsTheConfiguredLayouts) {
    testing::TempDir dir;
    dir.write("keyboard", "XKBMODEL=\"pc105\"\nXKBLAYOUT=\"us,de\"\nXKBVARIANT=\",\"\n");
    EXPECT_EQ(KeyboardLayouts::layoutsFromDefaultsFile(dir / "keyboard"), (std::vector<std::string>{"us", "de"}));
    EXPECT_TRUE(KeyboardLayouts::layoutsFromDefaultsFile(dir / "missing").empty());
}

TEST(KeyboardLayouts, TheSystemRulesFileNamesLanguages) {
    const std::filesystem::path rules = "/usr/share/X11/xkb/rules/evdev.xml";
    // The file belongs to the machine, so its absence skips the test instead of failing it.
    if (!std::filesystem::exists(rules)) GTEST_SKIP() << "no X keyboard configuration here";
    KeyboardLayouts layouts([] { return std::vector<std::string>{"de", "cn", "tw", "fr"}; }, rules);
    EXPECT_EQ(layouts.languages(), (std::vector<std::string>{"de", "zh-Hans", "zh-Hant", "fr"}));
}

TEST(LocalizedString, FallsBackToEnglishThenTheKey) {
    testing::TempDir dir;
    dir.write("strings/de.json", R"({"hello": "Hallo"})");
    dir.write("strings/en.json", R"({"hello": "Hello", "only_en": "English"})");
    // de.json lacks only_en, so that lookup goes on to en.json; a key in neither table comes back
    // as itself.
    const Bundle german(dir.path(), std::string("de"));
    EXPECT_EQ(LocalizedString(german, "hello"), "Hallo");
    EXPECT_EQ(LocalizedString(german, "only_en"), "English");
    EXPECT_EQ(LocalizedString(german, "missing"), "missing");
}

// Returning the key depends on an English table being there: with de.json alone, a missing key
// gives an empty string.
TEST(LocalizedString, WithoutAnEnglishTableAnUntranslatedKeyIsEmpty) {
    testing::TempDir dir;
    dir.write("strings/de.json", R"({"hello": "Hallo"})");
    const Bundle german(dir.path(), std::string("de"));
    EXPECT_EQ(LocalizedString(german, "hello"), "Hallo");
    EXPECT_EQ(LocalizedString(german, "untranslated"), "");
}

}  // namespace
}  // namespace tessiva
