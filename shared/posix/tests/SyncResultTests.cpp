/*
 * Exercises the waiting and signalling of SyncResult, both directly and through withSyncResult.
 * The timeout test captures the log to check the record that goes with the returned initial value.
 */
#include <gtest/gtest.h>

#include <thread>

#include "shared/posix/SyncResult.h"
#include "testsupport/CapturingLogHandler.h"

namespace tessiva {
namespace {

using testing::ScopedLogCapture;

TEST(SyncResultTest, AValueWrittenBeforeTheBodyReturnsComesBackAtOnce) {
    // The write comes before the wait; the semaphore keeps the signal, so the wait without limit
    // ends at once.
    const int value = withSyncResult(0, 0.0, "count", __FILE__, __func__, 1, [](auto result) { result->setValue(42); });
    EXPECT_EQ(value, 42);
}

TEST(SyncResultTest, WaitsForAnotherThreadsWrite) {
    // Declared outside the body so that it can be joined after the call. The inner lambda copies
    // the shared pointer, as the body's own parameter is gone once the body returns.
    std::thread worker;
    const std::string value = withSyncResult(std::string("none"), 0.0, "name", __FILE__, __func__, 1, [&](auto result) {
        worker = std::thread([result] { result->update([](std::string& v) { v = "done"; }); });
    });
    worker.join();
    EXPECT_EQ(value, "done");
}

TEST(SyncResultTest, ATimeoutGivesTheInitialValueAndAnInfoRecord) {
    ScopedLogCapture capture;
    std::shared_ptr<SyncResult<int>> kept;
    // The body keeps the result and never writes, so the wait lasts the full 0.05 seconds.
    const int value = withSyncResult(-1, 0.05, "Waiting for the helper", "/src/Sync.cpp", "run()", 1,
                                     [&](auto result) { kept = result; });
    EXPECT_EQ(value, -1);
    ASSERT_EQ(capture.texts().size(), 1u);
    EXPECT_EQ(capture.texts()[0], "I: (Sync) Waiting for the helper timed out for 0.05 secs.");
    kept->setValue(5);  // a late write lands in a live object
    EXPECT_EQ(kept->value(), 5);
}

TEST(SyncResultTest, AnUpdateThatThrowsDoesNotSignal) {
    SyncResult<int> result(1);
    EXPECT_THROW(result.update([](int&) { throw std::runtime_error("x"); }), std::runtime_error);
    // A deadline that has already come turns the wait into a poll: no signal is pending after the
    // throw, and one is after the update below.
    EXPECT_FALSE(result.waitUntil(std::chrono::steady_clock::now()));
    result.update([](int& v) { v += 1; });
    EXPECT_TRUE(result.waitUntil(std::chrono::steady_clock::now()));
    EXPECT_EQ(result.value(), 2);
}

TEST(SyncResultTest, SecondsAlwaysShowAFraction) {
    EXPECT_EQ(detail::secondsText(5), "5.0");
    EXPECT_EQ(detail::secondsText(2.5), "2.5");
    EXPECT_EQ(detail::secondsText(0.05), "0.05");
}

}  // namespace
}  // namespace tessiva
