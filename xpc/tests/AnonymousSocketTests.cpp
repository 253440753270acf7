/*
 * Checks that the socket files of anonymous listeners disappear with their owners and that the
 * clean-up spares whatever else lies beside them. Helper programs open the listeners and report
 * their socket paths in a ready line; the tests then look at the file system before and after
 * those programs exit, are killed or are followed by another one.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "xpc/ServiceNames.h"
#include "xpc/XPCListener.h"
#include "xpc/tests/support/XpcTestSupport.h"

namespace tessiva::xpc {
namespace {
namespace fs = std::filesystem;

std::string readyPath(test::Program& program) {
    const auto line = program.readLine();
    EXPECT_TRUE(line && line->rfind("ready /", 0) == 0) << line.value_or("(no output)");
    // The prefix "ready " has 6 characters, so "ready /run/a.sock" yields "/run/a.sock". Without a
    // usable line the path is empty and the callers' existence checks fail.
    return line && line->size() > 6 ? line->substr(6) : std::string();
}

class NoDelegate final : public XPCListenerDelegateProtocol {
public:
    void configureConnection(const std::shared_ptr<XPCConnection>&, XPCListener&) override {}
    std::optional<std::string> codeSigningRequirementForListener(XPCListener&) override { return std::nullopt; }
};

TEST(AnonymousSockets, AProgramThatExitsHoldingItsListenerLeavesNoSocket) {
    test::XpcScope scope;
    test::Program peer({TEST_PEER, "listener", "TestAPI:1"});
    const fs::path socket = readyPath(peer);
    ASSERT_TRUE(fs::exists(fs::symlink_status(socket))) << socket;
    EXPECT_EQ(peer.finish(), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(socket)));
}

TEST(AnonymousSockets, TheNextProgramRemovesSocketsOfEndedOwnersOnly) {
    test::XpcScope scope;
    // Ours stays: a process still listens on it.
    auto delegate = std::make_shared<NoDelegate>();
    auto live = XPCListener::initWithDelegate(delegate, true);
    ASSERT_TRUE(live->resume());
    const fs::path liveSocket = live->endpoint()->socketPath;

    test::Program killed({TEST_PEER, "listener", "TestAPI:1"});
    const fs::path staleSocket = readyPath(killed);
    // A killed program gets no chance to remove its socket, so the file must still be there for
    // the next program to find.
    killed.kill();
    ASSERT_TRUE(fs::exists(fs::symlink_status(staleSocket)));
    // Same name shape but a plain file: never touched.
    const fs::path notASocket = scope.runtimeFolder() / ("anon-" + std::string(32, 'a') + ".sock");
    { std::ofstream(notASocket) << "x"; }

    test::Program next({TEST_PEER, "listener", "TestAPI:1"});
    // The ready line marks the end of start-up; looking at the folder any earlier would race with
    // the removal.
    const fs::path nextSocket = readyPath(next);
    EXPECT_FALSE(fs::exists(fs::symlink_status(staleSocket)));
    EXPECT_TRUE(fs::exists(fs::symlink_status(nextSocket)));
    EXPECT_TRUE(fs::exists(fs::symlink_status(liveSocket)));
    EXPECT_TRUE(fs::exists(fs::symlink_status(notASocket)));
    EXPECT_EQ(next.finish(), 0);
    live->invalidate();
    EXPECT_FALSE(fs::exists(fs::symlink_status(liveSocket)));
}

}  // namespace
}  // namespace tessiva::xpc
