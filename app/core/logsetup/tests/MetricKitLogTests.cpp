/*
 * Checks the log lines built from metric and diagnostic payloads, and the records a subscriber
 * leaves when it is started, stopped and fed. Small builders fill in only the time range of a
 * payload, so a test sets just the fields it expects to see in the text. The expected strings are
 * compared whole, so order, rounding and units are part of what is fixed here.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "app/core/logsetup/MetricKitLog.h"
#include "testsupport/CapturingLogHandler.h"

namespace tessiva::app {
namespace {

using Clock = std::chrono::system_clock;

MetricPayload metrics(Clock::time_point begin, Clock::time_point end) {
    MetricPayload p;
    p.timeBegin = begin;
    p.timeEnd = end;
    return p;
}

DiagnosticPayload diagnostics(Clock::time_point begin, Clock::time_point end) {
    DiagnosticPayload p;
    p.timeBegin = begin;
    p.timeEnd = end;
    return p;
}

// Noon, local time, on the given day of January 2026.
Clock::time_point jan(int day) {
    // tm_year counts from 1900, so 126 is 2026, and tm_mon counts from 0. The value -1 in tm_isdst
    // lets mktime work out daylight saving itself.
    std::tm t{};
    t.tm_year = 126;
    t.tm_mon = 0;
    t.tm_mday = day;
    t.tm_hour = 12;
    t.tm_isdst = -1;
    return Clock::from_time_t(std::mktime(&t));
}

TEST(MetricKitLogTest, PercentileIsTheMidpointOfTheBucketThatReachesTheTarget) {
    // Ten samples at 0.9 give a target of 9. The first bucket reaches 5 and the second 10, so the
    // answer is the middle of 1 and 3. At 0.5 the target of 5 is met exactly by the first bucket,
    // which must count as reached.
    EXPECT_EQ(histogramPercentile({{0, 1, 5}, {1, 3, 5}}, 0.9), 2.0);
    EXPECT_EQ(histogramPercentile({{0, 1, 5}, {1, 3, 5}}, 0.5), 0.5);
    EXPECT_EQ(histogramPercentile({{0, 1, 0}}, 0.5), std::nullopt);
    EXPECT_EQ(histogramPercentile({}, 0.9), std::nullopt);
}

TEST(MetricKitLogTest, MetricsSummaries) {
    // A range that begins and ends on the same day prints one date instead of two.
    MetricPayload empty = metrics(jan(2), jan(2));
    EXPECT_EQ(metricsSummary(empty), "[MetricKit] Metrics (2026-01-02): no data");

    MetricPayload full = metrics(jan(2), jan(3));
    full.cpuTimeSeconds = 12.34;
    full.peakMemoryMegabytes = 256;
    // 1.25 is exact in binary, so printing one decimal rounds the tie to the even digit and gives
    // 1.2, not 1.3.
    full.logicalWritesMegabytes = 1.25;
    full.gpuTimeSeconds = 0.04;
    full.applicationTime = MetricPayload::ApplicationTime{3600, 60.5};
    // The second histogram is empty, and the expected line has no item for it.
    full.launch = MetricPayload::Launch{{{0, 1, 3}}, {}};
    full.hangTime = DurationHistogram{{0, 1, 5}, {1, 3, 5}};
    full.exits = MetricPayload::Exits{2, 0};
    EXPECT_EQ(metricsSummary(full),
              "[MetricKit] Metrics (2026-01-02 - 2026-01-03): cpu=12.3s, peakMem=256.0MB, diskWrites=1.2MB, "
              "gpu=0.0s, fgTime=3600.0s, bgTime=60.5s, coldLaunchP50=0.50s, hangP90=2.00s, abnormalExits=2");
}

TEST(MetricKitLogTest, DiagnosticsSummaries) {
    DiagnosticPayload quiet = diagnostics(jan(2), jan(2));
    EXPECT_EQ(diagnosticsSummary(quiet), std::nullopt);
    DiagnosticPayload busy = diagnostics(jan(2), jan(2));
    busy.hangDurationsSeconds = {1.5, 3.0};
    busy.crashes = 1;
    busy.diskWriteExceptions = 2;
    EXPECT_EQ(diagnosticsSummary(busy),
              "[MetricKit] Diagnostics (2026-01-02): hangs=2 (1.5s, 3.0s), crashes=1, diskExceptions=2");
}

TEST(MetricKitSubscriberTest, StartsAndStopsOnce) {
    testing::ScopedLogCapture capture(LogLevel::info);
    MetricKitSubscriberImpl subscriber;
    subscriber.start();
    subscriber.start();
    subscriber.stop();
    subscriber.stop();
    // An empty batch and a diagnostics payload with no events must log nothing, so the record
    // count stays at two: one from the first start and one from the first stop.
    subscriber.didReceive(std::vector<MetricPayload>{});
    subscriber.didReceive(std::vector<DiagnosticPayload>{diagnostics(jan(2), jan(2))});
    const auto texts = capture.texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_NE(texts[0].find("[MetricKit] Subscriber registered"), std::string::npos);
    EXPECT_NE(texts[1].find("[MetricKit] Subscriber removed"), std::string::npos);
}

}  // namespace
}  // namespace tessiva::app
