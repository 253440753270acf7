#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/crash/CrashEvent.h"

namespace tessiva::crash {

enum class DeleteBehaviour { never, onSuccess, always };

// Receives each of the client's own log lines, "[Crash] [<level>] <text>".
class LogOutput {
public:
    virtual ~LogOutput() = default;
    virtual void log(const std::string& line) = 0;
};

struct Options {
    bool debug = false;
    // Where send-all posts the reports (http or https); none: the program only records.
    std::optional<std::string> serviceAddress;
    // Sent in "X-Crash-Key"; never logged.
    std::string serviceKey;
    std::optional<std::string> release;
    std::optional<std::string> dist;
    std::filesystem::path cacheDirectory;
    std::string bundleName = "BK";
    DeleteBehaviour deleteBehaviour = DeleteBehaviour::never;
    // The initial scope of every report.
    std::map<std::string, std::string> tags;
    nlohmann::json extras = nlohmann::json::object();
    bool sendStoredReportsAtStartup = false;
    // May change the event or drop it (nothing); runs on the send-all thread.
    std::function<std::optional<CrashEvent>(CrashEvent)> beforeSend;
    std::chrono::milliseconds timeout{10000};
};

inline constexpr const char* kStoreFolderName = "crashstore";
// <cache>/crashstore/<bundle>/Reports
std::filesystem::path reportsFolder(const std::filesystem::path& cacheDirectory, const std::string& bundleName);

// The crash- and usage-report client of one process.
class CrashClient {
public:
    using Completion = std::function<void(std::optional<std::string> error)>;

    static void setLogOutput(std::shared_ptr<LogOutput> output);
    // Creates the report folder and installs the crash handlers with a report prepared
    // from the options. A later start replaces the options.
    static void start(Options options);
    // Posts every stored report, one JSON POST each, on a thread of its own, then calls
    // `completion` there with the first error or nothing. Send-alls run one at a time.
    // Without a service address it ends at once with an error: nothing is sent,
    // deleted or handed to the before-send hook.
    static void sendAllCrashReports(Completion completion);
    // Returns once no send-all is running (at the end of a program or a test).
    static void waitUntilIdle();
    // Stores an event as a report, for the next send-all.
    static void captureEvent(const CrashEvent& event);
    // 32 lower-case hexadecimal digits.
    static std::string newEventId();
};

}  // namespace tessiva::crash
