// What the URL-filter service relies on of the manager, on the scriptable double and on
// the Linux stand-in alike.
#include <gtest/gtest.h>

#include <functional>

#include "platform/urlfiltermanager/ScriptedURLFilterManager.h"
#include "platform/urlfiltermanager/tests/StandInHarness.h"

using namespace tessiva::platform;
using namespace tessiva::platform::test_support;

namespace {

// The factory gets the fixture's StandIn because the Linux manager needs its folder, clock and
// provider program; the scripted one ignores it.
struct Subject {
    const char* name;
    std::function<std::shared_ptr<URLFilterManager>(StandIn&)> make;
};

const Subject kSubjects[] = {
    {"Scripted", [](StandIn&) -> std::shared_ptr<URLFilterManager> { return std::make_shared<ScriptedURLFilterManager>(); }},
    {"LinuxStandIn",
     [](StandIn& standIn) -> std::shared_ptr<URLFilterManager> {
         // The manager ends up with two owners, the StandIn and the fixture.
         standIn.open();
         return standIn.manager;
     }},
};

class URLFilterManagerContract : public ::testing::TestWithParam<Subject> {
protected:
    void SetUp() override { manager = GetParam().make(standIn); }
    // Both owners must let go for the manager to be destroyed here, while the StandIn's temporary
    // folder, clock and log capture still exist.
    void TearDown() override {
        manager.reset();
        standIn.manager.reset();
    }

    // The tests pass false, so a save stores a configuration without asking for a provider to be
    // started.
    void stage(bool enabled) {
        manager->setConfiguration("https://pir.test", std::nullopt, kSecretToken, kTestProvider);
        manager->setEnabled(enabled);
        manager->setPrefilterFetchInterval(2700);
    }

    // Returns the code of the expected error. A call that succeeds is recorded as a test failure,
    // and an error without a known code comes back as unknown; exceptions of other types pass
    // through to the test.
    URLFilterManagerErrorCode failureOf(tessiva::runtime::Task<void> task) {
        try {
            standIn.run(std::move(task));
        } catch (const URLFilterManagerError& error) {
            return error.code().value_or(URLFilterManagerErrorCode::unknown);
        }
        ADD_FAILURE() << "the call succeeded";
        return URLFilterManagerErrorCode::unknown;
    }

    StandIn standIn;
    std::shared_ptr<URLFilterManager> manager;
};

}  // namespace

TEST_P(URLFilterManagerContract, SettersChangeOnlyTheLocalCopyUntilSaved) {
    standIn.run(manager->loadFromPreferences());
    EXPECT_FALSE(manager->configuration().pirServerURL) << "nothing is installed";
    EXPECT_EQ(standIn.run(manager->status()), URLFilterManagerStatus::invalid);

    stage(false);
    standIn.run(manager->saveToPreferences());
    manager->setEnabled(true);
    manager->setLocalizedDescription("changed");
    standIn.run(manager->loadFromPreferences());
    EXPECT_FALSE(manager->configuration().enabled) << "a load gives back the stored configuration";
    // stage() never sets a description, so the stored one is empty and "changed" existed only in
    // the local copy.
    EXPECT_EQ(manager->configuration().localizedDescription, "");
    EXPECT_EQ(manager->configuration().pirAuthenticationToken, kSecretToken);
    EXPECT_EQ(manager->configuration().prefilterFetchIntervalSeconds, 2700);

    // The load above made the local copy equal to the stored one again, which is what makes this
    // save an unchanged one.
    EXPECT_EQ(failureOf(manager->saveToPreferences()), URLFilterManagerErrorCode::configurationUnchanged);

    standIn.run(manager->removeFromPreferences());
    // The removal clears the local copy at once; the load that follows shows that the stored
    // configuration is gone as well.
    EXPECT_FALSE(manager->configuration().pirServerURL);
    standIn.run(manager->loadFromPreferences());
    EXPECT_FALSE(manager->configuration().pirServerURL) << "the removal is stored";
}

TEST_P(URLFilterManagerContract, RefusesAServerWithoutHostOrAnEmptyProvider) {
    const struct {
        const char* server;
        const char* provider;
        bool accepted;
    } cases[] = {
        {"https://pir.test", kTestProvider, true},
        {"https://pir.test:8443/pir", kTestProvider, true},
        {"pir.test", kTestProvider, false},
        {"/pir", kTestProvider, false},
        {"https://", kTestProvider, false},
        {"", kTestProvider, false},
        {"https://pir.test", "", false},
    };
    for (const auto& c : cases) {
        // Nothing is saved in this loop, so the load empties the local copy. Without it, the URL
        // staged by the second case would remain in the third, and the check that a refusal
        // changes nothing would fail.
        standIn.run(manager->loadFromPreferences());
        bool accepted = true;
        try {
            manager->setConfiguration(c.server, std::nullopt, "token", c.provider);
        } catch (const URLFilterManagerError& error) {
            accepted = false;
            EXPECT_EQ(error.code(), URLFilterManagerErrorCode::configurationInvalid);
        }
        EXPECT_EQ(accepted, c.accepted) << c.server << " / " << c.provider;
        if (!accepted) EXPECT_FALSE(manager->configuration().pirServerURL) << "a refused staging changes nothing";
    }
}

TEST_P(URLFilterManagerContract, PIRCallsSucceedOnceAConfigurationIsSaved) {
    stage(false);
    standIn.run(manager->saveToPreferences());
    EXPECT_NO_THROW(standIn.run(manager->refreshPIRParameters())) << "also for a disabled configuration";
    EXPECT_NO_THROW(standIn.run(manager->resetPIRCache()));
}

// The subject's name becomes the end of the test name, as in ".../Scripted", so it may hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Managers, URLFilterManagerContract, ::testing::ValuesIn(kSubjects),
                         [](const auto& info) { return std::string(info.param.name); });
