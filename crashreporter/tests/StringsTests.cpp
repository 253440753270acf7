/*
 * Tests the lookup of user-visible texts and the filling of one argument into them. The lookup
 * tests write JSON tables to a temporary folder, or read the bundle's own, and check the fallback
 * from the user's languages to English and then to the key itself. The format test runs templates
 * and arguments through formatWithText.
 */
#include <gtest/gtest.h>

#include "crashreporter/StringsTable.h"
#include "testsupport/TempDir.h"

namespace tessiva::crashreporter {
namespace {

TEST(StringsTableTest, UserLanguageThenEnglishThenTheKey) {
    testing::TempDir dir;
    dir.write("strings/de.json", R"({"both":"beide","german only":"nur deutsch"})");
    // The English "x" would surface if English were asked before German.
    dir.write("strings/en.json", R"({"both":"both","english only":"only English","german only":"x"})");
    // A table that does not parse must be passed over: fr is first in the list, yet "both" has to
    // come from de.
    dir.write("strings/fr.json", "{ not json");
    StringsTable strings(dir.path(), {"fr", "de-AT", "de"});
    EXPECT_EQ(strings.text("both"), "beide");
    EXPECT_EQ(strings.text("german only"), "nur deutsch");
    EXPECT_EQ(strings.text("english only"), "only English");
    EXPECT_EQ(strings.text("nowhere"), "nowhere");

    // Looked up once: a table changed later is not read again.
    dir.write("strings/de.json", R"({"both":"anders"})");
    EXPECT_EQ(strings.text("both"), "beide");
}

TEST(StringsTableTest, NoTablesAtAllGiveTheKeys) {
    testing::TempDir dir;
    StringsTable strings(dir.path() / "missing", {"de"});
    EXPECT_EQ(strings.text("main_text_app_crashed"), "main_text_app_crashed");
}

TEST(StringsTableTest, ShippedTextsHaveOnePlaceholderEach) {
    StringsTable strings(TESSIVA_BUNDLE_DIR "/share/tessiva/crashreporter", {});
    for (const std::string key : {"main_text_app_crashed", "main_text_feature_crashed"}) {
        const std::string& text = strings.text(key);
        // A missing text comes back as its key, so equality would mean the bundle lacks it.
        EXPECT_NE(text, key);
        const std::string filled = formatWithText(text, "<NAME>");
        EXPECT_NE(filled.find("<NAME>"), std::string::npos) << key;
        // Only the first placeholder is filled, so a second "%@" would survive and be found here.
        EXPECT_EQ(filled.find("%@"), std::string::npos) << key;
    }
}

TEST(FormatWithTextTest, ArgumentIsTakenLiterally) {
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"%@ crashed", "Tessiva", "Tessiva crashed"},
        {"%1$@ crashed", "Tessiva", "Tessiva crashed"},
        {"100%% sure %@", "X", "100% sure X"},
        {"%@ and %@", "A", "A and %@"},
        {"no placeholder", "A", "no placeholder"},
        {"%@!", "%@ %s %n <b>", "%@ %s %n <b>!"},
        {"trailing %", "A", "trailing %"},
    };
    for (const auto& [format, argument, expected] : cases) EXPECT_EQ(formatWithText(format, argument), expected);
}

}  // namespace
}  // namespace tessiva::crashreporter
