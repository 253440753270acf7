/*
 * Drives the theme, onboarding and system services through their reply callbacks and checks the
 * value returned or the side effects left behind. The fakes write to one Journal held by the
 * fixture, so a single list shows the order of calls across windows, protection, status bar and
 * event bus. callOnce runs a request with the fixture's executor and hands back its reply, which
 * the test then compares. Settings are kept in a temporary directory.
 */
#include <gtest/gtest.h>

#include "app/services/testing/ProtectionFakes.h"
#include "app/services/testing/RecordingWindows.h"
#include "app/services/testing/ReplyGuard.h"
#include "app/services/theme/ThemeServices.h"
#include "testsupport/TempDir.h"

namespace tessiva::app::services {
namespace {

using testing::callOnce;
using testing::Journal;

// Journals the conditional start alone. setProtectionEnabled leaves no entry, so a call to it
// would not show up in an expected list.
class RecordingProtection final : public ProtectionService {
public:
    explicit RecordingProtection(Journal& journal) : journal_(journal) {}
    bool isProtectionEnabled() const override { return false; }
    runtime::Task<void> startProtectionIfEnabled() override {
        journal_.add("start protection if enabled");
        co_return;
    }
    runtime::Task<void> setProtectionEnabled(bool) override { co_return; }

private:
    // Held by reference: the journal must outlive this fake.
    Journal& journal_;
};

class ThemeServicesTest : public ::testing::Test {
protected:
    tessiva::testing::TempDir dir_;
    std::shared_ptr<UserSettings> settings_ =
        std::make_shared<UserSettings>(std::make_shared<platform::UserDefaults>("theme.test", dir_.path()));
    testing::TestExecutor executor_;
    Journal journal_;
};

TEST_F(ThemeServicesTest, ThemeOptionIsNormalisedAndSystemFollowsTheAppearance) {
    struct Case {
        int64_t stored;
        bool systemDark;
        ui::EffectiveTheme expected;
    };
    // Stored 0 follows the appearance, 1 stays light on a dark system and 2 stays dark on a light
    // one. The out-of-range 7 is tried with both appearances and must match 0.
    const std::vector<Case> cases = {
        {0, true, ui::EffectiveTheme_dark}, {0, false, ui::EffectiveTheme_light}, {1, true, ui::EffectiveTheme_light},
        {2, false, ui::EffectiveTheme_dark}, {7, true, ui::EffectiveTheme_dark}, {7, false, ui::EffectiveTheme_light},
        {-1, false, ui::EffectiveTheme_light},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        settings_->setThemeOption(c.stored);
        ThemeServiceImpl service(settings_, [&] { return c.systemDark; });
        auto value = callOnce<ui::EffectiveThemeValue>(executor_, [&](auto r) { service.getEffectiveTheme({}, r); });
        EXPECT_EQ(value.value(), c.expected);
    }
}

TEST_F(ThemeServicesTest, OnboardingCompletesInOrder) {
    settings_->setFirstRun(true);
    OnboardingServiceImpl service(OnboardingServiceDependencies{
        std::make_shared<testing::RecordingWindows>(journal_), settings_,
        std::make_shared<RecordingProtection>(journal_), std::make_shared<testing::RecordingStatusBar>(journal_),
        [] { return std::string("zh-TW"); }, executor_.executor()});
    callOnce<ui::EmptyValue>(executor_, [&](auto r) { service.onboardingDidComplete({}, r); });
    // Comparing the whole list fixes both the order and the absence of extra calls: the onboarding
    // window goes before protection starts, and settings open last.
    EXPECT_EQ(journal_.entries(), (std::vector<std::string>{"destroy onboarding", "start protection if enabled",
                                                            "icon", "show settings"}));
    EXPECT_FALSE(settings_->firstRun());
    EXPECT_EQ(callOnce<ui::StringValue>(executor_, [&](auto r) { service.getSystemLanguage({}, r); }).value(),
              "zh-TW");
}

TEST_F(ThemeServicesTest, SettingsAndTrayPagesAreRequestedThroughEvents) {
    auto bus = std::make_shared<testing::RecordingEventBus>(journal_);
    // With a null windows dependency the tray request is still answered, but it leaves no event on
    // the bus either.
    SystemServiceImpl withoutTray(SystemServiceDependencies{nullptr, bus, executor_.executor()});
    ui::StringValue page;
    page.set_value("tray_updates");
    callOnce<ui::EmptyValue>(executor_, [&](auto r) { withoutTray.requestOpenSettingsPage(page, r); });
    EXPECT_TRUE(journal_.entries().empty());

    SystemServiceImpl service(
        SystemServiceDependencies{std::make_shared<testing::RecordingWindows>(journal_), bus, executor_.executor()});
    callOnce<ui::EmptyValue>(executor_, [&](auto r) { service.requestOpenSettingsPage(page, r); });
    page.set_value("");
    callOnce<ui::EmptyValue>(executor_, [&](auto r) { service.requestOpenSettingsPage(page, r); });
    callOnce<ui::EmptyValue>(executor_, [&](auto r) { service.openLoginItemsSettings({}, r); });
    // The tray is shown before its event is sent, and the event carries the page name without its
    // prefix: "tray_updates" arrives as "updates".
    EXPECT_EQ(journal_.entries(), (std::vector<std::string>{"show tray", "event TrayPageRequested updates",
                                                            "event SettingsPageRequested "}));
}

}  // namespace
}  // namespace tessiva::app::services
