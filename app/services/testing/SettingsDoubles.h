/*
 * Builds the user settings service for tests without the system keychain or a running application.
 * UserSettingsHarness wires the parts together, and NoUpdateHandler takes the place of the code
 * that would react to changed settings. FixedHealth is separate and answers health questions from
 * a flag.
 */
#pragma once

#include <filesystem>
#include <memory>

#include "app/pipeline/health/HealthCheckAttentionProvider.h"
#include "app/storage/keychain/tests/MemoryItemStore.h"
#include "app/storage/settings/UserSettingsService.h"

namespace tessiva::app::services::testing {

// Drops theme and logging changes, so saving a setting in a test has no effect through this
// handler.
class NoUpdateHandler final : public AppSettingUpdateHandler {
public:
    void handleThemeUpdates(Theme, int64_t) override {}
    void handleDebugLoggingUpdates(bool, bool) override {}
};

class FixedHealth final : public HealthCheckAttentionProvider {
public:
    // Does not influence needsAttention(), which answers false either way.
    bool loginItemNeedsAttention = false;  // what loginItemStatus() reports
    runtime::Task<bool> needsAttention() override { co_return false; }
    bool loginItemStatus() override { return loginItemNeedsAttention; }
};

// The real user settings service over preference files in `folder` and an in-memory keychain.
struct UserSettingsHarness {
    // The two preference stores get separate subfolders, so shared values do not mix with the
    // user's own. Give each test its own folder, or it may read what an earlier one left there.
    explicit UserSettingsHarness(const std::filesystem::path& folder)
        : defaults(std::make_shared<platform::UserDefaults>("settings.test", folder / "prefs")),
          shared(std::make_shared<SharedSettingsStorageImpl>(
              std::make_shared<platform::UserDefaults>("group.test", folder / "group"))),
          user(std::make_shared<UserSettings>(defaults)),
          service(std::make_shared<UserSettingsServiceImpl>(keychain, user, std::make_shared<NoUpdateHandler>(), shared,
                                                            std::make_shared<SharedKeychainStorageImpl>(store),
                                                            nullptr, defaults)) {}

    // Members are built in the order declared here, whatever the constructor's list says. The
    // store must come before keychain, and both before service, which is built from them.
    std::shared_ptr<test_support::MemoryItemStore> store = std::make_shared<test_support::MemoryItemStore>();
    std::shared_ptr<Keychain> keychain = std::make_shared<Keychain>(store);
    std::shared_ptr<platform::UserDefaults> defaults;
    std::shared_ptr<SharedSettingsStorageImpl> shared;
    std::shared_ptr<UserSettings> user;
    std::shared_ptr<UserSettingsServiceImpl> service;
};

}  // namespace tessiva::app::services::testing
