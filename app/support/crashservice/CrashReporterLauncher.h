#pragma once

#include <optional>
#include <string>
#include <vector>

#include "crashreporter/CrashReporterUserReply.h"

namespace tessiva::app {

using UserReply = crashreporter::CrashReporterUserReply;

// Asks the user about a crash through the crash reporter program and returns its
// answer; every failure gives the default answer (nothing sent, nothing reset).
namespace CrashReporterLauncher {

// The reporter's arguments: 6, 8, 10 or 12 of them, the optional pairs in the order
// title, e-mail, watched identifier.
std::vector<std::string> arguments(const std::string& bundlePath, const std::string& crashedAppName,
                                   bool componentCrashed, const std::optional<std::string>& windowTitle,
                                   const std::optional<std::string>& email,
                                   const std::optional<std::string>& watchedBid);

// `bundlePath` absent: the running program's bundle. Blocks until the reporter has
// closed its output, which is as long as its window is open.
UserReply callCrashReporter(const std::optional<std::string>& bundlePath, const std::string& crashedAppName,
                            bool componentCrashed, const std::optional<std::string>& windowTitle,
                            const std::optional<std::string>& email, const std::optional<std::string>& watchedBid);

}  // namespace CrashReporterLauncher
}  // namespace tessiva::app
