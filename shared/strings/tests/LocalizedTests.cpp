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

    void table(const std::string& language, const std::string& name, const std::string& json) {
        fs::create_directories(dir_.path() / (language + ".lproj"));
        dir_.write(language + ".lproj/" + name + ".json", json);
    }
    void useBundle(std::vector<std::string> languages) {
        Localized::setBundle(std::make_shared<const Bundle>(dir_.path(), std::move(languages)));
    }

    testing::TempDir dir_;
    std::shared_ptr<const Bundle> previous_;
};

TEST_F(LocalizedTest, UsesTheUsersLanguageThenEnglishThenTheKey) {
    table("de", "Localizable", R"({"greeting": "Hallo", "same": "same"})");
    table("en", "Localizable", R"({"greeting": "Hello", "only.en": "English only", "same": "Same in English"})");
    useBundle({"de-DE", "de"});
    EXPECT_EQ(Localized::string("greeting"), "Hallo");
    EXPECT_EQ(Localized::string("only.en"), "English only");
    EXPECT_EQ(Localized::string("same"), "Same in English");
    EXPECT_EQ(Localized::string("missing.key"), "missing.key");
}

TEST_F(LocalizedTest, NamedTablesAreSeparate) {
    table("en", "Menu", R"({"quit": "Quit Tessiva"})");
    useBundle({"en"});
    EXPECT_EQ(Localized::string("quit", "Menu"), "Quit Tessiva");
    EXPECT_EQ(Localized::string("quit"), "quit");
}

TEST_F(LocalizedTest, WithoutEnglishResourcesTheKeyComesBack) {
    table("fr", "Localizable", R"({"greeting": "Bonjour"})");
    useBundle({"it"});
    EXPECT_EQ(Localized::string("greeting"), "greeting");
}

TEST_F(LocalizedTest, ABrokenTableGivesTheKey) {
    table("en", "Localizable", "not json");
    useBundle({"en"});
    EXPECT_EQ(Localized::string("greeting"), "greeting");
}

}  // namespace
}  // namespace tessiva
