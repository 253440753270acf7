/*
 * Checks how a record is built and when it is dropped, mostly on a local Logger with a
 * CapturingLogHandler that keeps the finished texts. The macro and C tests have no logger of their
 * own to pass, so they catch their records with a ScopedLogCapture at a chosen level. Several
 * message producers count their calls, which shows whether a dropped record still built its text.
 */
#include <gtest/gtest.h>

#include <thread>

#include "shared/logger/Logger.h"
#include "testsupport/CapturingLogHandler.h"

namespace tessiva {
namespace {

using testing::CapturingLogHandler;

struct RecordCase {
    LogLevel level;
    const char* file;
    const char* function;
    const char* expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the expected text as the
// parameter's value instead of its raw bytes.
void PrintTo(const RecordCase& c, std::ostream* out) { *out << c.expected; }

class RecordTextTest : public ::testing::TestWithParam<RecordCase> {};

TEST_P(RecordTextTest, BuildsIndicatorLocationAndMessage) {
    const auto& c = GetParam();
    Logger logger;
    auto capture = std::make_shared<CapturingLogHandler>();
    logger.setHandlers({capture});
    logger.setLogLevel(LogLevel::verbose);
    logger.log(c.level, [] { return std::string("ok"); }, c.file, c.function, 7);
    ASSERT_EQ(capture->texts().size(), 1u);
    EXPECT_EQ(capture->texts()[0], c.expected);
}

// Debug, verbose and error records name the function; info and warning records do not. The file
// loses its directories and extension: /src/App/Net/Client.src becomes Client. With an empty file,
// info drops the brackets altogether, while error keeps them for the function.
INSTANTIATE_TEST_SUITE_P(
    Levels, RecordTextTest,
    ::testing::Values(RecordCase{LogLevel::debug, "/src/App/Net/Client.src", "send(_:)", "D: (Client: send(_:)) ok"},
                      RecordCase{LogLevel::verbose, "Client.src", "send(_:)", "V: (Client: send(_:)) ok"},
                      RecordCase{LogLevel::info, "/src/App/Net/Client.src", "send(_:)", "I: (Client) ok"},
                      RecordCase{LogLevel::warning, "/src/App/Net/Client.src", "send(_:)", "W: (Client) ok"},
                      RecordCase{LogLevel::error, "", "send(_:)", "E: (: send(_:)) ok"},
                      RecordCase{LogLevel::info, "", "send(_:)", "I: ok"},
                      RecordCase{LogLevel::info, "Makefile", "f", "I: (Makefile) ok"}));

TEST(LoggerTest, RecordsBelowThresholdNeverCallTheProducer) {
    Logger logger;
    auto capture = std::make_shared<CapturingLogHandler>();
    logger.setHandlers({capture});
    logger.setLogLevel(LogLevel::warning);
    int calls = 0;
    logger.log(LogLevel::info, [&] { ++calls; return std::string("dropped"); }, "F.cpp", "f");
    // A level equal to the threshold passes.
    logger.log(LogLevel::warning, [&] { ++calls; return std::string("kept"); }, "F.cpp", "f");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(capture->texts(), std::vector<std::string>{"W: (F) kept"});
}

TEST(LoggerTest, EveryHandlerGetsTheSameDateAndTextInOrder) {
    Logger logger;
    std::vector<std::string> order;
    std::mutex m;
    struct Tagged : LogHandlerProtocol {
        Tagged(std::string t, std::vector<std::string>& o, std::mutex& m, std::vector<LogDate>& d)
            : tag(std::move(t)), order(o), mutex(m), dates(d) {}
        void log(LogLevel, LogDate date, std::string_view text) override {
            std::lock_guard g(mutex);
            order.push_back(tag + ":" + std::string(text));
            dates.push_back(date);
        }
        std::string tag;
        std::vector<std::string>& order;
        std::mutex& mutex;
        std::vector<LogDate>& dates;
    };
    std::vector<LogDate> dates;
    logger.setHandlers({std::make_shared<Tagged>("a", order, m, dates), std::make_shared<Tagged>("b", order, m, dates),
                        std::make_shared<Tagged>("c", order, m, dates)});
    logger.log(LogLevel::info, [] { return std::string("x"); }, "A.cpp", "f");
    EXPECT_EQ(order, (std::vector<std::string>{"a:I: (A) x", "b:I: (A) x", "c:I: (A) x"}));
    ASSERT_EQ(dates.size(), 3u);
    // The handlers must share one date per record; reading the clock again for each could give
    // different values.
    EXPECT_EQ(dates[0], dates[1]);
    EXPECT_EQ(dates[1], dates[2]);
}

TEST(LoggerTest, EmptyHandlerListIsLegal) {
    Logger logger;
    logger.setHandlers({});
    logger.log(LogLevel::error, [] { return std::string("nowhere"); }, "A.cpp", "f");
}

TEST(LoggerTest, TraceMacroWritesTheLineNumber) {
    testing::ScopedLogCapture capture(LogLevel::verbose);
    // The macro must stay on the line right after this one, or the expected number is wrong.
    const unsigned line = __LINE__ + 1;
    LogErrorTrace();
    ASSERT_EQ(capture.texts().size(), 1u);
    // TestBody is the method GoogleTest generates from TEST, so it is the function name the macro
    // sees.
    EXPECT_EQ(capture.texts()[0],
              "E: (LoggerTests: TestBody) TRACE LINE " + std::to_string(line));
}

TEST(LoggerTest, MacrosEvaluateTheMessageOnlyWhenItPasses) {
    testing::ScopedLogCapture capture(LogLevel::error);
    int evaluated = 0;
    auto expensive = [&] { ++evaluated; return std::string("m"); };
    LogDebug(expensive());
    LogInfo(expensive());
    LogError(expensive());
    // Only the error passes; plain function calls would have evaluated all three arguments.
    EXPECT_EQ(evaluated, 1);
}

TEST(LogLevelTest, RawAndTextConversions) {
    EXPECT_EQ(logLevelFromRaw(0), LogLevel::verbose);
    EXPECT_EQ(logLevelFromRaw(4), LogLevel::error);
    // Raw values just outside 0 to 4 give no level instead of a default.
    EXPECT_EQ(logLevelFromRaw(5), std::nullopt);
    EXPECT_EQ(logLevelFromRaw(-1), std::nullopt);
    EXPECT_EQ(logLevelFromText("error"), LogLevel::error);
    EXPECT_EQ(logLevelFromText("warning"), LogLevel::warning);
    // Text is matched case-sensitively, and these unrecognised spellings fall back to info.
    EXPECT_EQ(logLevelFromText("ERROR"), LogLevel::info);
    EXPECT_EQ(logLevelFromText("Warning"), LogLevel::info);
    EXPECT_EQ(logLevelFromText(""), LogLevel::info);
    EXPECT_EQ(description(LogLevel::warning), "warning");
    EXPECT_EQ(indicator(LogLevel::verbose), "V");
}

TEST(LoggerTest, SharedIsOneObjectUnderRacingFirstUse) {
    Logger* seen[8] = {};
    std::vector<std::thread> threads;
    // Each thread writes a slot of its own, so the array needs no lock; the joins make the slots
    // readable here.
    for (auto& slot : seen) threads.emplace_back([&slot] { slot = &Logger::shared(); });
    for (auto& t : threads) t.join();
    for (auto* p : seen) EXPECT_EQ(p, seen[0]);
}

TEST(LoggerTest, ObjcLogDropsLevelsOutsideTheRange) {
    Logger logger;
    auto capture = std::make_shared<CapturingLogHandler>();
    logger.setHandlers({capture});
    // Raw 9 is no level, so nothing is logged; raw 3 is warning.
    logger.objcLog(9, "x", "A.m", "f", 1);
    logger.objcLog(3, "y", "A.m", "f", 1);
    EXPECT_EQ(capture->texts(), std::vector<std::string>{"W: (A) y"});
}

}  // namespace
}  // namespace tessiva

// Defined in a C file, hence the C linkage. The linker does not compare parameter types, so keep
// this in step with the definition by hand.
extern "C" int tessivaLoggerCallFromC(int* calls);

namespace tessiva {
namespace {
TEST(LoggerCTest, EntryPointsFromCFollowTheLevel) {
    testing::ScopedLogCapture capture(LogLevel::info);
    int calls = 0;
    tessivaLoggerCallFromC(&calls);
    EXPECT_EQ(calls, 1);  // the debug record is below the threshold
    // The trace record takes no message function and so leaves calls alone; its text carries the
    // line number passed in, 12.
    EXPECT_EQ(capture.texts(), (std::vector<std::string>{"I: (Bridge) from C", "E: (Bridge: bridge) TRACE LINE 12"}));
}
}  // namespace
}  // namespace tessiva
