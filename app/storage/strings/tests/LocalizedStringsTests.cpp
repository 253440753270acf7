#include <gtest/gtest.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "app/storage/strings/LocalizedStrings.h"
#include "testsupport/TempDir.h"

using namespace tessiva::app;
using tessiva::testing::TempDir;

namespace {

const std::filesystem::path kBundleResources = std::filesystem::path(TESSIVA_BUNDLE_DIR) / "share/tessiva";

}  // namespace

TEST(StringTables, PreferredLanguageThenEnglishThenTheKey) {
    TempDir dir;
    dir.write("strings/de/Localizable.json", R"({"a": "A-de", "same": "same", "n": 5})");
    dir.write("strings/en/Localizable.json", R"({"a": "A-en", "b": "B-en", "same": "Same-en", "n": "N-en"})");
    dir.write("strings/fr/Localizable.json", "{ broken");
    StringTables tables(dir.path(), {"fr", "de_AT", "de"});
    EXPECT_EQ(tables.string("a", "Localizable"), "A-de");
    EXPECT_EQ(tables.string("b", "Localizable"), "B-en");
    EXPECT_EQ(tables.string("same", "Localizable"), "Same-en") << "a text equal to its key falls back";
    EXPECT_EQ(tables.string("n", "Localizable"), "N-en") << "non-text entries are ignored";
    EXPECT_EQ(tables.string("missing_key", "Localizable"), "missing_key");
    EXPECT_EQ(tables.string("a", "Other"), "a");
}

TEST(StringTables, PreferredLanguagesFromTheEnvironment) {
    ::setenv("LANGUAGE", "pt_BR:fr", 1);
    ::setenv("LANG", "de_DE.UTF-8@euro", 1);
    EXPECT_EQ(StringTables::preferredLanguages(), (std::vector<std::string>{"pt_BR", "pt", "fr", "de_DE", "de"}));
    ::setenv("LANGUAGE", "", 1);
    ::setenv("LANG", "C.UTF-8", 1);
    EXPECT_TRUE(StringTables::preferredLanguages().empty());
    ::unsetenv("LANGUAGE");
    ::unsetenv("LANG");
}

TEST(StringTables, TheBundleHasAnEnglishTextForEveryKey) {
    StringTables tables(kBundleResources, {});
    ASSERT_EQ(localized::allKeys().size(), 42u);
    for (auto key : localized::allKeys()) EXPECT_NE(tables.string(key, "Localizable"), key) << key;
}

TEST(LocalizedConstants, AreLookedUpOnceAndKept) {
    TempDir dir;
    dir.write("strings/en/Localizable.json", R"({"app_displayed_name": "First"})");
    ::setenv("TESSIVA_RESOURCES", dir.path().c_str(), 1);
    ::unsetenv("LANGUAGE");
    EXPECT_EQ(localized::appDisplayedName(), "First");
    dir.write("strings/en/Localizable.json", R"({"app_displayed_name": "Second", "close_button": "Shut"})");
    EXPECT_EQ(localized::appDisplayedName(), "First");
    EXPECT_EQ(localized::userRulesEditorTitle(), "user_rules_editor_title") << "a missing key reads as itself";
    EXPECT_EQ(resourceBundle(), dir.path());
    ::unsetenv("TESSIVA_RESOURCES");
}

TEST(TrayImages, BothShipAndAMissingImageIsFatal) {
    for (const auto* image : {&trayActiveImage(), &trayInactiveImage()}) {
        ImageResource shipped{image->name, kBundleResources};
        EXPECT_TRUE(std::filesystem::is_regular_file(imageFile(shipped))) << image->name;
    }
    EXPECT_EQ(trayActiveImage().name, "tray/active");
    EXPECT_EQ(trayInactiveImage().name, "tray/inactive");
    EXPECT_DEATH(imageFile(ImageResource{"tray/missing", kBundleResources}), "Image resource tray/missing");
}
