/*
 * Runs the service against real settings storage in a temporary directory and a scripted URL
 * filter. Each request goes through callOnce, which drives the test executor and hands back the
 * reply, so tests read as plain calls. The scripted filter records the steps that reach it and can
 * be told to fail, and the UI state comes from a field that tests change between calls.
 */
#include <gtest/gtest.h>

#include "app/services/advanced/AdvancedBlockingServiceImpl.h"
#include "app/services/testing/ReplyGuard.h"
#include "app/services/testing/SettingsDoubles.h"
#include "testsupport/TempDir.h"

namespace tessiva::app::services {
namespace {

using testing::callOnce;

// Records the steps the service can trigger; the remaining overrides do nothing, since no test
// here depends on them.
class ScriptedURLFilter final : public URLFilterService {
public:
    // While set, each recorded step fails with it; null lets them succeed again.
    std::exception_ptr failure;
    std::vector<std::string> calls;
    bool isInstalled() const override { return false; }
    runtime::Task<void> refreshInstalledState() override { co_return; }
    runtime::Task<void> start() override { co_return; }
    runtime::Task<void> removeConfiguration() override { return step("remove"); }
    runtime::Task<void> setEnabledByUser(bool on) override { return step(on ? "enable" : "disable"); }
    runtime::Task<void> syncWithProtectionSwitch() override { co_return; }
    runtime::Task<void> restoreIntentIfNeeded() override { return step("restore"); }
    runtime::Task<void> setProtectionLevel(URLFilterProtectionLevel level) override {
        return step("level " + std::to_string(static_cast<int>(level)));
    }
    runtime::Task<URLFilterState> getState() override { co_return URLFilterState{}; }
    runtime::Task<void> resetCache() override { return step("reset cache"); }

private:
    // The name is stored before the failure is raised, so a refused step still shows up in
    // `calls`. As this is a coroutine, the exception reaches the service when it awaits the task.
    runtime::Task<void> step(std::string name) {
        calls.push_back(name);
        if (failure) std::rethrow_exception(failure);
        co_return;
    }
};

class AdvancedBlockingServiceTest : public ::testing::Test {
protected:
    AdvancedBlockingServiceTest() {
        testing::UserSettingsHarness settings(dir_.path());
        shared_ = settings.shared;
        auto userService = settings.service;
        // The state lambda forwards to a member coroutine and is not one itself, so the
        // coroutine's frame refers to the fixture and not to the lambda's captures.
        service_ = std::make_unique<AdvancedBlockingServiceImpl>(AdvancedBlockingServiceDependencies{
            userService, urlFilter_, [this]() -> runtime::Task<URLFilterUIState> { return uiState(); },
            executor_.executor()});
    }

    runtime::Task<URLFilterUIState> uiState() { co_return state_; }
    // Takes a member pointer so that one helper serves all the getters of this shape; setBool does
    // the same for the setters.
    bool getBool(void (AdvancedBlockingServiceImpl::*m)(const ui::EmptyValue&, ReplyCallback<ui::BoolValue>)) {
        return callOnce<ui::BoolValue>(executor_, [&](auto r) { ((*service_).*m)({}, r); }).value();
    }
    void setBool(void (AdvancedBlockingServiceImpl::*m)(const ui::BoolValue&, ReplyCallback<ui::EmptyValue>), bool v) {
        ui::BoolValue value;
        value.set_value(v);
        callOnce<ui::EmptyValue>(executor_, [&](auto r) { ((*service_).*m)(value, r); });
    }

    tessiva::testing::TempDir dir_;
    testing::TestExecutor executor_;
    std::shared_ptr<SharedSettingsStorageImpl> shared_;
    std::shared_ptr<ScriptedURLFilter> urlFilter_ = std::make_shared<ScriptedURLFilter>();
    URLFilterUIState state_;
    // Declared last and so destroyed first, while the executor, the filter and the directory it
    // works with still exist.
    std::unique_ptr<AdvancedBlockingServiceImpl> service_;
};

TEST_F(AdvancedBlockingServiceTest, SwitchesReadTheirDefaultsAndMailStaysOff) {
    using S = AdvancedBlockingServiceImpl;
    EXPECT_TRUE(getBool(&S::getAdvancedRules));
    setBool(&S::updateAdvancedRules, false);
    EXPECT_FALSE(getBool(&S::getAdvancedRules));
    // Looks past the service into the storage, to show that the switch was really written there.
    EXPECT_FALSE(shared_->advancedRules());

    setBool(&S::updateMailProtection, true);
    EXPECT_FALSE(getBool(&S::getMailProtection));

    EXPECT_TRUE(getBool(&S::getURLFilterSeen));
    setBool(&S::updateURLFilterSeen, false);
    EXPECT_FALSE(getBool(&S::getURLFilterSeen));
}

TEST_F(AdvancedBlockingServiceTest, URLFilterFailuresAnswerWithAnEmptyMessage) {
    urlFilter_->failure = std::make_exception_ptr(std::runtime_error("manager refused"));
    auto removed = callOnce<ui::OptionalError>(executor_, [&](auto r) { service_->removeURLFilter({}, r); });
    EXPECT_TRUE(removed.haserror());
    // An empty message that is present differs from one left out: the reply must carry the field,
    // but not the "manager refused" text.
    EXPECT_TRUE(removed.has_message());
    EXPECT_EQ(removed.message(), "");

    urlFilter_->failure = nullptr;
    ui::URLFilterProtectionLevelUpdate update;
    // A number outside the enum must still be accepted. It becomes essential, which the filter
    // records as "level 0".
    update.set_protection_level(static_cast<ui::URLFilterProtectionLevel>(42));
    EXPECT_FALSE(callOnce<ui::OptionalError>(executor_, [&](auto r) {
                     service_->requestUpdateURLFilterProtectionLevel(update, r);
                 }).haserror());
    EXPECT_EQ(urlFilter_->calls.back(), "level 0");
}

TEST_F(AdvancedBlockingServiceTest, StateAlwaysCarriesInfoWithOnlyKnownFields) {
    state_.status = URLFilterUIStatus::running;
    auto bare = callOnce<ui::URLFilterState>(executor_, [&](auto r) { service_->getURLFilterState({}, r); });
    ASSERT_TRUE(bare.has_info());
    EXPECT_FALSE(bare.info().has_rules_count());
    EXPECT_FALSE(bare.info().has_last_update());
    EXPECT_EQ(bare.status(), ui::URLFilterStatus_running);

    // Zero is a known count and must be sent, unlike the missing one above.
    state_.info.rulesCount = 0;
    state_.info.lastUpdate = URLFilterDate(std::chrono::duration<double>(1714557600.9));
    auto full = callOnce<ui::URLFilterState>(executor_, [&](auto r) { service_->getURLFilterState({}, r); });
    EXPECT_TRUE(full.info().has_rules_count());
    EXPECT_EQ(full.info().last_update(), 1714557600);
}

}  // namespace
}  // namespace tessiva::app::services
