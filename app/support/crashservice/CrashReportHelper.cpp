/*
 * Decides, crash event by crash event, whether a report may be sent, and when start-up may go on.
 * start gives the crash utilities two callbacks: shouldSend, which asks the user through the
 * reporter and may launch a reset, and startCompleted, which queues the end-of-start check on the
 * main thread. isResetingAtStartUp_ ties them together: while it is set, events are dropped
 * without asking and start-up is held. The constructor and shouldSend also keep the no-crashes
 * date up to date.
 */
#include "app/support/crashservice/CrashReportHelper.h"

#include <fmt/format.h>

#include "shared/logger/Logger.h"

namespace tessiva::app {

const std::vector<std::string>& crashReportSubsystems() {
    static const std::vector<std::string> names{
        "com.brakvel.safari.Brakvel", "com.brakvel.safari.Brakvel.Extension",
        "ZX9R4KDLQW.com.brakvel.safari.Brakvel.Helper", "com.brakvel.safari.Brakvel.BlockerMail",
        "com.brakvel.safari.Brakvel.Sievelet"};
    return names;
}

UserDefaultsNoCrashesDate::UserDefaultsNoCrashesDate(std::shared_ptr<platform::UserDefaults> defaults)
    : defaults_(std::move(defaults)) {}

std::optional<LogDate> UserDefaultsNoCrashesDate::rateUsNoCrashesDate() const {
    const auto value = defaults_->object("rateUsNoCrashesDate");
    if (!value) return std::nullopt;
    const auto* date = value->get<platform::PreferenceDate>();
    // A stored value of another type counts as no date, so the constructor writes a fresh one over
    // it.
    if (!date) return std::nullopt;
    return LogDate(std::chrono::duration_cast<LogDate::duration>(std::chrono::duration<double>(date->unixSeconds)));
}

void UserDefaultsNoCrashesDate::setRateUsNoCrashesDate(LogDate date) {
    defaults_->set("rateUsNoCrashesDate",
                   platform::PreferenceDate{std::chrono::duration<double>(date.time_since_epoch()).count()});
}

CrashReportHelperImpl::CrashReportHelperImpl(Dependencies dependencies) : deps_(std::move(dependencies)) {
    if (!deps_.clock) deps_.clock = runtime::Clock::system();
    // Needs the clock chosen above. A date that is already stored is kept, so a relaunch does not
    // restart the period.
    if (!deps_.appMetadata->rateUsNoCrashesDate()) deps_.appMetadata->setRateUsNoCrashesDate(deps_.clock->wallNow());
}

CrashReportHelperImpl::~CrashReportHelperImpl() { LogDebug(fmt::format("CrashReportHelperImpl {} deinit", fmt::ptr(this))); }

void CrashReportHelperImpl::setOnEndStart(std::function<void()> onEndStart) {
    std::lock_guard lock(mutex_);
    onEndStart_ = std::move(onEndStart);
}

void CrashReportHelperImpl::callOnEndStart() {
    // exchange returns the old value, so only the first caller gets past this line.
    if (startEnded_.exchange(true)) return;
    std::function<void()> onEndStart;
    {
        std::lock_guard lock(mutex_);
        // Copied under the lock and called after its release, so a callback that itself calls
        // setOnEndStart does not deadlock on mutex_.
        onEndStart = onEndStart_;
    }
    if (onEndStart) onEndStart();
}

void CrashReportHelperImpl::start(Start start) {
    std::map<std::string, std::string> tags{{"update.channel", "release"}};
    for (const auto& [key, value] : start.tags) tags[key] = value;
    CrashReportUtilities::AppStart appStart;
    appStart.service = std::move(start.service);
    appStart.tags = std::move(tags);
    appStart.subsystems = crashReportSubsystems();
    appStart.cachesPath = std::move(start.cachesPath);
    appStart.productId = std::move(start.productId);
    appStart.completion = [this] { startCompleted(); };
    appStart.shouldSend = [this](CrashEvent& event) { return shouldSend(event); };
    CrashReportUtilities::startForApp(std::move(appStart));
}

void CrashReportHelperImpl::startCompleted() {
    deps_.mainAsync([this] {
        // The flag is read when the queued work runs, not when sending ends. If a reset is still
        // pending then, a declined one makes the call instead.
        if (!isResetingAtStartUp_.load()) callOnEndStart();
    });
}

bool CrashReportHelperImpl::shouldSend(CrashEvent& event) {
    deps_.appMetadata->setRateUsNoCrashesDate(deps_.clock->wallNow());
    if (isResetingAtStartUp_.load()) return false;
    const std::string name = isComponentCrash(event) ? deps_.componentName : "Tessiva";
    const auto email = deps_.defaults->stringForKey("feedbackEmail");
    UserReply reply;
    deps_.mainSync([&] { reply = askUser(name, email); });
    if (!reply.email.empty()) deps_.defaults->set("feedbackEmail", reply.email);
    if (reply.send) setComment(event, reply.notes, reply.email);
    if (reply.reset) {
        // Set before runReset because the callback may arrive before that call returns. A
        // confirmed reset leaves it set, which keeps start-up held.
        isResetingAtStartUp_ = true;
        deps_.runReset(deps_.appResetService, [this](bool reset) {
            if (reset) return;
            deps_.mainAsync([this] {
                isResetingAtStartUp_ = false;
                callOnEndStart();
            });
        });
    }
    return reply.send && !isResetingAtStartUp_.load();
}

UserReply CrashReportHelperImpl::askUser(const std::string& crashedAppName, const std::optional<std::string>& email) {
    return CrashReporterLauncher::callCrashReporter(deps_.bundlePath, crashedAppName, false, deps_.windowTitle, email,
                                                    "com.brakvel.safari.Brakvel");
}

}  // namespace tessiva::app
