/*
 * Checks the text and tray-image lookups, partly against the resources that ship in the bundle and
 * partly against small JSON files written to a temporary folder. The shipped files are tested for
 * completeness; the written ones show how a text is chosen and how long it is kept. Looked-up
 * texts last for the whole process, so the outcome depends on which test reads a constant first.
 */
#include <gtest/gtest.h>

#include "app/storage/strings/LocalizedStrings.h"
#include "testsupport/TempDir.h"

using namespace tessiva;
using namespace tessiva::app;
using tessiva::testing::TempDir;

namespace {

const std::filesystem::path kBundleResources = std::filesystem::path(TESSIVA_BUNDLE_DIR) / "share/tessiva";

}  // namespace

TEST(LocalizedTexts, TheBundleHasAnEnglishTextForEveryKey) {
    Bundle bundle(kBundleResources, "en");
    ASSERT_EQ(localized::allKeys().size(), 42u);
    for (auto key : localized::allKeys()) EXPECT_NE(bundle.localizedString(key, "Localizable", "en"), key) << key;
}

TEST(LocalizedTexts, ConstantsAreLookedUpOnceAndKept) {
    TempDir dir;
    dir.write("strings/de.json", R"({"app_displayed_name": "Erste", "close_button": "close_button"})");
    dir.write("strings/en.json", R"({"close_button": "Close"})");
    Localized::setBundle(std::make_shared<const Bundle>(dir.path(), "de"));
    EXPECT_EQ(localized::appDisplayedName(), "Erste");
    Localized::setBundle(std::make_shared<const Bundle>(dir.path(), "en"));
    EXPECT_EQ(localized::appDisplayedName(), "Erste") << "kept for the process";
    // First read after the second setBundle, so it comes from the English file: keeping works per
    // constant, not per bundle.
    EXPECT_EQ(localized::closeButton(), "Close");
    EXPECT_EQ(localized::userRulesEditorTitle(), "user_rules_editor_title") << "a key missing everywhere reads as itself";
}

TEST(TrayImages, BothShipAndAMissingImageIsFatal) {
    auto bundle = std::make_shared<const Bundle>(kBundleResources, "en");
    for (const auto* image : {&trayActiveImage(), &trayInactiveImage()}) {
        EXPECT_TRUE(std::filesystem::is_regular_file(imageFile(ImageResource{image->name, bundle}))) << image->name;
    }
    EXPECT_EQ(trayActiveImage().name, "tray/active");
    EXPECT_EQ(trayInactiveImage().name, "tray/inactive");
    // The death test runs the call in a child process and matches the pattern against its standard
    // error, so the abort does not end the test run.
    EXPECT_DEATH(imageFile(ImageResource{"tray/missing", bundle}), "Image resource tray/missing");
}
