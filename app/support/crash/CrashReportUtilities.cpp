/*
 * Sets up the crash client for the helper programs and the main application, and decides which
 * stored reports leave the machine. Helpers either only record or hand their events to a callback.
 * The main application starts the client, sends what is stored and then watches the report folder,
 * each change there leading to another send run. In a run the client calls beforeSend for an
 * event, which asks or reuses a decision and attaches the user id and recent log lines. The state
 * shared between these threads sits behind one mutex, which is released before foreign code is
 * called.
 */
#include "app/support/crash/CrashReportUtilities.h"

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "app/core/backend/BackendResponse.h"
#include "shared/logger/Logger.h"
#include "shared/logger/export/LogManager.h"
#include "shared/monitors/FileSystemMonitor.h"
#include "shared/posix/PosixFile.h"
#include "shared/strings/SensitiveData.h"

namespace tessiva::app {

std::atomic<bool> CrashReportUtilities::debugClient{false};

namespace {

// What beforeSend needs from startForApp. It is replaced as a whole through the shared pointer, so
// a call that took its copy under the lock can go on using it after a new start.
struct AppState {
    std::vector<std::string> subsystems;
    std::string productId;
    CrashReportUtilities::Decision shouldSend;
};

std::mutex mutex;  // guards everything below
CrashReportUtilities::Environment environment;
// Keyed by component name. A send run empties it at its start and at its end, so answers do not
// carry over from one run to the next.
std::map<std::string, EventInfo> decisions;
std::shared_ptr<AppState> appState;
// Without a service address nothing is sent, by configuration: not an error.
bool serviceConfigured = false;
std::shared_ptr<FileSystemMonitor> activeMonitor;

// Fills the gaps in a copy, so the stored environment stays as it was set and the defaults are
// worked out again on each call. The default main queue runs the work at once on the calling
// thread.
CrashReportUtilities::Environment currentEnvironment() {
    std::lock_guard lock(mutex);
    auto env = environment;
    if (!env.clock) env.clock = runtime::Clock::system();
    if (!env.mainQueue) env.mainQueue = [](std::function<void()> work) { work(); };
    if (!env.logManager) env.logManager = LogManager::shared();
    if (env.temporaryFolder.empty()) env.temporaryFolder = std::filesystem::temp_directory_path().string();
    return env;
}

// The arguments in /proc/self/cmdline are separated by null bytes, so reading up to the first one
// gives the program as it was invoked. A file that cannot be opened leaves the text empty and
// gives "unknown".
std::string firstArgument() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string first;
    std::getline(in, first, '\0');
    return first.empty() ? "unknown" : first;
}

crash::Options baseOptions(const std::optional<std::map<std::string, std::string>>& tags, const std::string& cachesPath,
                           const std::optional<std::string>& release, const std::optional<std::string>& dist) {
    crash::Options options;
    options.debug = CrashReportUtilities::debugClient.load();
    options.release = release;
    options.dist = dist;
    options.cacheDirectory = cachesPath;
    // reportsFolderPath uses the same name; change both together, or the monitor may watch a
    // folder other than the client's.
    options.bundleName = "BK";
    options.tags = tags.value_or(std::map<std::string, std::string>{});
    options.extras = {{"exec_path", firstArgument()}};
    return options;
}

void installLogOutput() { crash::CrashClient::setLogOutput(std::make_shared<CrashReportLogOutput>()); }

class ReportsMonitorDelegate final : public FileSystemMonitorDelegate {
public:
    void fileSystemMonitor(FileSystemMonitor& monitor, FileSystemEvent) override {
        std::error_code ec;
        std::filesystem::directory_iterator entries(monitor.path(), ec);
        // Removing reports changes the folder too. Stopping on an empty or unreadable folder keeps
        // the end of one run from scheduling the next.
        if (ec || entries == std::filesystem::directory_iterator()) return;
        CrashReportUtilities::sendAllCrashReports(1.0, nullptr);
    }
};

// One delegate serves every monitor, as it holds no state; the static keeps it alive whether or
// not a monitor owns a reference.
std::shared_ptr<ReportsMonitorDelegate> monitorDelegate() {
    static const auto delegate = std::make_shared<ReportsMonitorDelegate>();
    return delegate;
}

// Seconds since the epoch with three decimals: 1700000000 and a half gives "1700000000.500".
std::string timeText(LogDate date) {
    return fmt::format("{:.3f}", std::chrono::duration<double>(date.time_since_epoch()).count());
}

}  // namespace

