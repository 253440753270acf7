/*
 * Keeps one start function for the whole process. It has to be installed before
 * startCrashReporting is called, which otherwise only logs a warning.
 */
#include "helper/CrashReporting.h"

#include <mutex>

#include "app/storage/settings/SharedSettingsStorage.h"
#include "shared/logger/Logger.h"

namespace tessiva::helper {

namespace {

std::mutex& startMutex() {
    static std::mutex mutex;
    return mutex;
}

CrashReportingStart& installedStart() {
    static CrashReportingStart start;
    return start;
}

}  // namespace

void setCrashReportingStart(CrashReportingStart start) {
    std::lock_guard guard(startMutex());
    installedStart() = std::move(start);
}

void startCrashReporting(ProcessIdentity identity, const CrashReportTags& tags) {
    CrashReportingStart start;
    {
        // Copied under the lock and called after it is released, so the start function may itself
        // install another without a deadlock.
        std::lock_guard guard(startMutex());
        start = installedStart();
    }
    const std::string name(subsystemName(identity));
    if (!start) {
        LogWarn("Crash reporting is not part of this build; crashes of " + name + " are not recorded");
        return;
    }
    CrashReportTags all{{"update.channel", "release"}};
    // The caller's tags come last and replace a default of the same key.
    for (const auto& [key, value] : tags) all[key] = value;
    start(name, all, app::crashReportsFolderPath());
}

}  // namespace tessiva::helper
