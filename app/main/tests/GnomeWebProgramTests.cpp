// The main program keeps GNOME Web's copy of the blockers: a user who switched GNOME Web
// on finds the product's file published again at the next start, the stale entry
// replaced and the user's own entries kept, written into GNOME Web's settings.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "app/main/tests/MainProgramProcess.h"
#include "testsupport/TempDir.h"

namespace tessiva::app {
namespace {

namespace fs = std::filesystem;
using mainprogram::MainProgram;

class GnomeWebProgramTest : public mainprogram::MainProgramTest {
protected:
    fs::path keyfile() const { return home / "xdg-config" / "glib-2.0" / "settings" / "keyfile"; }
};

TEST_F(GnomeWebProgramTest, AStartPublishesTheBlockersAgainInPlaceOfTheStaleEntry) {
    // GNOME Web's settings in the keyfile back-end of the program's configuration folder.
    ::setenv("GSETTINGS_BACKEND", "keyfile", 1);
    const std::string stale = "file://" + (home / "gnome-web" / "rules-0000.json").string();
    fs::create_directories(keyfile().parent_path());
    tessiva::testing::writeFile(keyfile(), "[org/gnome/epiphany]\ncontent-filters=['https://lists.example.org/theirs.json', '" +
                                               stale + "']\n");

    MainProgram program(home, runtime);
    ASSERT_TRUE(logReaches(program, 0, "GNOME Web: listed")) << log();
    program.signal(SIGTERM);

    const std::string settings = tessiva::testing::readFile(keyfile());
    std::smatch published;
    ASSERT_TRUE(std::regex_search(settings, published,
                                  std::regex(R"(content-filters=\['https://lists\.example\.org/theirs\.json', 'file://([^']+/gnome-web/rules-[0-9a-f]{64}\.json)'\])")))
        << settings;
    const auto rules = tessiva::testing::readFile(published[1].str());
    EXPECT_EQ(rules.front(), '[');
    EXPECT_EQ(settings.find(stale), std::string::npos);
}

}  // namespace
}  // namespace tessiva::app