// Splits off the name, then the level. "[Crash] [error] d" gives the name "Crash" and the rest
// "[error] d", which is logged as "d" at error level.
void CrashReportLogOutput::log(const std::string& line) {
    struct LevelPart {
        const char* prefix;
        LogLevel level;
    };
    static const LevelPart parts[] = {{"[debug] ", LogLevel::debug},
                                      {"[warning] ", LogLevel::warning},
                                      {"[info] ", LogLevel::info},
                                      {"[error] ", LogLevel::error},
                                      {"[fatal] ", LogLevel::error}};
    std::string name = "CrashClient";
    std::string rest = line;
    if (line.rfind("[", 0) == 0) {
        const auto close = line.find("] ");
        if (close != std::string::npos) {
            name = line.substr(1, close - 1);
            rest = line.substr(close + 2);
        }
    }
    for (const auto& part : parts) {
        if (rest.rfind(part.prefix, 0) == 0) {
            Logger::shared().logText(part.level, rest.substr(strlen(part.prefix)), name, "");
            return;
        }
    }
    // With no known level the whole line is logged, brackets included, so nothing is lost:
    // "[Crash] [trace] f" stays as it is, at info level under the name "Crash".
    Logger::shared().logText(LogLevel::info, line, name, "");
}

std::string EventInfo::description() const {
    return fmt::format("EventInfo(email: {}, name: {}, date: {}, shouldSend: {})", email.value_or("nil"), name,
                       timeText(date), shouldSend);
}

std::optional<CrashServiceSettings> CrashServiceSettings::load(const std::string& path) {
    const std::string text = BackendSecret::load(path);
    if (text.empty()) return std::nullopt;
    try {
        const auto json = nlohmann::json::parse(text);
        // The address is required and the key may be absent, leaving it empty. A value of another
        // type throws and ends in the handler below.
        CrashServiceSettings settings{json.at("url").get<std::string>(), json.value("key", std::string())};
        if (settings.address.rfind("https://", 0) != 0 && settings.address.rfind("http://", 0) != 0) {
            LogError("The crash-report service settings name no http or https address");
            return std::nullopt;
        }
        return settings;
    } catch (const std::exception&) {
        // The text may hold the key: say only that it is malformed.
        LogError("The crash-report service settings are not a JSON object with a \"url\" text");
        return std::nullopt;
    }
}

const std::optional<CrashServiceSettings>& CrashServiceSettings::shared() {
    // Read once, so a changed file counts only after a restart. The object is not deleted, which
    // keeps the reference valid even while other statics are being destroyed at exit.
    static const auto* const settings = new std::optional<CrashServiceSettings>(load(TESSIVA_CRASH_SERVICE_PATH));
    return *settings;
}

// Replaces all the fields at once. A send run already scheduled keeps the main queue it captured.
void CrashReportUtilities::setEnvironment(Environment env) {
    std::lock_guard lock(mutex);
    environment = std::move(env);
}

void CrashReportUtilities::startForPlugin(const std::string& name,
                                          const std::optional<std::map<std::string, std::string>>& tags,
                                          const std::string& cachesPath, const std::optional<std::string>& release,
                                          const std::optional<std::string>& dist) {
    installLogOutput();
    auto options = baseOptions(tags, cachesPath, release, dist);
    // Set after the caller's tags are copied, so the name wins over a "component" tag among them.
    // beforeSend later keeps its decisions under this tag.
    options.tags["component"] = name;
    options.extras["component"] = name;
    options.deleteBehaviour = crash::DeleteBehaviour::never;
    // This program only records: the reports stay in the store for the main application to send.
    options.sendStoredReportsAtStartup = false;
    crash::CrashClient::start(std::move(options));
}

