// URL filtering from the user's switch to the prefilter on disk: the live service over
// the Linux manager, which runs the real extension program against a loopback filters
// server. Every wait is for a log line of this process, written after the event.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/storage/support/ProductIdentifiers.h"
#include "app/urlfilter/service/tests/ServiceHarness.h"
#include "app/urlfilter/state/URLFilterUIState.h"
#include "platform/urlfiltermanager/linux/LinuxURLFilterManager.h"
#include "testsupport/TempDir.h"
#include "urlfilter/tests/BloomServer.h"

namespace tessiva::urlfilter {
namespace {

namespace fs = std::filesystem;
using app::URLFilterProtectionLevel;
using app::URLFilterUIState;
using app::URLFilterUIStatus;
using app::test_support::ServiceHarness;
using test::BloomServer;
using test::paramsDocument;
using Json = nlohmann::json;

const std::string kPrefilterBits = std::string("\x05\x00\xfe prefilter bits", 18);

// The Private Relay check only matters for a filter stopped by a server-setup error.
class NoRelayBlockage final : public app::ICloudDomainBlockageChecking {
public:
    runtime::Task<bool> isICloudDomainBlocked() override { co_return false; }
};

class URLFilteringEndToEnd : public ::testing::Test {
protected:
    URLFilteringEndToEnd() {
        platform::LinuxURLFilterManagerOptions options;
        options.folder = managerDir_.path() / "urlfiltermanager";
        options.clock = managerClock_;
        options.locateProvider = [](const std::string& identifier) -> std::optional<platform::ProviderLaunch> {
            if (identifier != app::test_support::kProvider) return std::nullopt;
            return platform::ProviderLaunch{URLFILTER_PROGRAM, {}};
        };
        manager_ = platform::LinuxURLFilterManager::make(std::move(options));
        h_ = std::make_unique<ServiceHarness>(manager_);

        // The extension program finds the keychain, the group suite and its developer
        // configuration under the harness's folder.
        const fs::path root = h_->dir.path();
        ::setenv("TESSIVA_HOME", root.c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
        fs::permissions(root, fs::perms::owner_all);
        server_.writeDeveloperConfig(root / "devConfig.json");
        server_.setData({200, kPrefilterBits, "application/octet-stream"});
        serve("essential", "essential-1", 120);
    }

    ~URLFilteringEndToEnd() override {
        // The service lets go of the manager first; the manager then stops the program.
        h_.reset();
        manager_.reset();
    }

    void serve(const std::string& level, const std::string& tag, int rulesCount) {
        server_.setParams(level, {200, paramsDocument(server_.url("/data"), {{"tag", Json(tag).dump()},
                                                                              {"rulesCount", std::to_string(rulesCount)},
                                                                              {"timeUpdated", "1780000000"}})});
    }

    fs::path dataFile() const { return h_->dir.path() / "group" / "urlfilter-prefilter-bloomfilterdata"; }

    // The record as the extension left it in the group suite.
    static std::optional<app::URLFilterBloomMetadata> metadata() {
        return app::URLFilterBloomMetadataStorageImpl(platform::UserDefaults::groupSuite(app::kGroupSuiteName))
            .metadata();
    }

    URLFilterUIState uiState() {
        app::URLFilterStateAssembler::Dependencies deps;
        deps.urlFilterService = h_->service;
        auto keychain = std::make_shared<app::SharedKeychainStorageImpl>(h_->store);
        deps.protectionLevelProvider = [keychain] {
            return app::storedURLFilterProtectionLevel(keychain->urlFilterProtectionLevelOption());
        };
        deps.bloomMetadataProvider = [] { return metadata(); };
        deps.iCloudDomainBlockageChecker = std::make_shared<NoRelayBlockage>();
        deps.userIntentProvider = [keychain] { return keychain->urlFilterEnabled(); };
        app::URLFilterStateAssembler assembler(std::move(deps));
        return h_->run(assembler.uiState());
    }

    // The user switches URL filtering on; returns once the program has answered its first fetch.
    void enableByUser() {
        h_->setProtection(true);
        h_->run(h_->service->start());
        h_->run(h_->service->setEnabledByUser(true));
        h_->capture.waitFor("URL-filter provider fetched prefilter essential-1");
        h_->capture.waitFor("URLFilter status changed: running");
    }

    testing::TempDir managerDir_;
    std::shared_ptr<testing::SignallingClock> managerClock_ = std::make_shared<testing::SignallingClock>();
    BloomServer server_;
    std::shared_ptr<platform::LinuxURLFilterManager> manager_;
    std::unique_ptr<ServiceHarness> h_;
};

TEST_F(URLFilteringEndToEnd, EnablingFetchesThePrefilterAndTheUIShowsItsRules) {
    enableByUser();

    EXPECT_EQ(testing::readFile(dataFile()), kPrefilterBits);
    const auto record = metadata();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->rulesCount, 120);
    EXPECT_EQ(record->tag, "essential-1");
    EXPECT_EQ(server_.requests("/bloom-essential.json"), 1);

    const auto ui = uiState();
    EXPECT_TRUE(ui.enabled);
    EXPECT_TRUE(ui.isInstalled);
    EXPECT_TRUE(ui.userIntentEnabled);
    EXPECT_EQ(ui.status, URLFilterUIStatus::running);
    EXPECT_EQ(ui.protectionLevel, URLFilterProtectionLevel::essential);
    EXPECT_EQ(ui.info.rulesCount, 120);
    EXPECT_EQ(ui.info.lastUpdate, record->timeUpdated);
}

TEST_F(URLFilteringEndToEnd, ALevelChangeFetchesTheNewLevelsParameters) {
    enableByUser();
    serve("family", "family-3", 777);
    const auto runningLines = h_->linesContaining("URLFilter status changed: running");

    h_->run(h_->service->setProtectionLevel(URLFilterProtectionLevel::family));
    // The program (before or after its restart) fetches the new level's parameters and bit array.
    h_->capture.waitFor("URL-filter provider fetched prefilter family-3");
    h_->capture.waitFor("URLFilter status changed: running", static_cast<size_t>(runningLines) + 1);

    EXPECT_GE(server_.requests("/bloom-family.json"), 1);
    const auto record = metadata();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->tag, "family-3");
    EXPECT_EQ(record->rulesCount, 777);

    const auto ui = uiState();
    EXPECT_EQ(ui.status, URLFilterUIStatus::running);
    EXPECT_EQ(ui.protectionLevel, URLFilterProtectionLevel::family);
    EXPECT_EQ(ui.info.rulesCount, 777);
}

}  // namespace
}  // namespace tessiva::urlfilter
