/*
 * Holds the exit statuses and the team identifier to literal values, so changing a constant fails
 * here until the test is changed too.
 */
#include <gtest/gtest.h>

#include "shared/constants/Constants.h"

namespace tessiva {
namespace {

TEST(ConstantsTest, ExitStatusesAndTeamIdentifier) {
    EXPECT_EQ(ProcessExitCode::noRoot, 10);
    EXPECT_EQ(ProcessExitCode::invalidArgv, 30);
    EXPECT_EQ(ProcessExitCode::invalidParentProcess, 80);
    EXPECT_EQ(ProcessExitCode::other, 1);
    EXPECT_EQ(DevelopmentTeamID.size(), 10u);
    EXPECT_EQ(DevelopmentTeamID, "ZX9R4KDLQW");
}

}  // namespace
}  // namespace tessiva
