/*
 * Checks requirement texts, validation of a null connection, and socket naming, without starting a
 * peer process. Parsing is judged by its result alone. The tests that read the log or the runtime
 * folder keep an XpcScope alive throughout, because they reach both through it.
 */
#include <gtest/gtest.h>

#include "xpc/PeerValidation.h"
#include "xpc/ServiceNames.h"
#include "xpc/tests/support/XpcTestSupport.h"

namespace tessiva::xpc {
namespace {

TEST(CodeRequirement, OnlyTheUnderstoodFormsCompile) {
    struct Case {
        std::string text;
        bool compiles;
        std::optional<std::string> team;
    };
    const std::vector<Case> cases = {
        {std::string(kDefaultRequirement), true, std::nullopt},
        {std::string(kTeamRequirement), true, "ZX9R4KDLQW"},
        {"anchor apple generic and certificate leaf[subject.OU] = OTHERTEAM1", true, "OTHERTEAM1"},
        {"-", false, std::nullopt},
        {"", false, std::nullopt},
        {"anchor apple generic or true", false, std::nullopt},
        {"anchor apple generic and certificate leaf[subject.OU] = \"../keys\"", false, std::nullopt},
        {"anchor apple generic and certificate leaf[subject.OU] \"ZX9R4KDLQW\"", false, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto parsed = CodeRequirement::parse(c.text);
        EXPECT_EQ(parsed.has_value(), c.compiles) << c.text;
        // A refused text has no team to compare. The default requirement differs from that: it
        // parses, and its team is empty.
        if (parsed) {
            EXPECT_EQ(parsed->team, c.team) << c.text;
        }
    }
}

TEST(CodeRequirement, TheDashAdmitsNobody) {
    test::XpcScope scope;
    // A null connection is refused under either requirement, so the return value alone says
    // nothing about the dash. The log lines tell the two apart: "-" is rejected as a requirement,
    // while the default one gets as far as looking up the peer.
    EXPECT_FALSE(validateConnection(nullptr, "ZX9R4KDLQW", "-"));
    EXPECT_TRUE(scope.log().count("Invalid requirement string '-'") == 1);
    EXPECT_FALSE(validateConnection(nullptr, "ZX9R4KDLQW", std::string(kDefaultRequirement)));
    EXPECT_EQ(scope.log().count("SecCodeCopyGuestWithAttributes() failed for connection (null)"), 1u);
}

TEST(ServiceNames, NamesNeverLeaveTheRuntimeFolder) {
    test::XpcScope scope;
    // The 300-letter name has no slash or dot, so only its length can rule it out.
    for (const std::string& bad : std::vector<std::string>{"", "../escape", "a/b", ".hidden", std::string(300, 'a')})
        EXPECT_FALSE(serviceSocketPath(bad).has_value()) << bad;
    EXPECT_EQ(serviceSocketPath("ZX9R4KDLQW.com.brakvel.safari.Brakvel.Helper")->parent_path(), scope.runtimeFolder());
    const auto anonymous = newAnonymousSocketPath();
    ASSERT_TRUE(anonymous);
    EXPECT_TRUE(isAnonymousSocketPath(*anonymous));
    EXPECT_NE(*anonymous, *newAnonymousSocketPath());
    // Folder and file name both count: a generated name under /tmp fails, and so does anon-zz.sock
    // in the right folder.
    EXPECT_FALSE(isAnonymousSocketPath("/tmp/" + anonymous->filename().string()));
    EXPECT_FALSE(isAnonymousSocketPath(scope.runtimeFolder() / "anon-zz.sock"));
}

}  // namespace
}  // namespace tessiva::xpc
