// The main program as `make run` starts it on a fresh data root without a display: the
// default headless script completes onboarding, protection comes on, every blocker is
// compiled from its rule file, the login helper serves the gate, an extension process
// reads the application's state over its API, and SIGTERM ends it. A second start hands
// its URLs over, or re-opens the running one.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "app/main/tests/MainProgramProcess.h"
#include "app/pipeline/host/ContentBlockerHostSetup.h"
#include "app/storage/blockers/SafariBlockerType.h"
#include "app/storage/settings/SharedSettingsStorage.h"
#include "platform/preferences/UserDefaults.h"
#include "testsupport/Eventually.h"
#include "xpc/tests/support/XpcTestSupport.h"

namespace tessiva::app {
namespace {

using mainprogram::MainProgram;
using mainprogram::stringRequest;
namespace fs = std::filesystem;

class ApplicationEndToEndTest : public mainprogram::MainProgramTest {};

TEST_F(ApplicationEndToEndTest, AFirstHeadlessRunEndsWithProtectionOnAndStopsOnSigterm) {
    MainProgram program(home, runtime);
    ASSERT_TRUE(logReaches(program, 0, "Headless: complete onboarding")) << log();
    ASSERT_TRUE(logReaches(program, 0, "Safari filters update ended (ID: 1)")) << log();
    ASSERT_TRUE(logReaches(program, 0, "XPCGate resumed with name")) << log();
    EXPECT_GT(mainprogram::lockHolder(mainprogram::gateLock(runtime)), 0) << "the login helper serves the gate";

    // Each start registers the bundle's extension host where Chromium looks for it.
    std::ifstream hostManifest(home / "xdg-config/chromium/NativeMessagingHosts/com.brakvel.safari.brakvel.json");
    const auto manifest = nlohmann::json::parse(hostManifest, nullptr, false);
    ASSERT_TRUE(manifest.is_object()) << "no native-messaging host manifest";
    EXPECT_EQ(manifest.value("path", ""), std::string(TESSIVA_BUNDLE_DIR) + "/bin/tessiva-extension-host");
    EXPECT_EQ(manifest.value("allowed_origins", nlohmann::json()),
              nlohmann::json({"chrome-extension://dkhjehpapegofkgffgifjnmfpboiiioe/"}));

    // The extension API is offered once the login item is in place; an extension
    // process finds it through the gate and reads the state the user would see.
    ASSERT_TRUE(logReaches(program, 0, "for protocol SafariAPI")) << log();
    xpc::test::Program extension({API_CLIENT}, {"TESSIVA_HOME=" + home.string(), "XDG_RUNTIME_DIR=" + runtime.string()});
    ASSERT_EQ(extension.readLine(), "ready");
    extension.send("call appState");
    EXPECT_EQ(extension.readLine().value_or("<ended>").rfind("appState protection=1,", 0), 0u);
    extension.send("call isOnboardingCompleted");
    EXPECT_EQ(extension.readLine(), "isOnboardingCompleted YES none");
    EXPECT_EQ(extension.finish(), 0);

    // A second start with a URL hands it over; one without re-opens the running one.
    MainProgram withUrl(home, runtime, {"bktessivainternal:open_settings?page=filters"});
    EXPECT_EQ(withUrl.wait(), 0);
    ASSERT_TRUE(logReaches(program, 0, "Headless: show settings")) << log();
    const size_t beforeReopen = log().size();
    MainProgram again(home, runtime);
    EXPECT_EQ(again.wait(), 0);
    ASSERT_TRUE(logReaches(program, beforeReopen, "Headless: show tray panel")) << log().substr(beforeReopen);

    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(), 0);
    const std::string text = log();
    EXPECT_NE(text.find("Tessiva stopping on signal 15"), std::string::npos);
    EXPECT_NE(text.find("Tessiva stopped"), std::string::npos);
    EXPECT_NE(text.find("No display: Tessiva runs headless"), std::string::npos);
    // A clean first start has nothing wrong to report.
    EXPECT_EQ(text.find("] E: "), std::string::npos) << text;

    platform::UserDefaults standard("com.brakvel.safari.Brakvel", home / "prefs");
    const platform::UserDefaults noSettings("checks", home / "check-settings");
    auto converted = std::make_shared<FiltersStorageImpl>(
        std::make_shared<GroupFolderFileServiceImpl>(std::make_shared<TSFileManagerImpl>(groupFolder())));
    auto host = makeContentBlockerHost(*converted, ContentBlockerHostPaths::inGroupFolder(groupFolder()), noSettings);
    for (auto type : allSafariBlockerTypes()) {
        if (type == SafariBlockerType::advanced) continue;
        EXPECT_TRUE(host->isCompiledFromRuleFile(std::string(bundleIdentifier(type)))) << rawValue(type);
    }

