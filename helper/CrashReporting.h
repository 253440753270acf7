#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "shared/identity/ProcessIdentity.h"

namespace tessiva::helper {

using CrashReportTags = std::map<std::string, std::string>;

// The crash-report integration's start for a program other than the main one: its
// name, its tags and the shared crash-report folder.
using CrashReportingStart =
    std::function<void(const std::string& name, const CrashReportTags& tags, const std::filesystem::path& cachesPath)>;

// Installed by the crash-report integration when the program links it.
void setCrashReportingStart(CrashReportingStart start);

// Starts crash reporting under the identity's name with "update.channel" = "release"
// and `tags`. Without an integration it says so once in the log.
void startCrashReporting(ProcessIdentity identity, const CrashReportTags& tags = {});

}  // namespace tessiva::helper
