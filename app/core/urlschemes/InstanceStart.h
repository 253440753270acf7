#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/storage/support/ProductIdentifiers.h"
#include "platform/instancelock/InstanceLock.h"
#include "platform/urlhandler/SingleInstance.h"

namespace tessiva::app {

// The internal-scheme URLs among the program's arguments, in order (the scheme is
// matched without regard to case: desktops and browsers pass it lower-cased).
std::vector<std::string> internalUrlsFromArguments(const std::vector<std::string>& arguments);
bool isInternalScheme(std::string_view scheme);

// What the main program does first with its URLs: it becomes the running instance and
// takes later starts' URLs through `onHandOver`, or it hands its URLs to the instance
// that runs already and ends.
struct InstanceStart {
    enum class Outcome { running, handedOver, otherInstanceSilent };
    Outcome outcome;
    std::unique_ptr<platform::SingleInstance> instance;  // only when running
};

// The main program's instance is named after its bundle identifier: its lock is
// "<runtime>/<identifier>.lock", which the login helper, the crash reporter and the
// extension watch.
inline constexpr const char* kMainInstanceName = kMainBundleIdentifier;

// Whether the main program runs, tested without taking its lock.
bool isMainProgramRunning(const std::filesystem::path& runtimeFolder);
bool isMainProgramRunning();

// Waits for the running main program to end; `onEnded` runs once, on the watch's own
// thread. Nothing when it does not run now. Dropping the watch ends the wait.
std::unique_ptr<platform::InstanceEndWatch> watchMainProgramEnd(const std::filesystem::path& runtimeFolder,
                                                                std::function<void()> onEnded);

InstanceStart startSingleInstance(const std::vector<std::string>& urls, platform::SingleInstance::UrlsHandler onHandOver,
                                  const std::filesystem::path& folder, const std::string& name = kMainInstanceName);

}  // namespace tessiva::app
