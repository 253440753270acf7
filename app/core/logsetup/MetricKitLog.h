#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/core/async/RestartableService.h"

namespace tessiva::app {

// Metric and diagnostic payloads as a system metrics facility delivers them. Linux
// has no such facility: nothing is collected, but payloads handed to the subscriber
// are summarised in the log the same way.
struct HistogramBucket {
    double startSeconds = 0;
    double endSeconds = 0;
    long count = 0;
};
using DurationHistogram = std::vector<HistogramBucket>;

struct MetricPayload {
    std::chrono::system_clock::time_point timeBegin;
    std::chrono::system_clock::time_point timeEnd;
    std::optional<double> cpuTimeSeconds;
    std::optional<double> peakMemoryMegabytes;
    std::optional<double> logicalWritesMegabytes;
    std::optional<double> gpuTimeSeconds;
    struct ApplicationTime {
        double foregroundSeconds = 0;
        double backgroundSeconds = 0;
    };
    std::optional<ApplicationTime> applicationTime;
    struct Launch {
        DurationHistogram timeToFirstDraw;
        DurationHistogram resumeTime;
    };
    std::optional<Launch> launch;
    std::optional<DurationHistogram> hangTime;  // the responsiveness group
    struct Exits {
        long abnormal = 0;  // abnormal and watchdog exits, foreground and background together
        long memoryLimit = 0;
    };
    std::optional<Exits> exits;
};

struct DiagnosticPayload {
    std::chrono::system_clock::time_point timeBegin;
    std::chrono::system_clock::time_point timeEnd;
    std::vector<double> hangDurationsSeconds;
    long crashes = 0;
    long cpuExceptions = 0;
    long diskWriteExceptions = 0;
};

// The midpoint of the bucket where the running count first reaches ceil(share * total).
std::optional<double> histogramPercentile(const DurationHistogram& histogram, double share);

std::string payloadPeriod(std::chrono::system_clock::time_point begin, std::chrono::system_clock::time_point end);
std::string metricsSummary(const MetricPayload& payload);
std::optional<std::string> diagnosticsSummary(const DiagnosticPayload& payload);

class MetricKitSubscriberImpl final : public RestartableService {
public:
    bool isStarted() const override { return started_; }
    void start() override;
    void stop() override;

    void didReceive(const std::vector<MetricPayload>& payloads);
    void didReceive(const std::vector<DiagnosticPayload>& payloads);

private:
    bool started_ = false;
};

}  // namespace tessiva::app
