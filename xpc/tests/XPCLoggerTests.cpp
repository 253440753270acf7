/*
 * Routes XPCLogger into a local Logger with a capturing handler, to show that the level filter
 * runs before a text is built and that the call site's file name reaches the output.
 */
#include <gtest/gtest.h>

#include "testsupport/CapturingLogHandler.h"
#include "xpc/XPCLogger.h"

namespace tessiva::xpc {
namespace {

TEST(XPCLoggerShim, WritesToTheStoredLoggerAndBuildsTextsOnlyWhenLogged) {
    Logger own;
    auto capture = std::make_shared<testing::CapturingLogHandler>();
    own.setHandlers({capture});
    own.setLogLevel(LogLevel::warning);
    XPCLogger::setLogger(&own);
    bool built = false;
    XPCLogger::log(2, [&] {
        built = true;
        return std::string("below the level");
    }, "XPCListener.m", "resume", 10);
    XPCLogError("Failed to validate connection <test>");
    // XPCLogger was given the address of a local, so it is cleared before that Logger goes out of
    // scope.
    XPCLogger::setLogger(nullptr);

    EXPECT_FALSE(built);
    ASSERT_EQ(capture->texts().size(), 1u);
    EXPECT_NE(capture->texts()[0].find("Failed to validate connection <test>"), std::string::npos);
    EXPECT_NE(capture->texts()[0].find("XPCLoggerTests"), std::string::npos);
}

}  // namespace
}  // namespace tessiva::xpc
