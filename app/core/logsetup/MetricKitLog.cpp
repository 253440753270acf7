/*
 * Turns metric and diagnostic payloads into one-line log summaries. Each payload becomes a list of
 * parts, and values that are absent add no part. A metric payload gives a line at info level even
 * when it is empty, whereas a diagnostic payload with nothing to report gives none; the others are
 * logged as warnings.
 */
#include "app/core/logsetup/MetricKitLog.h"

#include <cmath>
#include <ctime>
#include <fmt/format.h>

#include "shared/logger/Logger.h"

namespace tessiva::app {
namespace {

// The date is in local time, so the same moment can fall on different days in different time
// zones. localtime_r fills the caller's struct and so shares no buffer between threads.
std::string day(std::chrono::system_clock::time_point when) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    localtime_r(&t, &local);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &local);
    return text;
}

std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += ", ";
        out += parts[i];
    }
    return out;
}

}  // namespace

// Example: buckets 0-1 s with count 3 and 1-2 s with count 2 make a total of 5. Share 0.5 gives
// the target ceil(2.5) = 3, reached in the first bucket, so the result is 0.5 s; share 0.9 gives 5
// and 1.5 s. The buckets are not sorted here, so they have to arrive in ascending order.
std::optional<double> histogramPercentile(const DurationHistogram& histogram, double share) {
    std::vector<HistogramBucket> kept;
    long total = 0;
    for (const auto& bucket : histogram) {
        // Empty buckets are left out, so a histogram without samples gives no value rather than 0.
        if (bucket.count > 0) {
            kept.push_back(bucket);
            total += bucket.count;
        }
    }
    if (kept.empty() || total < 1) return std::nullopt;
    const long target = static_cast<long>(std::ceil(share * static_cast<double>(total)));
    long running = 0;
    for (const auto& bucket : kept) {
        running += bucket.count;
        if (running >= target) return (bucket.startSeconds + bucket.endSeconds) / 2;
    }
    // Reached when the target exceeds the total, as with a share above 1: share 1.5 of 4 samples
    // asks for the 6th.
    return (kept.back().startSeconds + kept.back().endSeconds) / 2;
}

std::string payloadPeriod(std::chrono::system_clock::time_point begin, std::chrono::system_clock::time_point end) {
    const auto from = day(begin), to = day(end);
    // Begin and end on the same day give one date, otherwise "2026-01-01 - 2026-01-02".
    return from == to ? from : from + " - " + to;
}

std::string metricsSummary(const MetricPayload& p) {
    std::vector<std::string> parts;
    if (p.cpuTimeSeconds) parts.push_back(fmt::format("cpu={:.1f}s", *p.cpuTimeSeconds));
    if (p.peakMemoryMegabytes) parts.push_back(fmt::format("peakMem={:.1f}MB", *p.peakMemoryMegabytes));
    if (p.logicalWritesMegabytes) parts.push_back(fmt::format("diskWrites={:.1f}MB", *p.logicalWritesMegabytes));
    if (p.gpuTimeSeconds) parts.push_back(fmt::format("gpu={:.1f}s", *p.gpuTimeSeconds));
    if (p.applicationTime) {
        parts.push_back(fmt::format("fgTime={:.1f}s", p.applicationTime->foregroundSeconds));
        parts.push_back(fmt::format("bgTime={:.1f}s", p.applicationTime->backgroundSeconds));
    }
    if (p.launch) {
        // A launch group whose histograms hold no samples adds no part.
        if (auto p50 = histogramPercentile(p.launch->timeToFirstDraw, 0.5)) {
            parts.push_back(fmt::format("coldLaunchP50={:.2f}s", *p50));
        }
        if (auto p50 = histogramPercentile(p.launch->resumeTime, 0.5)) {
            parts.push_back(fmt::format("resumeP50={:.2f}s", *p50));
        }
    }
    if (p.hangTime) {
        if (auto p90 = histogramPercentile(*p.hangTime, 0.9)) parts.push_back(fmt::format("hangP90={:.2f}s", *p90));
    }
    if (p.exits) {
        // Zero counts are not printed, so a payload holding nothing but zero exits still reads "no
        // data".
        if (p.exits->abnormal >= 1) parts.push_back(fmt::format("abnormalExits={}", p.exits->abnormal));
        if (p.exits->memoryLimit > 0) parts.push_back(fmt::format("oomExits={}", p.exits->memoryLimit));
    }
    return "[MetricKit] Metrics (" + payloadPeriod(p.timeBegin, p.timeEnd) + "): " +
           (parts.empty() ? std::string("no data") : join(parts));
}

std::optional<std::string> diagnosticsSummary(const DiagnosticPayload& p) {
    std::vector<std::string> parts;
    if (!p.hangDurationsSeconds.empty()) {
        // Hangs of 2 and 3.5 seconds give "hangs=2 (2.0s, 3.5s)".
        std::vector<std::string> durations;
        for (double d : p.hangDurationsSeconds) durations.push_back(fmt::format("{:.1f}s", d));
        parts.push_back(fmt::format("hangs={} ({})", p.hangDurationsSeconds.size(), join(durations)));
    }
    if (p.crashes > 0) parts.push_back(fmt::format("crashes={}", p.crashes));
    if (p.cpuExceptions > 0) parts.push_back(fmt::format("cpuExceptions={}", p.cpuExceptions));
    if (p.diskWriteExceptions > 0) parts.push_back(fmt::format("diskExceptions={}", p.diskWriteExceptions));
    // Tells didReceive() to log nothing for this payload.
    if (parts.empty()) return std::nullopt;
    return "[MetricKit] Diagnostics (" + payloadPeriod(p.timeBegin, p.timeEnd) + "): " + join(parts);
}

void MetricKitSubscriberImpl::start() {
    // A repeated start is ignored, so the registration is logged once until stop() is called.
    if (started_) return;
    started_ = true;
    LogInfo("[MetricKit] Subscriber registered");
}

void MetricKitSubscriberImpl::stop() {
    if (!started_) return;
    started_ = false;
    LogInfo("[MetricKit] Subscriber removed");
}

void MetricKitSubscriberImpl::didReceive(const std::vector<MetricPayload>& payloads) {
    for (const auto& p : payloads) LogInfo(metricsSummary(p));
}

void MetricKitSubscriberImpl::didReceive(const std::vector<DiagnosticPayload>& payloads) {
    for (const auto& p : payloads) {
        if (auto summary = diagnosticsSummary(p)) LogWarn(*summary);
    }
}

}  // namespace tessiva::app