    // The windows count the advanced rules from the state the run stored: the run's own figure.
    const auto end = text.find("[Safari] conversion end: ");
    ASSERT_NE(end, std::string::npos);
    const auto figure = text.find("advanced=", end) + 9;
    const long advanced = std::stol(text.substr(figure, text.find(',', figure) - figure));
    EXPECT_GT(advanced, 0);
    const platform::UserDefaults saved("com.brakvel.safari.Brakvel",
                                       home / "com.brakvel.safari.Brakvel" / "Library" / "Preferences");
    const auto state = saved.dataForKey("advancedExtensionState");
    ASSERT_TRUE(state) << "no state stored for the advanced blocker";
    const auto json = nlohmann::json::parse(state->begin(), state->end(), nullptr, false);
    EXPECT_EQ(json["rulesInfo"].value("advancedRulesCount", -1L), advanced) << json.dump();
    EXPECT_FALSE(json.contains("error")) << json.dump();
}

// The settings page's calls made in a running program: each takes effect at once, and a
// reset brings the defaults back and removes the remembered folder.
TEST_F(ApplicationEndToEndTest, PageCallsTakeEffectAtOnceAndAResetUndoesThem) {
    ASSERT_LT(home.string().size(), 120u);
    const auto preferencesFolder = home / "com.brakvel.safari.Brakvel" / "Library" / "Preferences";
    platform::UserDefaults("com.brakvel.safari.Brakvel", preferencesFolder).set("firstRun", false);
    const auto script = home / "calls.txt";
    std::ofstream(script) << "call SettingsService.UpdateShowInMenuBar\n"
                          << "call SettingsService.UpdateShowInMenuBar 0801\n"
                          << "call SettingsService.UpdateTheme 0803\n"
                          << "call SettingsService.UpdateDebugLogging 0801\n"
                          << "call SettingsService.UpdateDebugLogging\n"
                          << "call SettingsService.UpdateUserActionLastDirectory " << stringRequest(home.string()) << "\n"
                          << "call SettingsService.GetUserActionLastDirectory\n"
                          << "call SettingsService.ResetSettings\n"
                          << "alert restarting_request_message_title 1001\n";
    {
        MainProgram program(home, runtime, {"--headless-script", script.string()});
        EXPECT_EQ(program.wait(), 0) << "the reset ends in a quit";
    }
    const std::string text = log();
    size_t at = 0;
    const std::vector<std::string> effects = {
         "Headless: menu-bar icon hidden", "Headless: menu-bar icon shown", "Headless: appearance 2",
          "LogLevel changed from info to debug", "LogLevel changed from debug to info",
          "Script call SettingsService.GetUserActionLastDirectory answered (" +
              std::to_string(home.string().size() + 2) + " bytes)",
          "Reset settings started."};
    for (const auto& line : effects) {
        at = text.find(line, at);
        ASSERT_NE(at, std::string::npos) << line << "\n" << text;
    }
    EXPECT_EQ(text.find("No service for keychain key"), std::string::npos) << text;
    const platform::UserDefaults preferences("com.brakvel.safari.Brakvel", preferencesFolder);
    EXPECT_FALSE(preferences.object("themeOption").has_value()) << "the theme is back to its default";

    // The remembered folder went with the reset.
    std::ofstream(script, std::ios::trunc) << "call SettingsService.GetUserActionLastDirectory\n";
    const size_t from = log().size();
    MainProgram again(home, runtime, {"--headless-script", script.string()});
    ASSERT_TRUE(logReaches(again, from, "Script call SettingsService.GetUserActionLastDirectory answered")) << log();
    EXPECT_NE(log().find("Script call SettingsService.GetUserActionLastDirectory answered (0 bytes)", from),
              std::string::npos)
        << log().substr(from);
    again.signal(SIGTERM);
    EXPECT_EQ(again.wait(), 0);

}

// "Report an issue" (the pages' link and the failure alert's button) makes the report link
// on the configured reports address and hands it to the desktop's handler for web links:
// here one that only writes down what it was given.
TEST_F(ApplicationEndToEndTest, ReportAnIssueOpensTheReportLinkInTheBrowser) {
    const mainprogram::BundleCopy bundle("bundle-reports");
    std::ofstream(bundle.path() / "share/tessiva/Endpoints.json") << R"({"reportsURL": "https://reports.example/"})";

    const fs::path opened = home / "opened-links.txt";
    const fs::path browser = home / "browser.sh";
    std::ofstream(browser) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened.string() << "'\n";
    fs::permissions(browser, fs::perms::owner_all);
    fs::create_directories(home / "xdg-data/applications");
    fs::create_directories(home / "xdg-config");
    std::ofstream(home / "xdg-data/applications/test-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" << browser.string()
        << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
    std::ofstream(home / "xdg-config/mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/https=test-browser.desktop\n"
        << "x-scheme-handler/http=test-browser.desktop\n";

    const auto script = home / "calls.txt";
    std::ofstream(script) << "complete onboarding\ncall InternalService.reportAnIssue\n";
    MainProgram program(home, runtime, {"--headless-script", script.string()}, false, bundle.path());
    ASSERT_TRUE(logReaches(program, 0, "Script call InternalService.reportAnIssue answered")) << log();
    tessiva::testing::eventually([&] {
        return (fs::exists(opened) && fs::file_size(opened) > 0) ||
               log().find("Opening with the default handler failed") != std::string::npos ||
               log().find("Can't create report URL") != std::string::npos;
    });
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(), 0);

    ASSERT_TRUE(fs::exists(opened)) << "nothing was opened: " << log();
    const std::string link = tessiva::testing::readFile(opened);
    EXPECT_EQ(link.rfind("https://reports.example/", 0), 0u) << link;
    EXPECT_NE(link.find("from=support"), std::string::npos) << "the link says where the report came from: " << link;
    EXPECT_EQ(log().find("Can't create report URL"), std::string::npos) << log();
}

TEST_F(ApplicationEndToEndTest, ABadHeadlessScriptStopsTheStartWithItsLine) {
    const auto script = home / "answers.txt";
    {
        std::ofstream out(script);
        out << "complete onboarding\nclick the tray\n";
    }
    MainProgram program(home, runtime, {"--headless-script", script.string()});
    EXPECT_EQ(program.wait(), 2);
    EXPECT_EQ(mainprogram::lockHolder(runtime / "tessiva" / "tessiva-main.lock"), -1) << "nothing was started";
}

}  // namespace
}  // namespace tessiva::app
