/*
 * Decides at startup whether this process becomes the running instance or passes its URLs to the
 * one that already runs, and lets other programs test for or watch the main program. The claim on
 * the instance lock settles the role. All these functions must use the same folder and name to
 * meet on the same lock.
 */
#include "app/core/urlschemes/InstanceStart.h"

#include <fmt/format.h>
#include <strings.h>

#include "app/core/urlschemes/InternalURL.h"
#include "app/core/urlschemes/UrlComponents.h"
#include "platform/paths/DataPaths.h"
#include "shared/logger/Logger.h"

namespace tessiva::app {

bool isInternalScheme(std::string_view scheme) {
    // Sizes are compared first: strncasecmp alone would accept a longer scheme that merely begins
    // with the internal one.
    return scheme.size() == kInternalScheme.size() &&
           ::strncasecmp(scheme.data(), kInternalScheme.data(), scheme.size()) == 0;
}

std::vector<std::string> internalUrlsFromArguments(const std::vector<std::string>& arguments) {
    std::vector<std::string> urls;
    for (const auto& argument : arguments) {
        const auto components = UrlComponents::parse(argument);
        // The argument is kept as it was passed, not rebuilt from its parts; arguments that do not
        // parse are skipped.
        if (components && isInternalScheme(components->scheme)) urls.push_back(argument);
    }
    return urls;
}

InstanceStart startSingleInstance(const std::vector<std::string>& urls, platform::SingleInstance::UrlsHandler onHandOver,
                                  const std::filesystem::path& folder, const std::string& name) {
    // Claiming comes before handing over, so the first start never looks for a peer. onHandOver is
    // used only on this branch.
    if (auto instance = platform::SingleInstance::claim(folder, name)) {
        instance->serve(std::move(onHandOver));
        return {InstanceStart::Outcome::running, std::move(instance)};
    }
    if (platform::SingleInstance::handOver(folder, name, urls)) {
        LogInfo(fmt::format("Handed {} URL(s) to the running instance", urls.size()));
        return {InstanceStart::Outcome::handedOver, nullptr};
    }
    LogError("Another instance runs but did not take the hand-over");
    return {InstanceStart::Outcome::otherInstanceSilent, nullptr};
}

bool isMainProgramRunning(const std::filesystem::path& runtimeFolder) {
    return platform::SingleInstance::isClaimed(runtimeFolder, kMainInstanceName);
}

bool isMainProgramRunning() {
    try {
        return isMainProgramRunning(platform::runtimeFolder());
    } catch (const std::exception& e) {
        LogError(std::string("The main program's instance lock cannot be read: ") + e.what());
        // A failed lookup is logged and reads as "not running", so callers need no handler of
        // their own.
        return false;
    }
}

std::unique_ptr<platform::InstanceEndWatch> watchMainProgramEnd(const std::filesystem::path& runtimeFolder,
                                                                std::function<void()> onEnded) {
    return platform::watchInstanceEnd(platform::SingleInstance::lockFile(runtimeFolder, kMainInstanceName),
                                      std::move(onEnded));
}

}  // namespace tessiva::app
