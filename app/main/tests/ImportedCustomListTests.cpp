// The running main program imports a settings archive through its pages' own services:
// a custom list the archive names as a local file the user never picked is refused, and
// nothing of that file reaches the program's data.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "app/main/tests/MainProgramProcess.h"
#include "testsupport/ZipMaking.h"

namespace tessiva::app {
namespace {

namespace fs = std::filesystem;
using mainprogram::MainProgram;

class ImportedCustomListTest : public mainprogram::MainProgramTest {};

TEST_F(ImportedCustomListTest, AnArchiveNamingALocalFileTheUserNeverPickedReadsNothingOfIt) {
    const std::string manifest = R"({"manifest": {"version": "1", "appVersion": "3.0", "timestamp": 1, )";
    const fs::path archive = dir / "passwd.tessivasettings";
    tessiva::testing::makeZip(
        archive, {{"preferences.json", manifest + R"("settingsType": "preferences"}, "payload": {"quitOption": 0}})"},
                  {"blockingFilters/1000.json",
                   manifest + R"("settingsType": "blockingFilters"}, "payload": {"filterId": 1000, "custom": true,
                       "enabled": true, "trusted": true, "name": "P", "subscriptionUrl": "file:///etc/passwd",
                       "rules": []}})"}});
    // The user picks the archive, not the file it names.
    const fs::path script = dir / "import.txt";
    std::ofstream(script) << "panel " << archive.string() << "\ncall SettingsService.SelectFile\n"
                          << "call SettingsService.ImportSettings " << mainprogram::stringRequest(archive.string())
                          << "\n";
    MainProgram program(home, runtime, {"--headless-script", script.string()});
    // The import ends either way: undone, or finished.
    const auto ended = [this] {
        const std::string text = log();
        return text.find("Performing UNDO") != std::string::npos ||
               text.find("settings importing from file finished") != std::string::npos;
    };
    while (!ended()) {
        ASSERT_TRUE(program.running()) << log();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(), 0);
    EXPECT_NE(log().find("Settings archive entry \"1000.json\" names a custom filter list that may not be read: "
                         "file:///etc/passwd"),
              std::string::npos)
        << log();
    EXPECT_EQ(log().find("Commit transaction succeeded"), std::string::npos) << log();
    // Neither the filter database nor a blocker holds a line of it.
    std::ifstream passwd("/etc/passwd");
    std::string firstLine;
    ASSERT_TRUE(std::getline(passwd, firstLine));
    for (const auto& entry : fs::recursive_directory_iterator(home)) {
        if (!entry.is_regular_file()) continue;
        EXPECT_EQ(tessiva::testing::readFile(entry.path()).find(firstLine), std::string::npos) << entry.path();
    }
}

}  // namespace
}  // namespace tessiva::app
