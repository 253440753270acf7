#pragma once

#include <exception>
#include <filesystem>
#include <string>

#include "app/support/crash/CrashReportUtilities.h"
#include "helper/CrashReporting.h"
#include "shared/logger/Logger.h"

namespace tessiva::app {

// The helper programs record their crashes into the product's one store (the main
// program sends them); a store that cannot be opened is logged and the program goes on.
inline void installPluginCrashReportingStart() {
    helper::setCrashReportingStart([](const std::string& name, const helper::CrashReportTags& tags,
                                      const std::filesystem::path& cachesPath) {
        try {
            CrashReportUtilities::startForPlugin(name, tags, cachesPath.string());
        } catch (const std::exception& e) {
            LogError(std::string("Crash reporting not started: ") + e.what());
        }
    });
}

}  // namespace tessiva::app
