// The login helper as a real program in a bundle of its own: the gate it serves, and
// the main program it starts at login.
#include <signal.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

#include "app/core/urlschemes/InstanceStart.h"
#include "app/storage/settings/SharedSettingsStorage.h"
#include "app/storage/support/ProductIdentifiers.h"
#include "helper/GateHost.h"
#include "platform/paths/DataPaths.h"
#include "platform/preferences/UserDefaults.h"
#include "platform/urlhandler/SingleInstance.h"
#include "shared/archive/SystemUtil.h"
#include "testsupport/TempDir.h"
#include "xpc/XPCGate.h"
#include "xpc/tests/TestApi.h"
#include "xpc/tests/support/XpcTestSupport.h"

namespace tessiva::helper {
namespace {

namespace fs = std::filesystem;
using xpc::test::Program;

// Runs the helper binary inside a throwaway bundle and checks it from outside, through its log,
// its gate and its exit status. The constructor lays out the bundle, and each test then adds the
// main program or the launch setting it needs before starting the helper. Log lines are the signal
// to go on: a test waits for a fragment and only then looks at reports or peers. The fake main
// program leaves a report file in the data root, so a missing report shows that nothing was
// started.
class HelperProgram : public ::testing::Test {
protected:
    HelperProgram() {
        fs::create_directories(bundle() / "bin");
        // Bundle::main() accepts a folder as the bundle root only when the executable sits in bin/
        // and share/tessiva is a folder beside it. Without this folder it falls back to the
        // build's bundle.
        fs::create_directories(bundle() / "share" / "tessiva");
        xpc::test::copySignedProgram(GATE_HOST, helperPath());
    }

    fs::path bundle() const { return scope_.root() / "bundle"; }
    fs::path helperPath() const { return bundle() / "bin" / "tessiva-login-helper"; }
    fs::path home() const { return platform::dataRoot(); }
    fs::path logFile() const { return home() / "group/Library/Logs/com.brakvel.safari.Brakvel/Tessiva-group.log"; }

    // Not part of the constructor, so that a test can leave bin/tessiva out and see the start
    // fail.
    void installMainProgram() { xpc::test::copySignedProgram(FAKE_MAIN, bundle() / "bin" / "tessiva"); }
    // Called before startHelper() wherever it is used, so that the setting is stored by the time
    // the helper starts.
    void setLaunchOnStartup(bool on) {
        app::SharedSettingsStorageImpl(platform::UserDefaults::groupSuite(app::kGroupSuiteName)).setLaunchOnStartup(on);
    }

