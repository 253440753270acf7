/*
 * Drives the service through its public methods, as the page does, and checks the replies along
 * with what reached its collaborators. Status, states, preferences and the reload manager are
 * fakes, while the GNOME Web tests put a real publisher over fake settings and a temporary folder.
 * The publisher works on after a call is answered, so those tests wait for it before they read the
 * settings. callOnce takes the fixture's executor and returns the one reply of a call.
 */
#include <gtest/gtest.h>

#include <thread>

#include "app/services/safari/SafariExtensionsServiceImpl.h"
#include "app/services/testing/ProtectionFakes.h"
#include "app/services/testing/ReplyGuard.h"
#include "app/services/safari/testing/BlockerHostInFolder.h"
#include "app/storage/blockers/SafariBlockerType.h"
#include "platform/contentblocker/FileText.h"
#include "platform/contentblocker/gnomeweb/testing/FakeGnomeWebSettings.h"
#include "platform/contentblocker/gnomeweb/testing/HeldGnomeWebCompile.h"
#include "testsupport/TempDir.h"

namespace tessiva::app::services {
namespace {

using testing::callOnce;

// Gives back whatever firstDisabled holds at the time of the call, so a test can change it between
// two calls to the same service. An empty optional means that no blocker is disabled.
class FirstDisabled final : public SafariExtensionStatusManager {
public:
    std::optional<std::string> firstDisabled;
    runtime::Task<bool> checkIfExtensionEnabled(SafariBlockerType) override { co_return true; }
    runtime::Task<std::optional<std::string>> extensionsEnabledState() override { co_return firstDisabled; }
};

// Derives the rule counts from the type's enum value, so blockers get different numbers and a
// state put in the wrong reply field shows up. Privacy alone is disabled; the others are over
// their limit.
class StatesByType final : public SafariExtensionStateService {
public:
    runtime::Task<CurrentExtensionState> getState(SafariBlockerType type) override {
        CurrentExtensionState state{type, type == SafariBlockerType::privacy ? SafariExtension::Status::disabled
                                                                            : SafariExtension::Status::limitExceeded,
                                    {}};
        // For custom the page is expected to show 6 enabled and 15 in total, which is 5 + 1 and 5
        // + 10 for an enum value of 5. Reordering the enum changes these numbers.
        state.state.rulesInfo.safariRulesCount = static_cast<int64_t>(type) + 1;
        state.state.rulesInfo.sourceSafariCompatibleRulesCount = static_cast<int64_t>(type) + 10;
        state.state.rulesInfo.advancedRulesCount = 375;
        co_return state;
    }
    runtime::Task<void> onStartConversion(SafariBlockerType) override { co_return; }
    runtime::Task<void> onEndConversion(SafariConversionResult) override { co_return; }
    runtime::Task<void> onStartReload(SafariBlockerType) override { co_return; }
    runtime::Task<void> onEndReload(ReloadOutcome) override { co_return; }
};

// Notes the identifier before it may throw, so a failed attempt is in opened too. As this is a
// coroutine, the exception reaches the service at its co_await and not at the call.
class RecordingPreferences final : public ExtensionPreferences {
public:
    std::vector<std::string> opened;
    bool fail = false;
    runtime::Task<void> showPreferences(std::string identifier) override {
        opened.push_back(identifier);
        if (fail) throw std::runtime_error("no browser");
        co_return;
    }
};

// The order of the members matters: service_ is built from journal_, executor_, status_ and
// preferences_, which must be declared before it. service_ has neither a publisher nor a host;
// tests that need one build their own service.
class SafariExtensionsServiceTest : public ::testing::Test {
protected:
    testing::Journal journal_;
    testing::TestExecutor executor_;
    std::shared_ptr<FirstDisabled> status_ = std::make_shared<FirstDisabled>();
    std::shared_ptr<RecordingPreferences> preferences_ = std::make_shared<RecordingPreferences>();
    SafariExtensionsServiceImpl service_{SafariExtensionsServiceDependencies{
        status_, std::make_shared<StatesByType>(), std::make_shared<testing::RecordingBlockerManager>(journal_),
        preferences_, executor_.executor()}};

