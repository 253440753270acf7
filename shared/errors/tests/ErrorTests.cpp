/*
 * Checks the texts and the identity of errors as they are wrapped, logged and rethrown, and the
 * texts for errno values and keychain statuses. The logging tests install a ScopedLogCapture
 * before the call, then compare the captured records, which start with a level letter and "(File:
 * function)". Where an error must pass through unchanged, the tests compare addresses or exception
 * pointers, not just texts. One parameterised test repeats the same check for several log levels.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "shared/errors/Error.h"
#include "shared/errors/ErrorLogging.h"
#include "shared/errors/POSIXError.h"
#include "shared/errors/SecStatus.h"
#include "platform/runtime/Runtime.h"
#include "testsupport/CapturingLogHandler.h"

namespace tessiva {
namespace {

using testing::ScopedLogCapture;

TEST(WrappedErrorTest, DescribesContextAndInnerErrorWithAFullStopPerLevel) {
    WrappedError inner(SomeError("M"), "C");
    EXPECT_EQ(inner.description(), "C: M.");
    WrappedError outer(inner, "D");
    // The inner description already ends in a full stop and the outer wrapper adds its own, so "C:
    // M." becomes "D: C: M..".
    EXPECT_EQ(outer.description(), "D: C: M..");
    EXPECT_STREQ(outer.what(), "D: C: M..");
}

TEST(WrappedErrorTest, PosixWrapsAPosixDomainErrorObject) {
    // ENOENT is 2 on Linux, which the literal "Code=2" below relies on.
    const auto error = WrappedError::POSIX(ENOENT, "load(): open (/x)");
    EXPECT_EQ(error.description(), std::string("load(): open (/x): Error Domain=NSPOSIXErrorDomain Code=2 \"") +
                                       std::strerror(ENOENT) + "\".");
    EXPECT_EQ(error.posixCode(), ENOENT);
}

TEST(WrappedErrorTest, PosixWithNoSuchCodeUsesTheLastCode) {
    // Covers zero, a negative, the first number past the range and one far beyond it; each falls
    // back to the last code instead of failing.
    for (int value : {0, -1, kPOSIXErrorLast + 1, 100000}) {
        EXPECT_EQ(WrappedError::POSIX(value, "c").posixCode(), kPOSIXErrorLast) << value;
    }
}

TEST(WrappedErrorTest, PosixCodeLooksThroughNestedWrappers) {
    WrappedError outer(WrappedError::POSIX(EACCES, "inner"), "outer");
    EXPECT_EQ(outer.posixCode(), EACCES);
    // With no POSIX error anywhere in the chain the answer is empty, not a fallback number.
    EXPECT_EQ(WrappedError(SomeError("x"), "c").posixCode(), std::nullopt);
}

TEST(POSIXErrorTest, StrerrAddsTheNumberForDefinedCodesOnly) {
    EXPECT_EQ(POSIXError::strerr(2), std::string(std::strerror(2)) + ": 2");
    // One past the last defined code gets strerror's text with nothing appended.
    EXPECT_EQ(POSIXError::strerr(kPOSIXErrorLast + 1), std::string(std::strerror(kPOSIXErrorLast + 1)));
    EXPECT_EQ(POSIXError(EPERM).description(), POSIXError::strerr(EPERM));
}

TEST(ErrorLoggingTest, LoggedWithEmptyContextWritesTheDebugDescriptionAlone) {
    ScopedLogCapture capture;
    const NSError error(std::string(NSPOSIXErrorDomain), EIO);
    const NSError& same = logged(error, "", "/src/BKL/Files.cpp", "copy()");
    // Equal addresses show that logged() hands back its argument and not a copy, so the result
    // lives only as long as the error passed in.
    EXPECT_EQ(&same, &error);
    ASSERT_EQ(capture.texts().size(), 1u);
    // The record shows the file without folder and extension: "/src/BKL/Files.cpp" becomes
    // "Files".
    EXPECT_EQ(capture.texts()[0], "E: (Files: copy()) " + error.description());
}

TEST(ErrorLoggingTest, LoggedWithContextPutsItInFront) {
    ScopedLogCapture capture;
    logError(SomeError("boom"), "Saving", "/a/Store.cpp", "save()");
    ASSERT_EQ(capture.texts().size(), 1u);
    EXPECT_EQ(capture.texts()[0], "E: (Store: save()) Saving: Error Domain=tessiva::SomeError Code=1 \"boom\"");
}

TEST(ErrorLoggingTest, WithErrorLoggedWritesDescriptionAndRethrowsTheSameError) {
    ScopedLogCapture capture;
    EXPECT_THROW(withErrorLogged("", TESSIVA_HERE, []() -> int { throw SomeError("bad"); }), SomeError);
    ASSERT_EQ(capture.texts().size(), 1u);
    // TESSIVA_HERE is expanded in the test body, outside the lambda, and gtest puts that body in a
    // method called TestBody.
    EXPECT_EQ(capture.texts()[0], "E: (ErrorTests: TestBody) bad.");
    EXPECT_THROW(withErrorLogged("Reading", TESSIVA_HERE, []() -> int { throw std::runtime_error("eof"); }),
                 std::runtime_error);
    // A standard exception is described by its what() text alone, here "eof".
    EXPECT_EQ(capture.texts().back(), "E: (ErrorTests: TestBody) Reading: eof.");
}

TEST(ErrorLoggingTest, WithErrorLoggedOnSuccessNeitherLogsNorEvaluatesTheContext) {
    ScopedLogCapture capture;
    bool evaluated = false;
    // The context is a callable here, so the flag would reveal a call to it; resolveContext runs
    // only in the catch block.
    const int value = withErrorLogged(
        [&] {
            evaluated = true;
            return std::string("ctx");
        },
        TESSIVA_HERE, [] { return 7; });
    EXPECT_EQ(value, 7);
    EXPECT_FALSE(evaluated);
    EXPECT_TRUE(capture.texts().empty());
}

TEST(ErrorLoggingTest, TheAsynchronousFormLogsAndRethrowsToo) {
    using runtime::Task;
    ScopedLogCapture capture;
    auto succeeds = []() -> Task<int> { co_return 3; };
    // The co_return after the throw makes this lambda a coroutine, so the error surfaces when the
    // task is awaited and not from the call itself.
    auto fails = []() -> Task<int> { throw SomeError("late"); co_return 0; };
    EXPECT_EQ(runtime::blockOn(runtime::poolExecutor(), withErrorLoggedAsync("Fetching", "/a/Net.cpp", "fetch()", succeeds)), 3);
    EXPECT_TRUE(capture.texts().empty());
    EXPECT_THROW(runtime::blockOn(runtime::poolExecutor(), withErrorLoggedAsync("Fetching", "/a/Net.cpp", "fetch()", fails)),
                 SomeError);
    ASSERT_EQ(capture.texts().size(), 1u);
    EXPECT_EQ(capture.texts()[0], "E: (Net: fetch()) Fetching: late.");
}

TEST(ErrorLoggingTest, WithErrorWrappedKeepsTheVeryErrorObject) {
    ScopedLogCapture capture;
    // Exception pointers compare equal only when they refer to the same exception object, so the
    // comparison below fails if the wrapper holds a copy.
    auto original = std::make_exception_ptr(SomeError("inner"));
    try {
        withErrorWrapped("Parsing", [&] { std::rethrow_exception(original); });
        FAIL() << "no error";
    } catch (const WrappedError& wrapped) {
        EXPECT_EQ(wrapped.context(), "Parsing");
        EXPECT_EQ(wrapped.error(), original);
        EXPECT_EQ(wrapped.description(), "Parsing: inner.");
    }
    EXPECT_TRUE(capture.texts().empty());
}

// A level given to logNSError and the letter its record must start with.
struct NSErrorLevelCase {
    LogLevel given;
    const char* indicator;
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of the struct; a
// failing case then prints its level by name.
void PrintTo(const NSErrorLevelCase& c, std::ostream* os) { *os << description(c.given); }

class NSErrorLogTest : public ::testing::TestWithParam<NSErrorLevelCase> {};

TEST_P(NSErrorLogTest, InfoAndWarningKeepTheirLevelOthersAreErrors) {
    ScopedLogCapture capture;
    const NSError error("Store", 3, {{"path", "/x"}});
    EXPECT_EQ(&logNSError(error, GetParam().given, "/a/Store.cpp", "f()"), &error);
    ASSERT_EQ(capture.texts().size(), 1u);
    const std::string text = capture.texts()[0];
    EXPECT_EQ(text.substr(0, 1), GetParam().indicator);
    // The record is checked in two pieces, as the description between them is not spelt out here.
    EXPECT_NE(text.find("Error occurred: Error Domain=Store Code=3 "), std::string::npos) << text;
    EXPECT_NE(text.find(", userInfo: [\"path\": \"/x\"]"), std::string::npos) << text;
}

// verbose and debug expect "E" as well: logNSError raises them to error records instead of keeping
// them low.
INSTANTIATE_TEST_SUITE_P(Levels, NSErrorLogTest,
                         ::testing::Values(NSErrorLevelCase{LogLevel::verbose, "E"},
                                           NSErrorLevelCase{LogLevel::debug, "E"},
                                           NSErrorLevelCase{LogLevel::info, "I"},
                                           NSErrorLevelCase{LogLevel::warning, "W"},
                                           NSErrorLevelCase{LogLevel::error, "E"}));

// Both signs count as failure, so a status must be compared with 0 and not tested for being
// negative.
TEST(SecStatusTest, SuccessIsZeroOnlyAndUnknownStatusesAreNumbers) {
    EXPECT_TRUE(isSuccess(0));
    EXPECT_FALSE(isSuccess(-1));
    EXPECT_FALSE(isSuccess(1));
    EXPECT_EQ(secErrorString(-12345), "-12345");
    EXPECT_EQ(secErrorString(errSecItemNotFound), "The specified item could not be found in the keychain.");
}

}  // namespace
}  // namespace tessiva
