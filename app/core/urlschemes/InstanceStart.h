#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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

inline constexpr const char* kMainInstanceName = "tessiva-main";

InstanceStart startSingleInstance(const std::vector<std::string>& urls, platform::SingleInstance::UrlsHandler onHandOver,
                                  const std::filesystem::path& folder, const std::string& name = kMainInstanceName);

}  // namespace tessiva::app
