#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/core/lifecycle/AppReset.h"
#include "app/support/crash/CrashReportUtilities.h"
#include "app/support/crashservice/CrashReporterLauncher.h"
#include "platform/preferences/UserDefaults.h"
#include "platform/runtime/Clock.h"

namespace tessiva::app {

// The log subsystems of the five programs, in the order their logs are attached.
const std::vector<std::string>& crashReportSubsystems();

// What the crash-report service needs of the application metadata: the date since
// which the application has not crashed, which the review prompt reads.
class NoCrashesDateStore {
public:
    virtual ~NoCrashesDateStore() = default;
    virtual std::optional<LogDate> rateUsNoCrashesDate() const = 0;
    virtual void setRateUsNoCrashesDate(LogDate date) = 0;
};

// Kept under "rateUsNoCrashesDate" in the standard user defaults.
class UserDefaultsNoCrashesDate final : public NoCrashesDateStore {
public:
    explicit UserDefaultsNoCrashesDate(std::shared_ptr<platform::UserDefaults> defaults);
    std::optional<LogDate> rateUsNoCrashesDate() const override;
    void setRateUsNoCrashesDate(LogDate date) override;

private:
    std::shared_ptr<platform::UserDefaults> defaults_;
};

class CrashReportHelper {
public:
    virtual ~CrashReportHelper() = default;
    virtual void setOnEndStart(std::function<void()> onEndStart) = 0;
};

// Starts crash reporting for the main application and asks the user, event by event,
// through the crash reporter program. Start-up goes on (`onEndStart`) once the first
// send-all of stored reports has ended, unless a reset chosen in the crash window runs.
class CrashReportHelperImpl final : public CrashReportHelper {
public:
    struct Dependencies {
        std::shared_ptr<NoCrashesDateStore> appMetadata;
        std::shared_ptr<AppResetService> appResetService;
        std::shared_ptr<platform::UserDefaults> defaults;  // "feedbackEmail"
        std::shared_ptr<runtime::Clock> clock;
        // Runs work on the main thread and waits for it (at once when already there).
        std::function<void(std::function<void()>)> mainSync;
        // Queues work on the main thread.
        std::function<void(std::function<void()>)> mainAsync;
        // Runs a detached task (the reset); its result comes back through the callback.
        std::function<void(std::shared_ptr<AppResetService>, std::function<void(bool)>)> runReset;
        std::optional<std::string> bundlePath;  // absent: the running program's bundle
        std::string componentName;              // shown when another program crashed
        std::string windowTitle;
    };

    explicit CrashReportHelperImpl(Dependencies dependencies);
    ~CrashReportHelperImpl() override;

    void setOnEndStart(std::function<void()> onEndStart) override;

    struct Start {
        std::optional<CrashServiceSettings> service;
        std::map<std::string, std::string> tags;
        std::string cachesPath;
        std::string productId;
    };
    // The default tags ("update.channel" = "release") under the given ones.
    void start(Start start);

    void startCompleted();
    bool shouldSend(CrashEvent& event);
    UserReply askUser(const std::string& crashedAppName, const std::optional<std::string>& email);
    bool isResetingAtStartUp() const { return isResetingAtStartUp_.load(); }

private:
    void callOnEndStart();

    Dependencies deps_;
    std::atomic<bool> isResetingAtStartUp_{false};
    // Start-up goes on once, whichever of the first send-all and a declined reset ends first.
    std::atomic<bool> startEnded_{false};
    mutable std::mutex mutex_;
    std::function<void()> onEndStart_ = [] {};
};

}  // namespace tessiva::app