    // No value leaves the request's field unset, while an empty string sets it to empty; the two
    // are different requests that must end at the same blocker.
    ui::OptionalError open(std::optional<std::string> value) {
        ui::OptionalStringValue request;
        if (value) request.set_value(*value);
        return callOnce<ui::OptionalError>(executor_,
                                           [&](auto r) { service_.openSafariExtensionPreferences(request, r); });
    }

    // The service as the settings page reaches it, over a publisher to GNOME Web.
    std::unique_ptr<SafariExtensionsServiceImpl> serviceOver(std::shared_ptr<platform::GnomeWebPublisher> publisher) {
        // The host is left null here, so these services put no notices in their replies. The
        // caller keeps its own pointer to the publisher to wait on it.
        return std::make_unique<SafariExtensionsServiceImpl>(SafariExtensionsServiceDependencies{
            status_, std::make_shared<StatesByType>(), std::make_shared<testing::RecordingBlockerManager>(journal_),
            preferences_, executor_.executor(), std::move(publisher)});
    }
    // The reply tells the choice just made. GNOME Web's settings may still be unchanged when this
    // returns, so wait on the publisher before reading them.
    ui::GnomeWebState switchGnomeWeb(SafariExtensionsServiceImpl& service, bool on) {
        ui::BoolValue request;
        request.set_value(on);
        return callOnce<ui::GnomeWebState>(executor_, [&](auto r) { service.updateGnomeWebEnabled(request, r); });
    }
    ui::GnomeWebState gnomeWebState(SafariExtensionsServiceImpl& service) {
        return callOnce<ui::GnomeWebState>(executor_, [&](auto r) { service.getGnomeWebState({}, r); });
    }
};

// Checks that each state lands in the field of its own blocker, including the two fields named
// differently from their type, social and brakvel_for_safari.
TEST_F(SafariExtensionsServiceTest, AllSevenEntriesInTheirFields) {
    auto all = callOnce<ui::SafariExtensions>(executor_, [&](auto r) { service_.getSafariExtensions({}, r); });
    EXPECT_EQ(all.general().id(), "com.brakvel.safari.Brakvel.BlockerExtension");
    EXPECT_EQ(all.social().id(), "com.brakvel.safari.Brakvel.BlockerSocial");
    EXPECT_EQ(all.brakvel_for_safari().id(), "com.brakvel.safari.Brakvel.Extension");
    // Privacy is the one blocker that StatesByType reports as disabled.
    EXPECT_FALSE(all.privacy().is_considered_enabled());
    EXPECT_TRUE(all.security().is_considered_enabled());  // over its limit still counts as on
    EXPECT_EQ(all.custom().rules_enabled(), 6);
    EXPECT_EQ(all.custom().rules_total(), 15);
    // The advanced blocker counts the advanced rules of the run, not content-blocker rules.
    EXPECT_EQ(all.brakvel_for_safari().rules_enabled(), 375);
    EXPECT_EQ(all.brakvel_for_safari().rules_total(), 375);
}

// Five opens, then the whole record at once: no value and an empty one both go to the disabled
// privacy blocker, a known identifier goes to itself, an unknown one to general, and no value with
// nothing disabled to general again.
TEST_F(SafariExtensionsServiceTest, PreferencesOpenAtTheRightBlocker) {
    const std::string general = "com.brakvel.safari.Brakvel.BlockerExtension";
    const std::string other = "com.brakvel.safari.Brakvel.BlockerOther";
    status_->firstDisabled = "com.brakvel.safari.Brakvel.BlockerPrivacy";
    EXPECT_FALSE(open(std::nullopt).haserror());
    EXPECT_FALSE(open(std::string()).haserror());
    EXPECT_FALSE(open(other).haserror());
    // Privacy is still the first disabled blocker here, yet general opens: a request that names
    // something never falls back on the status.
    EXPECT_FALSE(open(std::string("com.example.unknown")).haserror());
    status_->firstDisabled.reset();
    EXPECT_FALSE(open(std::nullopt).haserror());
    EXPECT_EQ(preferences_->opened,
              (std::vector<std::string>{"com.brakvel.safari.Brakvel.BlockerPrivacy",
                                        "com.brakvel.safari.Brakvel.BlockerPrivacy", other, general, general}));
    // The exception's text must follow the fixed prefix in the message, as the page has no other
    // source for the reason.
    preferences_->fail = true;
    EXPECT_EQ(open(other).message(), "Failed to open safari preferences: no browser");
}

// A single journal entry with seven names shows one call with the whole list, not one call per
// blocker. Its order has security before the social blocker, unlike the table in states().
TEST_F(SafariExtensionsServiceTest, ReloadAsksForAllSeven) {
    callOnce<ui::EmptyValue>(executor_, [&](auto r) { service_.requestReloadContentBlockers({}, r); });
    EXPECT_EQ(journal_.entries(),
              (std::vector<std::string>{"reload general privacy security socialWidgetsAndAnnoyances other custom advanced"}));
}

// The page's switch for GNOME Web: on, GNOME Web's setting names the published file of
// the blockers; off, it names it no more; without GNOME Web nothing changes.
TEST_F(SafariExtensionsServiceTest, GnomeWebIsSwitchedOnAndOffThroughThePublisher) {
    // The same steps run with and without GNOME Web. Where a result differs, the expected value is
    // installed itself, so without the browser the list has to stay as the user left it.
    for (const bool installed : {true, false}) {
        SCOPED_TRACE(installed);
        tessiva::testing::TempDir dir;
        auto host = app::testing::blockerHostIn(dir.path());
        auto settings = std::make_shared<platform::testing::FakeGnomeWebSettings>(installed);
        // An entry of the user's own, which has to survive the switching on, the reload and the
        // switching off.
        settings->setContentFilters({"https://example.org/users-own.json"});
        auto publisher = std::make_shared<platform::GnomeWebPublisher>(
            host, settings, platform::GnomeWebPublisher::Options{{}, dir / "published", "[]"});
        auto owned = serviceOver(publisher);
        auto& service = *owned;
        const auto update = [&](bool on) { return switchGnomeWeb(service, on); };

        auto state = gnomeWebState(service);
        EXPECT_EQ(state.installed(), installed);
        EXPECT_FALSE(state.enabled());

        state = update(true);
        EXPECT_EQ(state.enabled(), installed);
        // The reply came before the publisher was done; without this wait the list could still be
        // the old one.
        publisher->waitUntilSwitched();
        // Asks for the file of the same "[]" text that the options were given, so the URL expected
        // in the list is that of the rules published here.
        const std::string published = "file://" + publisher->fileFor("[]").string();
        std::vector<std::string> expected{"https://example.org/users-own.json"};
        // Installed, the list is the user's entry followed by the published file; not installed,
        // the user's entry alone. The comparison covers the order too.
        if (installed) expected.push_back(published);
        EXPECT_EQ(settings->contentFilters(), expected);

        // Taken out by hand: the page says so, and a reload of the blockers puts it back.
        settings->setContentFilters({"https://example.org/users-own.json"});
        state = gnomeWebState(service);
        // The choice is still on, but with its entry gone from the list GNOME Web doesn't count as
        // enabled.
        EXPECT_FALSE(state.enabled());
        callOnce<ui::EmptyValue>(executor_, [&](auto r) { service.requestReloadContentBlockers({}, r); });
        // The reload is answered before the entry is back, as restore() is asked for at once and
        // served later.
        publisher->waitUntilPublished();
        EXPECT_EQ(settings->contentFilters(), expected);
        state = gnomeWebState(service);
        EXPECT_EQ(state.enabled(), installed);
        EXPECT_FALSE(state.adblock_off_by_hand());

        if (installed) {
            // GNOME Web's own ad blocking switched off by hand: it filters nothing, which the
            // page says; switched on from the page, GNOME Web's ad blocking is on again.
            ASSERT_EQ(settings->setAdblockEnabled(false), std::nullopt);
            // The entry is still in GNOME Web's list at this point, so only the reading of the ad
            // blocking setting can turn enabled to false.
            state = gnomeWebState(service);
            EXPECT_FALSE(state.enabled());
            EXPECT_TRUE(state.adblock_off_by_hand());
            state = update(true);
            EXPECT_TRUE(state.enabled());
            EXPECT_FALSE(state.adblock_off_by_hand());
            publisher->waitUntilSwitched();
            EXPECT_TRUE(settings->adblockEnabled());
        }

        state = update(false);
        EXPECT_FALSE(state.enabled());
        publisher->waitUntilPublished();
        // Off removes the publisher's entry and nothing else.
        EXPECT_EQ(settings->contentFilters(), (std::vector<std::string>{"https://example.org/users-own.json"}));
    }
}

// GNOME Web held still in the middle of a compile: the page's calls are answered at once,
// off takes effect through GNOME Web's own switch with its list left as it is, and the
// page says that on waits for GNOME Web.
TEST_F(SafariExtensionsServiceTest, GnomeWebHeldInACompileKeepsNoCallOfThePageWaiting) {
    tessiva::testing::TempDir dir;
    auto host = app::testing::blockerHostIn(dir.path());
    auto settings = std::make_shared<platform::testing::FakeGnomeWebSettings>(true);
    settings->setContentFilters({"https://example.org/users-own.json"});
    auto compile = std::make_shared<platform::testing::HeldGnomeWebCompile>();
    platform::GnomeWebPublisher::Options options{{}, dir / "published", "[]"};
    // Has to be set before the publisher is built from the options. The test keeps its own pointer
    // so that it can end the compile later.
    options.compiles = compile;
    auto publisher = std::make_shared<platform::GnomeWebPublisher>(host, settings, options);
    auto service = serviceOver(publisher);
    const auto update = [&](bool on) { return switchGnomeWeb(*service, on); };
    const auto state = [&] { return gnomeWebState(*service); };
    update(true);
    publisher->waitUntilSwitched();
    const auto listed = settings->contentFilters();
    // The user's own entry and the publisher's. This list is the reference for the checks below,
    // which expect it unchanged to the end.
    ASSERT_EQ(listed.size(), 2u);

    EXPECT_FALSE(update(false).enabled());
    publisher->waitUntilSwitched();
    // With the list not free to change, off is carried out by GNOME Web's own ad blocking setting,
    // and the entry stays listed.
    EXPECT_FALSE(settings->adblockEnabled());
    EXPECT_EQ(settings->contentFilters(), listed);
    EXPECT_FALSE(state().enabled());
    EXPECT_TRUE(update(true).enabled());
    while (state().behind().find("process 4242") == std::string::npos) std::this_thread::yield();
    // The reply already said enabled, but the setting is still off: the choice is kept and waits.
    // The loop above spins until behind() names the process waited for, so this is read while the
    // wait is on.
    EXPECT_FALSE(settings->adblockEnabled());
    EXPECT_EQ(settings->contentFilters(), listed);

    // Ending the compile lets the waiting choice through: ad blocking comes on again, the list
    // needs no change, and behind() has nothing left to tell.
    compile->finish();
    publisher->waitUntilSwitched();
    EXPECT_TRUE(settings->adblockEnabled());
    EXPECT_EQ(settings->contentFilters(), listed);
    EXPECT_TRUE(state().behind().empty());
}

// GNOME Web switched on before the program started, its switch not used since: its entry
// taken out by hand, while the program ran or before it started, comes back with a reload.
TEST_F(SafariExtensionsServiceTest, AReloadPutsBackGnomeWebsEntryTakenOutByHandWhateverTheStart) {
    // The two rounds make the same edit, once before the second publisher is built and once after,
    // so the entry must come back both when the publisher finds it missing and when it goes
    // missing later.
    for (const bool beforeStart : {false, true}) {
        SCOPED_TRACE(beforeStart);
        tessiva::testing::TempDir dir;
        auto host = app::testing::blockerHostIn(dir.path());
        auto settings = std::make_shared<platform::testing::FakeGnomeWebSettings>(true);
        const std::string users = "https://example.org/users-own.json";
        settings->setContentFilters({users});
        const platform::GnomeWebPublisher::Options options{{}, dir / "published", "[]"};
        {
            // Lives in a block of its own, so it is gone before the next publisher is built, as
            // after a restart. The next one can know of the choice only through what it shares
            // with this one: the host, the settings and the folder.
            platform::GnomeWebPublisher earlier(host, settings, options);
            earlier.switchOn(true);
            earlier.waitUntilSwitched();
        }
        const auto switchedOn = settings->contentFilters();
        ASSERT_EQ(switchedOn.size(), 2u);
        if (beforeStart) settings->setContentFilters({users});
        auto publisher = std::make_shared<platform::GnomeWebPublisher>(host, settings, options);
        if (!beforeStart) settings->setContentFilters({users});
        auto service = serviceOver(publisher);
        callOnce<ui::EmptyValue>(executor_, [&](auto r) { service->requestReloadContentBlockers({}, r); });
        publisher->waitUntilPublished();
        // The whole list is compared, so the entry has to come back with the same URL and in the
        // same place, after the user's own.
        EXPECT_EQ(settings->contentFilters(), switchedOn);
    }
}

// A blocker's compile that left out an entry WebKit cannot compile in time tells the
// page, under that blocker, which entry, also after a restart; the others tell nothing.
TEST_F(SafariExtensionsServiceTest, ABlockerTellsTheEntryItsCompileLeftOutForWebKit) {
    tessiva::testing::TempDir dir;
    auto host = app::testing::blockerHostIn(dir.path());
    // Used below as an entry of the list, as the text to hash and in the expected notice, so all
    // three must come from this one string.
    const std::string choking = R"({"trigger":{"url-filter":"choking"},"action":{"type":"block"}})";
    const std::string ads = R"({"trigger":{"url-filter":"ads"},"action":{"type":"block"}})";
    const auto identifier = std::string(bundleIdentifier(SafariBlockerType::general));
    // The file is named by the type's raw value, which is where blockerHostIn tells the host to
    // look for that blocker's rules.
    dir.write(std::string(rawValue(SafariBlockerType::general)), "[" + ads + "]");
    // This first reload, with the harmless rule alone, comes before the version is read: the test
    // takes the version from the host's own store file and doesn't make one up.
    ASSERT_EQ(host->reloadContentBlocker(identifier), std::nullopt);
    // As a search before it found that entry, for this WebKit.
    const std::string version = dir.read("store.webkit-version");
    // Takes the last occurrence, so that substr keeps the text from the final "webkit " to the end
    // of the file.
    const auto last = version.rfind("webkit ");
    ASSERT_NE(last, std::string::npos) << version;
    // Written between the two reloads, so the second one finds the entry already known. The hash
    // is taken over the rule's exact text; one changed space would make it another rule.
    dir.write("store.choking", version.substr(last) + platform::sha256HexOfText(choking) + "\n");
    dir.write(std::string(rawValue(SafariBlockerType::general)), "[" + ads + "," + choking + "]");
    // Leaving an entry out is no failure: the reload still reports no error, and the page learns
    // of it through the notice alone.
    ASSERT_EQ(host->reloadContentBlocker(identifier), std::nullopt);

    // The service is local to the lambda, which works because callOnce has the reply before the
    // service is destroyed. StatesByType supplies the states, so the notice can come from the host
    // alone.
    const auto extensionsOver = [&](std::shared_ptr<platform::ContentBlockerHost> over) {
        SafariExtensionsServiceImpl service{SafariExtensionsServiceDependencies{
            status_, std::make_shared<StatesByType>(), std::make_shared<testing::RecordingBlockerManager>(journal_),
            preferences_, executor_.executor(), nullptr, std::move(over)}};
        return callOnce<ui::SafariExtensions>(executor_, [&](auto r) { service.getSafariExtensions({}, r); });
    };
    const std::string told = "Left out, as WebKit cannot compile it in time: " + choking + ".";
    auto all = extensionsOver(host);
    EXPECT_EQ(all.general().notice(), told);
    EXPECT_EQ(all.privacy().notice(), "");

    // A restart: before any compile, the row says what the last one told.
    host.reset();
    // Built over the same folder with no reload in between, so the notice can come only from what
    // the earlier host left on disk. The old host was released first, so the two never share the
    // folder.
    all = extensionsOver(app::testing::blockerHostIn(dir.path()));
    EXPECT_EQ(all.general().notice(), told);
    EXPECT_EQ(all.privacy().notice(), "");
}

// Even a request to switch on must be answered normally when the publisher is null: the service
// only logs it and replies with the default state.
TEST_F(SafariExtensionsServiceTest, WithoutAPublisherGnomeWebIsNotInstalled) {
    ui::BoolValue on;
    on.set_value(true);
    const auto state = callOnce<ui::GnomeWebState>(executor_, [&](auto r) { service_.updateGnomeWebEnabled(on, r); });
    EXPECT_FALSE(state.installed());
    EXPECT_FALSE(state.enabled());
}

}  // namespace
}  // namespace tessiva::app::services