// Here the stored events are worked through at startup, and "sending" one means passing it to
// processEvent. The callback is copied into the hook, so it must stay usable for as long as the
// client may call it.
void CrashReportUtilities::startForPlugin(const std::string& name,
                                          const std::optional<std::map<std::string, std::string>>& tags,
                                          const std::string& cachesPath, const std::optional<std::string>& release,
                                          const std::optional<std::string>& dist,
                                          std::function<void(const std::optional<CrashEvent>&)> processEvent) {
    installLogOutput();
    auto options = baseOptions(tags, cachesPath, release, dist);
    options.tags["component"] = name;
    options.extras["component"] = name;
    // An address nobody answers: the hook hands each event over and drops it.
    options.serviceAddress = "http://127.0.0.1:9/";
    options.deleteBehaviour = crash::DeleteBehaviour::onSuccess;
    options.sendStoredReportsAtStartup = true;
    options.beforeSend = [processEvent](CrashEvent event) -> std::optional<CrashEvent> {
        if (processEvent) processEvent(event);
        // An empty result tells the client to send nothing.
        return std::nullopt;
    };
    crash::CrashClient::start(std::move(options));
}

std::string CrashReportUtilities::reportsFolderPath(const std::string& cachesPath) {
    return crash::reportsFolder(cachesPath, "BK").string();
}

// The order matters: beforeSend reads the shared state, so that is in place before the client
// starts, and the client must run before the first send.
void CrashReportUtilities::startForApp(AppStart start) {
    installLogOutput();
    auto options = baseOptions(start.tags, start.cachesPath, start.release, start.dist);
    if (start.service) {
        options.serviceAddress = start.service->address;
        options.serviceKey = start.service->key;
    }
    {
        std::lock_guard lock(mutex);
        // Only decides how a failed run is logged: as an error with an address, as information
        // without one.
        serviceConfigured = options.serviceAddress && !options.serviceAddress->empty();
    }
    options.deleteBehaviour = crash::DeleteBehaviour::always;
    options.sendStoredReportsAtStartup = false;
    options.beforeSend = [](CrashEvent event) { return beforeSend(std::move(event)); };
    {
        std::lock_guard lock(mutex);
        appState = std::make_shared<AppState>(AppState{start.subsystems, start.productId, start.shouldSend});
    }
    crash::CrashClient::start(std::move(options));

    // Replaces the client's own startup sending, so that the first run also goes through the clock
    // and the main queue and reports its end through completion.
    sendAllCrashReports(0, start.completion);

    const std::string path = reportsFolderPath(start.cachesPath);
    // Watched up to the product's own caches folder only: above it every write of any
    // program (all of /tmp, say) would be an event.
    std::error_code ignored;
    std::filesystem::create_directories(start.cachesPath, ignored);
    auto monitor = FileSystemMonitor::create(path, start.cachesPath);
    monitor->setDelegate(monitorDelegate());
    const bool started = monitor->startMonitoring();
    {
        std::lock_guard lock(mutex);
        // Keeps the monitor alive after this method returns; a second start replaces the earlier
        // one.
        activeMonitor = monitor;
    }
    LogDebug(std::string(started ? "Started " : "Failed to start ") + " monitoring folder " + path);
}

// The run passes from the clock to the main queue and then to the client, whose callback ends it.
// The call itself returns after scheduling, so only completion tells when the run is over.
void CrashReportUtilities::sendAllCrashReports(double delaySeconds, std::function<void()> completion) {
    const auto env = currentEnvironment();
    const auto delay = std::chrono::duration_cast<runtime::Clock::Duration>(std::chrono::duration<double>(delaySeconds));
    auto mainQueue = env.mainQueue;
    env.clock->schedule(delay, [mainQueue, completion = std::move(completion)]() mutable {
        mainQueue([completion = std::move(completion)]() mutable {
            {
                std::lock_guard lock(mutex);
                // Each run asks afresh, even if events handled between runs left answers behind.
                decisions.clear();
            }
            crash::CrashClient::sendAllCrashReports([completion](std::optional<std::string> error) {
                bool configured = false;
                {
                    std::lock_guard lock(mutex);
                    configured = serviceConfigured;
                }
                if (error && configured) LogError(*error);
                if (error && !configured) LogInfo("Crash reports stay stored: " + *error);
                // Called before the lock is taken: the mutex is not recursive, so a completion
                // that calls lastDecisions would otherwise deadlock. It can still read this run's
                // decisions.
                if (completion) completion();
                std::lock_guard lock(mutex);
                decisions.clear();
            });
        });
    });
}

