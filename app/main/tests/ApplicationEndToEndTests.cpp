// The main program as `make run` starts it on a fresh data root without a display: the
// default headless script completes onboarding, protection comes on, every blocker is
// compiled from its rule file, the login helper serves the gate, an extension process
// reads the application's state over its API, and SIGTERM ends it. A second start hands
// its URLs over, or re-opens the running one.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "app/main/tests/MainProgramProcess.h"
#include "app/pipeline/host/ContentBlockerHostSetup.h"
#include "app/storage/blockers/SafariBlockerType.h"
#include "app/storage/settings/SharedSettingsStorage.h"
#include "platform/preferences/UserDefaults.h"
#include "xpc/tests/support/XpcTestSupport.h"

namespace tessiva::app {
namespace {

using mainprogram::MainProgram;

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

    platform::UserDefaults standard("com.brakvel.safari.Brakvel", home / "prefs");
    const platform::UserDefaults noSettings("checks", home / "check-settings");
    auto converted = std::make_shared<FiltersStorageImpl>(
        std::make_shared<GroupFolderFileServiceImpl>(std::make_shared<TSFileManagerImpl>(groupFolder())));
    auto host = makeContentBlockerHost(*converted, ContentBlockerHostPaths::inGroupFolder(groupFolder()), noSettings);
    for (auto type : allSafariBlockerTypes()) {
        if (type == SafariBlockerType::advanced) continue;
        EXPECT_TRUE(host->isCompiledFromRuleFile(std::string(bundleIdentifier(type)))) << rawValue(type);
    }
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
