#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/support/crash/CrashEventOperations.h"
#include "platform/crash/CrashClient.h"
#include "shared/monitors/FileSystemMonitor.h"
#include "platform/runtime/Clock.h"
#include "shared/logger/export/LogManagerProtocol.h"

namespace tessiva::app {

// Forwards the crash client's lines, "[name] [level] text", into the product's log.
class CrashReportLogOutput final : public crash::LogOutput {
public:
    void log(const std::string& line) override;
};

// One remembered send decision.
struct EventInfo {
    std::optional<std::string> email;
    std::string name;
    LogDate date;
    bool shouldSend = false;
    std::string description() const;
};

// Where the main application's reports go: an address and its key, from an owner-only
// settings file outside the repository ({"url": …, "key": …}); never logged.
struct CrashServiceSettings {
    std::string address;
    std::string key;
    // Nothing when the file is missing, readable by others, malformed, or names no
    // http or https address.
    static std::optional<CrashServiceSettings> load(const std::string& path);
    static const std::optional<CrashServiceSettings>& shared();
};

// The product's layer over the crash client: every program records into one store;
// only the main application sends, after a decision per event.
class CrashReportUtilities {
public:
    static constexpr double LOG_INTERVAL = 1800.0;
    static constexpr int64_t LOG_MAX_SIZE = 10240;
    static std::atomic<bool> debugClient;

    using Decision = std::function<bool(CrashEvent&)>;

    // What the layer runs on: the clock of its delays, the main queue, the log store.
    struct Environment {
        std::shared_ptr<runtime::Clock> clock;
        std::function<void(std::function<void()>)> mainQueue;
        std::shared_ptr<LogManagerProtocol> logManager;  // absent: the shared one
        std::string temporaryFolder;                     // empty: the system's
    };
    static void setEnvironment(Environment environment);

    static void startForPlugin(const std::string& name, const std::optional<std::map<std::string, std::string>>& tags,
                               const std::string& cachesPath, const std::optional<std::string>& release = {},
                               const std::optional<std::string>& dist = {});
    static void startForPlugin(const std::string& name, const std::optional<std::map<std::string, std::string>>& tags,
                               const std::string& cachesPath, const std::optional<std::string>& release,
                               const std::optional<std::string>& dist,
                               std::function<void(const std::optional<CrashEvent>&)> processEvent);

    struct AppStart {
        std::optional<CrashServiceSettings> service;
        std::optional<std::map<std::string, std::string>> tags;
        std::vector<std::string> subsystems;
        std::string cachesPath;
        std::string productId;
        std::optional<std::string> release;
        std::optional<std::string> dist;
        std::function<void()> completion;
        Decision shouldSend;
    };
    // Starts the client, sends the stored reports and watches the report folder.
    static void startForApp(AppStart start);

    static void sendAllCrashReports(double delaySeconds, std::function<void()> completion);
    static void processEvent(const CrashEvent& event);
    static std::map<std::string, std::vector<std::string>> applicationLog(const std::vector<std::string>& subsystems,
                                                                         LogDate eventDate);
    // The before-send decision of the main application (the client calls it).
    static std::optional<CrashEvent> beforeSend(CrashEvent event);
    static std::map<std::string, EventInfo> lastDecisions();
    static std::shared_ptr<FileSystemMonitor> reportsMonitor();
    static std::string reportsFolderPath(const std::string& cachesPath);
};

}  // namespace tessiva::app