void CrashReportUtilities::processEvent(const CrashEvent& event) {
    LogInfo("Processing event with id:" + event.eventId);
    crash::CrashClient::captureEvent(event);
}

// Returns the lines of each saved log file under the file's name without its last extension, so
// "a.b.log" becomes "a.b". On a failure it returns what was gathered so far.
std::map<std::string, std::vector<std::string>> CrashReportUtilities::applicationLog(
    const std::vector<std::string>& subsystems, LogDate eventDate) {
    const auto env = currentEnvironment();
    LogSavingOpts opts;
    // The window ends at the given date and reaches back 1800 seconds. beforeSend passes the event
    // time plus 3 seconds, so an event at 10000 gets the log from 8203 to 10003.
    opts.startDate = eventDate - std::chrono::duration_cast<LogDate::duration>(std::chrono::duration<double>(LOG_INTERVAL));
    opts.endDate = eventDate;
    opts.maxSize = LOG_MAX_SIZE;
    std::map<std::string, std::vector<std::string>> result;
    std::string folder;
    try {
        folder = makeTempFolder("log", env.temporaryFolder, __func__);
        const auto files = env.logManager->saveLogs(LogSubsystemSelector::some(subsystems), folder, opts);
        for (const auto& file : files) {
            std::ifstream in(file, std::ios::binary);
            if (!in) continue;
            std::vector<std::string> lines;
            for (std::string line; std::getline(in, line);) {
                // Drops the record separator character that may start a line.
                if (!line.empty() && line.front() == '\x1e') line.erase(0, 1);
                lines.push_back(strippingSensitiveData(line));
            }
            if (!lines.empty()) result[std::filesystem::path(file).stem().string()] = std::move(lines);
        }
    } catch (const std::exception& error) {
        LogError(std::string("Collecting the application logs for the crash report failed: ") + error.what());
    }
    // Runs after a failure too, as the folder may already hold log files. The error code keeps a
    // failed removal from throwing.
    if (!folder.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    return result;
}

// Reuses a recent yes for the same component or asks the question, then completes the event. On
// reuse the question does not see the event, so anything it would have added is absent.
std::optional<CrashEvent> CrashReportUtilities::beforeSend(CrashEvent event) {
    const LogDate eventDate = event.timestamp ? LogDate(std::chrono::duration_cast<LogDate::duration>(
                                                    std::chrono::duration<double>(*event.timestamp)))
                                              : currentEnvironment().clock->wallNow();
    // The default applies only to a missing tag; an empty one stays a component of its own.
    const std::string component = event.tag("component").value_or(kMainComponentName);
    std::shared_ptr<AppState> state;
    std::optional<EventInfo> entry;
    {
        std::lock_guard lock(mutex);
        state = appState;
        auto it = decisions.find(component);
        // Only a yes is reused, for up to six hours: 21600 seconds after the remembered event
        // still counts, 21601 does not. The difference is signed, so an older event always falls
        // within the limit.
        if (it != decisions.end() && it->second.shouldSend && eventDate - it->second.date <= std::chrono::seconds(21600)) {
            entry = it->second;
        }
    }
    if (!entry) {
        // Asked without the lock: the question may take as long as the user does.
        const bool decision = state && state->shouldSend ? state->shouldSend(event) : false;
        // Read after the question, which may change the event, so a hash it sets through
        // setComment is remembered too.
        entry = EventInfo{event.tag("email_hash"), component, eventDate, decision};
    }
    {
        std::lock_guard lock(mutex);
        // A reused entry goes back with its old date, so reuse does not extend the six hours.
        decisions[component] = *entry;
    }
    if (!entry->shouldSend) return std::nullopt;
    // state is not null here: a yes needs a question, which only a started application has, and
    // appState is not reset afterwards.
    event.userId = state->productId;
    addExtra(event, nlohmann::json(applicationLog(state->subsystems, eventDate + std::chrono::seconds(3))));
    LogDebug("About to send: " + entry->description());
    return event;
}

// Empty until startForApp has stored a monitor.
std::shared_ptr<FileSystemMonitor> CrashReportUtilities::reportsMonitor() {
    std::lock_guard lock(mutex);
    return activeMonitor;
}

std::map<std::string, EventInfo> CrashReportUtilities::lastDecisions() {
    std::lock_guard lock(mutex);
    return decisions;
}

}  // namespace tessiva::app
