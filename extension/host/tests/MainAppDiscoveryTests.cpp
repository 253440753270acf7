/*
 * Checks how the host finds and starts the main program, using real processes and a private
 * desktop for each test. A command starts the recording program, which writes its arguments into a
 * named pipe, and nextStart reads them back. Both ends of a pipe wait for each other on opening,
 * so the test starts a program first and reads afterwards. The cases cover a registered handler,
 * no handler, and a handler whose program does not exist.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "app/core/urlschemes/UrlComponents.h"
#include "extension/host/MainAppDiscoveryImpl.h"
#include "platform/urlhandler/UrlHandlerRegistration.h"
#include "testsupport/TempDir.h"

namespace tessiva::extension {
namespace {

namespace fs = std::filesystem;

// The desktop of a fresh user: its own XDG folders, and a pipe into which the recording
// main program writes the arguments of each start.
class DesktopFixture : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"config", "data", "sysconfig", "sysdata"}) fs::create_directories(dir.path() / name);
        setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1);
        setenv("XDG_CONFIG_DIRS", (dir.path() / "sysconfig").c_str(), 1);
        setenv("XDG_DATA_DIRS", (dir.path() / "sysdata").c_str(), 1);
        // The pipe has to exist before a start: the recording program opens it without creating it
        // and would end with code 3.
        pipe = dir.path() / "record";
        ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
        setenv("TESSIVA_RECORDING_PIPE", pipe.c_str(), 1);
    }

    void registerRecordingMain() {
        // A result that converts to false means success. The two folders are the ones SetUp put
        // into XDG_DATA_HOME and XDG_CONFIG_HOME.
        ASSERT_FALSE(platform::registerUrlHandler(RECORDING_MAIN, dir.path() / "data", dir.path() / "config"));
    }

    // The arguments of the next start; blocks until a start writes them.
    std::vector<std::string> nextStart() {
        std::ifstream in(pipe);
        std::vector<std::string> args;
        // The closing "end" line is dropped, so a start without arguments gives an empty list. An
        // argument holding a line break would come back as two entries.
        for (std::string line; std::getline(in, line) && line != "end";) args.push_back(line);
        return args;
    }

    MainAppDiscoveryImpl discovery(bool installed = true) {
        auto environment = MainAppDiscoveryEnvironment::system();
        // Only the lookup of the main program is replaced; the other parts stay those of the
        // system environment. The lambda copies the flag because it outlives this call.
        environment.mainProgram = [installed]() -> std::optional<fs::path> {
            if (!installed) return std::nullopt;
            return fs::path(RECORDING_MAIN);
        };
        return MainAppDiscoveryImpl(std::move(environment));
    }

    tessiva::testing::TempDir dir;
    fs::path pipe;
};

TEST_F(DesktopFixture, CommandsReachTheRegisteredHandlerAsOneArgument) {
    registerRecordingMain();
    auto subject = discovery();
    // The address holds characters with a meaning inside a query. Left unescaped, "&y=" would
    // begin a second item and "#top" would become the fragment, while "%20" must come back as
    // these three characters and not as a space.
    const std::string list = "https://lists.example/a b.txt?x=1&y=%20#top";
    struct Case {
        std::function<runtime::Task<void>()> command;
        std::string path;
        std::optional<std::string> page;
        std::optional<std::string> url;
    };
    const std::vector<Case> cases = {
        {[&] { return subject.openSettings(std::nullopt); }, "open_settings", std::nullopt, std::nullopt},
        {[&] { return subject.openSettings("safari_protection"); }, "open_settings", "safari_protection", std::nullopt},
        {[&] { return subject.subscribeCustomFilter(list); }, "subscribe_filter", std::nullopt, list},
    };
    for (const auto& c : cases) {
        // The command has to finish before the pipe is read, while the started program still waits
        // for a reader. A command that waited for the program's end would hang here.
        runtime::blockOn(runtime::poolExecutor(), c.command());
        const auto args = nextStart();
        ASSERT_EQ(args.size(), 1u);
        const auto url = app::UrlComponents::parse(args[0]);
        ASSERT_TRUE(url) << args[0];
        EXPECT_EQ(url->scheme, "bktessivaInternal");
        EXPECT_EQ(url->path, c.path);
        EXPECT_EQ(url->firstQueryValue("page"), c.page);
        EXPECT_EQ(url->firstQueryValue("url"), c.url);
        // Without page and url the address must have no query at all, not even an empty one.
        EXPECT_EQ(url->queryItems.has_value(), c.page || c.url) << args[0];
        if (c.url) EXPECT_EQ(url->queryItems->size(), 1u) << args[0];
    }
}

TEST_F(DesktopFixture, WithoutAHandlerCommandsFailAndLaunchStillStarts) {
    auto subject = discovery();
    // Gives the code of a discovery error, or an empty optional when the task succeeds, which
    // equals no code. Other exceptions pass through and fail the test.
    auto code = [](auto task) {
        try {
            runtime::blockOn(runtime::poolExecutor(), std::move(task));
        } catch (const MainAppDiscoveryError& e) {
            return std::optional(e.code);
        }
        return std::optional<MainAppDiscoveryError::Code>();
    };
    EXPECT_EQ(code(subject.openSettings("general")), MainAppDiscoveryError::Code::mainAppNotFounded);
    EXPECT_EQ(code(subject.subscribeCustomFilter("https://lists.example/f.txt")),
              MainAppDiscoveryError::Code::mainAppNotFounded);
    // Launching asks for no URL handler and passes no URL: a hidden start.
    subject.launchMainApp();
    EXPECT_EQ(nextStart(), std::vector<std::string>{"--hidden"});
}

TEST_F(DesktopFixture, AHandlerThatCannotStartFailsWithItsError) {
    // Registering succeeds although the program is missing, so the failure shows up only on the
    // start, as a system error and not as mainAppNotFounded.
    ASSERT_FALSE(platform::registerUrlHandler(dir.path() / "missing-program", dir.path() / "data", dir.path() / "config"));
    auto subject = discovery(false);
    EXPECT_THROW(runtime::blockOn(runtime::poolExecutor(), subject.openSettings(std::nullopt)), std::system_error);
    subject.launchMainApp();  // not installed: nothing happens, nothing fails
}

}  // namespace
}  // namespace tessiva::extension