    // A log file that does not exist yet reads as an empty string, so polling may begin before the
    // helper has written anything.
    std::string log() const {
        std::ifstream in(logFile());
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // The helper's records arrive in the shared log file; no event announces them.
    void waitForLog(const std::string& fragment) const {
        xpc::test::waitUntil([&] { return log().find(fragment) != std::string::npos; });
    }

    // Returns once the start line is in the log. The search covers the whole file, so after a
    // restart within one test the first helper's line could satisfy it at once; such a test must
    // wait on the gate instead.
    std::unique_ptr<Program> startHelper() {
        auto helper = std::make_unique<Program>(std::vector<std::string>{helperPath().string()});
        waitForLog("Helper 1118 has been initialized");
        return helper;
    }

    std::vector<fs::path> mainProgramReports() const {
        std::vector<fs::path> reports;
        for (const auto& entry : fs::directory_iterator(home())) {
            if (entry.path().filename().string().rfind("fake-main-", 0) == 0) reports.push_back(entry.path());
        }
        return reports;
    }

    xpc::test::XpcScope scope_;
};

TEST_F(HelperProgram, ServesTheGateToSignedProgramsOnly) {
    auto helper = startHelper();
    EXPECT_NE(log().find("XPCGate resumed with name ZX9R4KDLQW.com.brakvel.safari.Brakvel.Helper"), std::string::npos);
    EXPECT_NE(log().find("Log level is "), std::string::npos);
    EXPECT_NE(log().find("ZX9R4KDLQW.com.brakvel.safari.Brakvel.Helper"), std::string::npos);

    // The provider has to report ready before the consumer calls, or the call could come before
    // there is anything to answer it.
    Program provider({TEST_PEER, "provider", xpc::test::kTestProtocol});
    EXPECT_EQ(provider.readLine().value_or("").rfind("ready /", 0), 0u);
    Program consumer({TEST_PEER, "consumer", xpc::test::kTestProtocol});
    EXPECT_EQ(consumer.readLine(), "ready");
    consumer.send("call found");
    EXPECT_EQ(consumer.readLine(), "reply echo found");

    // An unsigned program still starts and prints "ready"; the refusal shows only in the answer to
    // its ping.
    const auto unsignedPeer = xpc::test::copyOfTestPeer(scope_.root() / "unsigned-peer");
    Program stranger({unsignedPeer.string(), "consumer", xpc::test::kTestProtocol});
    EXPECT_EQ(stranger.readLine(), "ready");
    stranger.send("ping");
    EXPECT_EQ(stranger.readLine(), "ping NO");

    EXPECT_EQ(stranger.finish(), 0);
    EXPECT_EQ(consumer.finish(), 0);
    EXPECT_EQ(provider.finish(), 0);
    EXPECT_EQ(helper->terminate(), 0);
}

TEST_F(HelperProgram, StartsTheMainProgramHiddenInItsOwnSessionAndReapsIt) {
    installMainProgram();
    setLaunchOnStartup(true);
    auto helper = startHelper();
    // This line tells that the main program has already ended, so its report is complete and its
    // process collected when the checks below run.
    waitForLog(" ended with status 0");

    const auto reports = mainProgramReports();
    ASSERT_EQ(reports.size(), 1u);
    // The gate was listening before the main program started.
    EXPECT_EQ(testing::readFile(reports[0]), "args=--hidden\nsession=own\ngate=yes\n");
    const auto name = reports[0].filename().string();
    // Cuts the 10 characters of "fake-main-" and a 4-character suffix: of an 18-character name,
    // the 4 characters from position 10 remain as the pid.
    const pid_t pid = std::stoi(name.substr(10, name.size() - 14));
    EXPECT_NE(log().find("Successfully launched tessiva. Pid: " + std::to_string(pid)), std::string::npos);
    // Reaped by the helper: no zombie is left behind.
    EXPECT_EQ(::kill(pid, 0), -1);
    // kill() with signal 0 succeeds on a zombie, so only ESRCH proves that the process was
    // collected; EPERM would also give -1 for a process that exists. errno must be read before
    // another call can change it.
    EXPECT_EQ(errno, ESRCH);
    EXPECT_EQ(helper->terminate(), 0);
}

// The main program is installed and the setting is left untouched, so the missing report comes
// from the default being off. The helper is ended before the reports are counted, so it can start
// nothing afterwards.
TEST_F(HelperProgram, LeavesTheMainProgramAloneWhenLaunchingAtLoginIsOff) {
    installMainProgram();
    auto helper = startHelper();
    waitForLog("Launch at login disabled");
    EXPECT_EQ(helper->terminate(), 0);
    EXPECT_TRUE(mainProgramReports().empty());
}

TEST_F(HelperProgram, UnusableFoldersEndItWithAMessageAndStatusOne) {
    // A plain file cannot have children, so a data root below it cannot be created, whatever the
    // user's rights.
    const auto file = scope_.root() / "file";
    { std::ofstream(file) << "x"; }
    struct Case {
        std::vector<std::string> environment;
        std::string message;
    };
    const Case cases[] = {
        {{"TESSIVA_HOME=" + (file / "home").string()}, "data root not usable: " + (file / "home").string()},
        // The runtime folder is a file: no other helper runs, none may be claimed to.
        {{"XDG_RUNTIME_DIR=" + scope_.root().string(), "TESSIVA_HOME=" + home().string()},
         "runtime folder not usable: " + (scope_.root() / "tessiva").string()},
    };
    fs::remove_all(scope_.root() / "tessiva");
    { std::ofstream(scope_.root() / "tessiva") << "x"; }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> arguments = c.environment;
        arguments.push_back(helperPath().string());
        // env sets the variables for this one run of the helper and leaves the test's own
        // environment as it is.
        const auto [status, output] = SystemUtil::cliUtilText("/usr/bin/env", arguments, std::nullopt, true);
        EXPECT_EQ(status, 1);
        ASSERT_TRUE(output);
        EXPECT_EQ(output->rfind("tessiva-login-helper: cannot start: " + c.message, 0), 0u) << *output;
    }
    fs::remove(scope_.root() / "tessiva");
}

TEST_F(HelperProgram, StartsNoSecondMainProgram) {
    installMainProgram();
    setLaunchOnStartup(true);
    // The test itself holds the main program's claim until the end of its scope. Everything else
    // needed for a launch is in place, so only the claim can hold it back.
    auto running = platform::SingleInstance::claim(platform::runtimeFolder(), app::kMainInstanceName);
    ASSERT_TRUE(running);
    auto helper = startHelper();
    waitForLog("There is already a running instance: " +
               (platform::runtimeFolder() / (std::string(app::kMainInstanceName) + ".lock")).string());
    EXPECT_EQ(helper->terminate(), 0);
    EXPECT_TRUE(mainProgramReports().empty());
}

// bin/tessiva is left out here, so the launch fails with ENOENT's text while the gate must still
// answer.
TEST_F(HelperProgram, KeepsServingWhenTheMainProgramCannotBeStarted) {
    setLaunchOnStartup(true);
    auto helper = startHelper();
    waitForLog("Failed to launch tessiva. No such file or directory");
    EXPECT_TRUE(xpc::XPCGate::pingGate(kGateServiceName, std::chrono::seconds(3)));
    EXPECT_EQ(helper->terminate(), 0);
}

TEST_F(HelperProgram, ForgetsRegistrationsWhenRestarted) {
    auto helper = startHelper();
    auto provider = std::make_unique<Program>(std::vector<std::string>{TEST_PEER, "provider", xpc::test::kTestProtocol});
    EXPECT_EQ(provider->readLine().value_or("").rfind("ready /", 0), 0u);
    helper->kill();
    // The provider goes too, so that no survivor can register with the new helper.
    provider->kill();

    helper = std::make_unique<Program>(std::vector<std::string>{helperPath().string()});
    // Waits on the gate because the first helper's start line is still in the log.
    xpc::test::waitUntil([] { return xpc::XPCGate::pingGate(kGateServiceName, std::chrono::seconds(3)); });
    Program consumer({TEST_PEER, "consumer", xpc::test::kTestProtocol});
    EXPECT_EQ(consumer.readLine(), "ready");
    consumer.send("call before");
    EXPECT_EQ(consumer.readLine(), "noproxy");

    provider = std::make_unique<Program>(std::vector<std::string>{TEST_PEER, "provider", xpc::test::kTestProtocol});
    EXPECT_EQ(provider->readLine().value_or("").rfind("ready /", 0), 0u);
    // The same consumer now gets an answer, so the earlier "noproxy" has not stuck to its
    // connection.
    consumer.send("call after");
    EXPECT_EQ(consumer.readLine(), "reply echo after");
    EXPECT_EQ(consumer.finish(), 0);
    EXPECT_EQ(provider->finish(), 0);
    EXPECT_EQ(helper->terminate(), 0);
}

}  // namespace
}  // namespace tessiva::helper
