// The Linux stand-in with a real provider program: its files, the conversation, the
// run status and the disconnect errors.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>

#include "platform/urlfiltermanager/linux/ConfigurationFile.h"
#include "platform/urlfiltermanager/tests/StandInHarness.h"

using namespace tessiva::platform;
using namespace tessiva::platform::test_support;
using Status = URLFilterManagerStatus;
using std::chrono::seconds;

namespace {

// Flattens the manager's optional error to its code, so that a test can compare with std::nullopt
// or with an enumerator. An error whose own code() is empty reads the same here as no error.
std::optional<URLFilterManagerErrorCode> lastError(StandIn& s) {
    auto error = s.run(s.manager->lastDisconnectError());
    if (!error) return std::nullopt;
    return error->code();
}

// A missing file gives an empty string, because iterators over an unopened stream are at the end
// at once.
std::string contentOf(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(LinuxURLFilterManager, AnEnabledSaveStartsTheProviderInPrivateFilesWithoutLoggingTheToken) {
    StandIn s;
    s.open();
    s.save(true);
    // The harness subscribes before the save, and waitForStatus returns each status it passed, so
    // the comparison also rules out extra ones in between.
    EXPECT_EQ(s.waitForStatus(Status::running), (std::vector<Status>{Status::starting, Status::running}));
    // Running can be reported before the first fetch is answered. The provider journals a line
    // before answering it, so after this wait call 2 is surely in the journal.
    s.capture.waitFor("URL-filter provider fetched prefilter tag-1");
    EXPECT_EQ(lastError(s), std::nullopt);

    // The mode is masked with 07777, so a set-id or sticky bit would fail these comparisons too,
    // not only wider permissions.
    EXPECT_EQ(StandIn::modeOf(s.folder()), 0700u);
    EXPECT_EQ(StandIn::modeOf(s.folder() / "configuration.json"), 0600u);
    EXPECT_EQ(StandIn::modeOf(s.folder() / "state.json"), 0600u);
    EXPECT_NE(contentOf(s.folder() / "configuration.json").find(kSecretToken), std::string::npos);
    EXPECT_EQ(contentOf(s.folder() / "state.json"), "{\"status\":\"running\",\"lastDisconnectError\":null}\n");

    try {
        // Nothing was staged since the last save, so the local copy still equals the stored
        // configuration.
        s.run(s.manager->saveToPreferences());
        FAIL() << "an identical save is refused";
    } catch (const URLFilterManagerError& error) {
        EXPECT_EQ(error.code(), URLFilterManagerErrorCode::configurationUnchanged);
        EXPECT_EQ(std::string(error.what()).find(kSecretToken), std::string::npos);
    }

    // The journal is read right after this, which relies on the reset not returning before the
    // provider has received its stop.
    s.manager.reset();  // the application ends: the provider is asked to stop, reason 0
    const auto lines = s.journalLines();
    // The first line holds the provider's pid, which differs on each run and is left uncompared;
    // the three calls follow.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1], R"({"id":1,"call":"start"})");
    EXPECT_EQ(lines[2], R"({"id":2,"call":"fetchPrefilter"})");
    EXPECT_EQ(lines[3], R"({"id":3,"call":"stop","reason":0})");
    for (const auto& text : s.capture.texts()) EXPECT_EQ(text.find(kSecretToken), std::string::npos) << text;
}

// A requested stop names its reason and leaves no disconnect error.
TEST(LinuxURLFilterManager, DisablingOrRemovingStopsTheProviderWithItsReason) {
    const struct {
        bool remove;
        const char* stopLine;
        Status after;
    } cases[] = {
        {false, R"({"id":3,"call":"stop","reason":9})", Status::stopped},
        {true, R"({"id":3,"call":"stop","reason":10})", Status::invalid},
    };
    // Each case gets its own provider run, whose call ids count from 1: start takes 1 and the
    // fetch 2, so the stop is 3. The wait for tag-1 fixes that order.
    for (const auto& c : cases) {
        StandIn s;
        s.open();
        s.save(true);
        s.waitForStatus(Status::running);
        s.capture.waitFor("URL-filter provider fetched prefilter tag-1");
        if (c.remove) {
            s.run(s.manager->removeFromPreferences());
        } else {
            s.manager->setEnabled(false);
            s.run(s.manager->saveToPreferences());
        }
        // The earlier wait consumed the statuses up to running, so what is read here begins with
        // stopping.
        EXPECT_EQ(s.waitForStatus(c.after), (std::vector<Status>{Status::stopping, c.after}));
        EXPECT_EQ(s.journalLines().back(), c.stopLine);
        EXPECT_EQ(lastError(s), std::nullopt);
        EXPECT_EQ(s.run(s.manager->status()), c.after);
    }
}

TEST(LinuxURLFilterManager, DeletingTheFileOutsideIsARemovalOnTheConfigurationStream) {
    StandIn s;
    s.open();
    auto changes = s.manager->configurationUpdates();
    s.save(true);
    s.waitForStatus(Status::running);
    // No manager call is involved: the manager has to notice the deletion itself, and it stops the
    // provider with the same reason 10 as removeFromPreferences().
    std::filesystem::remove(s.folder() / "configuration.json");
    // Only the arrival of an element is checked, not what it holds.
    EXPECT_TRUE(s.run(changes.next()).has_value());
    EXPECT_EQ(s.waitForStatus(Status::invalid), (std::vector<Status>{Status::stopping, Status::invalid}));
    EXPECT_EQ(s.journalLines().back(), R"({"id":3,"call":"stop","reason":10})");
    s.run(s.manager->loadFromPreferences());
    EXPECT_FALSE(s.manager->configuration().pirServerURL);
}

// A provider that dies while running leaves internalError, also for the next start of
// the application.
TEST(LinuxURLFilterManager, AKilledProviderStopsWithInternalErrorKeptInTheStateFile) {
    StandIn s;
    s.open();
    s.save(true);
    s.waitForStatus(Status::running);
    // The pid can be read by now: the provider journals it before it reads its first call, and
    // running is reported only after it answered the start.
    ASSERT_EQ(::kill(s.providerPid(), SIGKILL), 0);
    s.waitForStatus(Status::stopped);
    EXPECT_EQ(lastError(s), URLFilterManagerErrorCode::internalError);
    // The file keeps the error as a number; 9 is what the reopened manager below turns back into
    // internalError.
    EXPECT_EQ(contentOf(s.folder() / "state.json"), "{\"status\":\"stopped\",\"lastDisconnectError\":9}\n");

    // The reset comes first because open() makes the new manager before it replaces the old one,
    // and two would then share the folder for a moment.
    s.manager.reset();
    s.open();
    EXPECT_EQ(lastError(s), URLFilterManagerErrorCode::internalError) << "a restarted application still knows it";
}

TEST(LinuxURLFilterManager, AProviderThatCannotRunReportsWhy) {
    // An empty program means the test provider. The first case names a path that does not exist,
    // "exit" ends before answering the start, and "silent" lives on without an answer, so only the
    // start time limit can end it.
    const struct {
        const char* behaviour;
        std::optional<std::filesystem::path> program;
        bool waitsForAnswer;
        URLFilterManagerErrorCode error;
    } cases[] = {
        {"normal", "/nonexistent/tessiva-urlfilter", false, URLFilterManagerErrorCode::extensionNotFound},
        {"exit", std::nullopt, false, URLFilterManagerErrorCode::extensionFailedToLoad},
        {"silent", std::nullopt, true, URLFilterManagerErrorCode::extensionFailedToLoad},
    };
    for (const auto& c : cases) {
        StandIn s;
        s.open(c.behaviour, c.program);
        s.save(true);
        if (c.waitsForAnswer) {
            // Waiting for starting keeps the clock from moving before the start has begun.
            ASSERT_EQ(s.nextStatus(), Status::starting);
            s.clock->advance(seconds(9));
            EXPECT_EQ(s.run(s.manager->status()), Status::starting);
            // 9 s + 1 s reaches kStartTimeLimit of 10 s; one second earlier the status was still
            // starting.
            s.clock->advance(seconds(1));
        }
        s.waitForStatus(Status::stopped);
        EXPECT_EQ(lastError(s), c.error) << c.behaviour;
    }
}

TEST(LinuxURLFilterManager, AProviderIgnoringStopIsKilledTenSecondsLater) {
    StandIn s;
    s.open("stubborn");
    s.save(true);
    s.waitForStatus(Status::running);
    s.manager->setEnabled(false);
    s.run(s.manager->saveToPreferences());
    // The stop must have begun before the clock moves, since the 10 s of kStopTimeLimit count from
    // there. This provider answers the stop but stays alive, so an answer alone does not count as
    // its end.
    ASSERT_EQ(s.nextStatus(), Status::stopping);
    s.clock->advance(seconds(10));
    EXPECT_EQ(s.nextStatus(), Status::stopped);
    EXPECT_EQ(lastError(s), std::nullopt) << "a requested stop is no disconnect";
    s.capture.waitFor("did not end within 10 s of stop; killed");
}

// Fetches carry the tag held; the cache reset forgets it; the interval fetches again.
TEST(LinuxURLFilterManager, PrefilterFetchesCarryTheHeldTag) {
    StandIn s;
    s.open();
    s.save(true);
    s.waitForStatus(Status::running);
    s.capture.waitFor("URL-filter provider fetched prefilter tag-1");
    s.run(s.manager->refreshPIRParameters());
    s.capture.waitFor("URL-filter provider fetched prefilter tag-2");
    // Without this reset the next fetch would carry tag-2; with it, call 4 goes out without a tag.
    s.run(s.manager->resetPIRCache());
    s.run(s.manager->refreshPIRParameters());
    s.capture.waitFor("URL-filter provider fetched prefilter tag-3");
    // Both timers must be on the manual clock before it moves. One armed after the advance would
    // count from the later time, and tag-4 would not come.
    s.clock->waitForScheduled(2);  // the start's time limit and the fetch interval
    // 2699 s + 1 s is the 2700 s interval that save() stages. The first step also passes the 10 s
    // start limit, which must not disturb a provider that is already running.
    s.clock->advance(seconds(2699));
    s.clock->advance(seconds(1));
    s.capture.waitFor("URL-filter provider fetched prefilter tag-4");
    s.manager.reset();
    const auto lines = s.journalLines();
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[3], R"({"id":3,"call":"fetchPrefilter","existingPrefilterTag":"tag-1"})");
    EXPECT_EQ(lines[4], R"({"id":4,"call":"fetchPrefilter"})");
    EXPECT_EQ(lines[5], R"({"id":5,"call":"fetchPrefilter","existingPrefilterTag":"tag-3"})");
}

// A damaged file is reported, never quoted, and left in place.
TEST(LinuxURLFilterManager, ADamagedConfigurationFailsToLoadAndIsKept) {
    StandIn s;
    s.open();
    // The object is never closed, so parsing fails after the token was read; an error text that
    // quoted its input would show the token.
    const std::string damaged = std::string("{\"pirAuthenticationToken\":\"") + kSecretToken + "\",";
    {
        // The inner scope closes the stream, so the text is on disk before the load reads it.
        std::ofstream out(s.folder() / "configuration.json");
        out << damaged;
    }
    try {
        s.run(s.manager->loadFromPreferences());
        FAIL() << "a damaged configuration cannot be loaded";
    } catch (const URLFilterManagerError& error) {
        EXPECT_EQ(error.code(), URLFilterManagerErrorCode::configurationInternalError);
    }
    EXPECT_EQ(contentOf(s.folder() / "configuration.json"), damaged);
    for (const auto& text : s.capture.texts()) EXPECT_EQ(text.find(kSecretToken), std::string::npos) << text;
}
