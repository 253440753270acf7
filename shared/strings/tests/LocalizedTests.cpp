/*
 * Checks the lookup order of Localized against string tables written to a temporary folder. Each
 * test writes its tables, makes a bundle on that folder current and then asks for texts through
 * the static functions. The current bundle is shared by the whole process, so the fixture saves it
 * before a test and puts it back afterwards.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "shared/strings/Localized.h"
#include "testsupport/TempDir.h"

namespace tessiva {
namespace {

namespace fs = std::filesystem;

class LocalizedTest : public ::testing::Test {
protected:
    void SetUp() override { previous_ = Localized::bundle(); }
    void TearDown() override { Localized::setBundle(previous_); }

    void table(const std::string& localization, const std::string& name, const std::string& json) {
        // Follows the folder layout that Bundle reads, where the default table has no folder of
        // its own.
        const fs::path folder = name == "Localizable" ? dir_ / "strings" : dir_ / "strings" / name;
        fs::create_directories(folder);
        testing::writeFile(folder / (localization + ".json"), json);
    }
    // Call this after writing the tables: a bundle keeps what its first lookup found. A new bundle
    // starts with an empty cache.
    void useBundle(const std::string& localization) {
        Localized::setBundle(std::make_shared<const Bundle>(dir_.path(), localization));
    }

    testing::TempDir dir_;
    std::shared_ptr<const Bundle> previous_;
};

TEST_F(LocalizedTest, UsesTheUsersLanguageThenEnglishThenTheKey) {
    table("de", "Localizable", R"({"greeting": "Hallo", "same": "same"})");
    table("en", "Localizable", R"({"greeting": "Hello", "only.en": "English only", "same": "Same in English"})");
    useBundle("de");
    EXPECT_EQ(Localized::string("greeting"), "Hallo");
    EXPECT_EQ(Localized::string("only.en"), "English only");
    // The German text equals its key, which counts as untranslated and leads to the English one.
    EXPECT_EQ(Localized::string("same"), "Same in English");
    EXPECT_EQ(Localized::string("missing.key"), "missing.key");
}

TEST_F(LocalizedTest, NamedTablesAreSeparate) {
    table("en", "Menu", R"({"quit": "Quit Tessiva"})");
    useBundle("en");
    EXPECT_EQ(Localized::string("quit", "Menu"), "Quit Tessiva");
    EXPECT_EQ(Localized::string("quit"), "quit");
}

TEST_F(LocalizedTest, WithoutEnglishResourcesTheKeyComesBack) {
    table("fr", "Localizable", R"({"greeting": "Bonjour"})");
    // Neither an Italian nor an English table exists, and the French one is not consulted.
    useBundle("it");
    EXPECT_EQ(Localized::string("greeting"), "greeting");
}

TEST_F(LocalizedTest, ABrokenTableGivesTheKey) {
    // Parsing fails, so the table stays empty and the English retry finds nothing either.
    table("en", "Localizable", "not json");
    useBundle("en");
    EXPECT_EQ(Localized::string("greeting"), "greeting");
}

}  // namespace
}  // namespace tessiva
