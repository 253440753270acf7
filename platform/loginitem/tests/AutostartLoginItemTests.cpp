// The login item as an XDG autostart entry in temporary folders.
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/loginitem/AutostartLoginItem.h"
#include "platform/loginitem/DesktopEntry.h"
#include "testsupport/TempDir.h"

namespace tessiva::platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* kIdentifier = "ZX9R4KDLQW.com.brakvel.safari.Brakvel.Helper";

class AutostartItem : public ::testing::Test {
protected:
    AutostartItem() {
        // A bundle path that needs every kind of quoting.
        program_ = dir_.path() / "My \"Apps\" $HOME 100% \\ `x`" / "bin" / "tessiva-login-helper";
        fs::create_directories(program_.parent_path());
        testing::writeFile(program_, "#!/bin/sh\n");
        fs::permissions(program_, fs::perms::owner_all);
    }

    XdgAutostartLoginItem item() {
        XdgAutostartLoginItem::Options options;
        options.folders = {user(), dir_.path() / "system"};
        options.identifier = kIdentifier;
        options.name = "Tessiva Login Helper";
        options.program = program_;
        options.isRunning = [this] { return running_; };
        // Setting running_ makes later isRunning calls answer true, as a real start would;
        // started_ keeps the order and number of starts.
        options.start = [this](const fs::path& program, std::error_code&) {
            started_.push_back(program);
            running_ = true;
            return true;
        };
        return XdgAutostartLoginItem(std::move(options));
    }

    fs::path user() const { return dir_.path() / "user"; }
    fs::path entry() const { return user() / (std::string(kIdentifier) + ".desktop"); }

    testing::TempDir dir_{"autostart"};
    fs::path program_;
    bool running_ = false;
    std::vector<fs::path> started_;
};

// Round trip through the file: the path goes in through registration and must come out of the
// parsed Exec value character for character.
TEST_F(AutostartItem, AnEntryForAnAwkwardPathReadsBackEnabled) {
    auto login = item();
    EXPECT_EQ(login.status(), LoginItemService::kNotRegistered);
    // A std::error_code converts to true when it holds an error, so ASSERT_FALSE here means that
    // registering succeeded.
    ASSERT_FALSE(login.registerItem());
    EXPECT_EQ(login.status(), LoginItemService::kEnabled);

    std::ifstream in(entry());
    const auto keys = readDesktopEntryGroup(in);
    ASSERT_TRUE(keys);
    // The parsed map holds raw text, so the comparison only works after execProgram has removed
    // both the escapes and the quotes.
    EXPECT_EQ(execProgram(keys->at("Exec")), program_.string());
    EXPECT_EQ(keys->at("Type"), "Application");
}

// Unregistering leaves running_ true, so the second registration finds a running helper and
// started_ still holds one path.
TEST_F(AutostartItem, RegisteringStartsTheHelperOnlyWhenNoneRuns) {
    auto login = item();
    ASSERT_FALSE(login.registerItem());
    ASSERT_FALSE(login.unregisterItem());
    ASSERT_FALSE(login.registerItem());
    EXPECT_EQ(started_, (std::vector<fs::path>{program_}));
}

TEST_F(AutostartItem, UnregisteringRemovesTheEntryOnly) {
    auto login = item();
    ASSERT_FALSE(login.registerItem());
    ASSERT_FALSE(login.unregisterItem());
    EXPECT_FALSE(fs::exists(entry()));
    EXPECT_EQ(login.status(), LoginItemService::kNotRegistered);
    EXPECT_EQ(started_.size(), 1u);
}

// Both ways of switching an entry off share one fixture; each round rewrites the file with its own
// marker line before checking it.
TEST_F(AutostartItem, AnEntryTheUserSwitchedOffWaitsForTheUserAndIsNeverOverwritten) {
    for (const char* off : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
        fs::create_directories(user());
        const std::string text = std::string("[Desktop Entry]\nExec=/bin/true\n") + off + "\n";
        testing::writeFile(entry(), text);
        auto login = item();
        EXPECT_EQ(login.status(), LoginItemService::kRequiresApproval) << off;
        // Registering must report an error here, while unregistering reports success; the file has
        // to keep its exact text after both calls.
        EXPECT_TRUE(login.registerItem()) << off;
        EXPECT_FALSE(login.unregisterItem()) << off;
        EXPECT_EQ(testing::readFile(entry()), text) << off;
        EXPECT_TRUE(started_.empty());
    }
}

// The entry file stays in place and only the program it points to goes away, which separates
// kNotFound from kNotRegistered.
TEST_F(AutostartItem, AnEntryWithoutItsProgramIsNotFound) {
    auto login = item();
    ASSERT_FALSE(login.registerItem());
    fs::remove(program_);
    EXPECT_EQ(login.status(), LoginItemService::kNotFound);
}

TEST(LoginItemStatus, DescribesUnknownValuesByNumber) {
    EXPECT_EQ(loginItemStatusDescription(2), "requiresApproval");
    EXPECT_EQ(loginItemStatusDescription(7), "unknown(7)");
}

TEST(FileLocks, SeesALockHeldByAnotherOpenFile) {
    testing::TempDir dir{"locks"};
    const auto path = dir.path() / "gate.lock";
    testing::writeFile(path, "");
    EXPECT_FALSE(isFileLocked(path));
    // A flock belongs to the open file description. This descriptor is the only one for it, so
    // closing it below releases the lock without an explicit unlock.
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    EXPECT_TRUE(isFileLocked(path));
    ::close(fd);
    EXPECT_FALSE(isFileLocked(path));
    // A file that does not exist counts as unlocked.
    EXPECT_FALSE(isFileLocked(dir.path() / "missing.lock"));
}

}  // namespace
}  // namespace tessiva::platform
