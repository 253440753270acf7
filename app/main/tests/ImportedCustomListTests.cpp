// The running main program imports a settings archive through its pages' own services:
// the custom lists an archive may not have read or fetched are left out, and nothing of
// what they name reaches the program's data.
#include <gtest/gtest.h>
#include <signal.h>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "app/main/tests/MainProgramProcess.h"
#include "app/storage/folders/FileStorage.h"
#include "testsupport/ZipMaking.h"

namespace tessiva::app {
namespace {

namespace fs = std::filesystem;
using mainprogram::MainProgram;

class ImportedCustomListTest : public mainprogram::MainProgramTest {
protected:
    // Runs the main program headless to import `archive` as the user does (the user picks
    // the archive, not the files it names); returns once the import ended either way.
    void importAsTheUser(const fs::path& archive) {
        const fs::path script = dir / "import.txt";
        std::ofstream(script) << "panel " << archive.string() << "\ncall SettingsService.SelectFile\n"
                              << "call SettingsService.ImportSettings " << mainprogram::stringRequest(archive.string())
                              << "\n";
        MainProgram program(home, runtime, {"--headless-script", script.string()});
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
    }

    // Whether any file of the program's data holds `text`.
    std::optional<fs::path> dataHolding(const std::string& text) const {
        for (const auto& entry : fs::recursive_directory_iterator(home)) {
            if (entry.is_regular_file() && tessiva::testing::readFile(entry.path()).find(text) != std::string::npos)
                return entry.path();
        }
        return std::nullopt;
    }

    const std::string manifest = R"({"manifest": {"version": "1", "appVersion": "3.0", "timestamp": 1, )";
    std::string customList(int id, const std::string& url) const {
        return manifest + R"("settingsType": "blockingFilters"}, "payload": {"filterId": )" + std::to_string(id) +
               R"(, "custom": true, "enabled": true, "trusted": true, "name": "L", "subscriptionUrl": ")" + url +
               R"(", "rules": []}})";
    }
};

// A list the archive names as a local file the user never picked, or on this computer or
// its network: nothing is read or fetched from it, it is left out by name, and the rest
// of the archive is imported.
TEST_F(ImportedCustomListTest, AnArchivesListsThatMayNotBeReadAreLeftOutAndNothingOfThemIsRead) {
    httplib::Server server;
    std::atomic<int> asked{0};
    server.Get(".*", [&](const httplib::Request&, httplib::Response& res) {
        ++asked;
        res.set_content("SECRET-TOKEN=42", "text/plain");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::yield();
    const std::string at = ":" + std::to_string(port) + "/secret.txt";
    const std::vector<std::string> refused = {"file:///etc/passwd", "http://127.0.0.1" + at, "http://localhost" + at,
                                              "http://[::1]" + at, "http://169.254.169.254/latest/meta-data",
                                              "https://10.1.2.3/list.txt", "http://192.168.1.1/list.txt"};
    std::vector<tessiva::testing::ZipEntrySpec> entries{
        {"preferences.json", manifest + R"("settingsType": "preferences"}, "payload": {"quitOption": 2}})"}};
    for (std::size_t i = 0; i < refused.size(); ++i)
        entries.push_back({"blockingFilters/" + std::to_string(1000 + i) + ".json", customList(1000 + int(i), refused[i])});
    const fs::path archive = dir / "reaching.tessivasettings";
    tessiva::testing::makeZip(archive, entries);

    // What an export or import stopped before its end left in its staging folder goes at
    // the next start, before this import stages anything.
    const fs::path staging = (groupFolder() / FileStorageOrigin::filters().path()).parent_path() / "SettingsExchangeStaging";
    tessiva::testing::writeFile(staging / "LEFT-BY-A-STOPPED-EXPORT" / "preferences.json", "{}");

    importAsTheUser(archive);
    EXPECT_TRUE(!fs::exists(staging) || fs::is_empty(staging)) << "the import removes what it staged too";
    server.stop();
    serving.join();
    for (std::size_t i = 0; i < refused.size(); ++i) {
        EXPECT_NE(log().find("Settings archive entry \"" + std::to_string(1000 + i) + ".json\" names a custom filter list "
                             "that may not be " + (i == 0 ? "read: " : "fetched: ") + refused[i]),
                  std::string::npos)
            << refused[i] << "\n" << log();
    }
    EXPECT_EQ(log().find("it is installed from the rules"), std::string::npos);
    EXPECT_NE(log().find("Commit transaction succeeded"), std::string::npos) << "the rest is imported";
    EXPECT_EQ(asked, 0) << "nothing was fetched";
    // Neither the filter database nor a blocker holds a line of what they name.
    std::ifstream passwd("/etc/passwd");
    std::string firstLine;
    ASSERT_TRUE(std::getline(passwd, firstLine));
    EXPECT_EQ(dataHolding(firstLine), std::nullopt);
    EXPECT_EQ(dataHolding("SECRET-TOKEN"), std::nullopt);
}

}  // namespace
}  // namespace tessiva::app
