#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include "platform/runtime/Runtime.h"

namespace tessiva::extension {

// How the desktop opens an application or a URL with it.
struct OpenConfiguration {
    bool activates = false;
    bool hides = false;
    bool addsToRecentItems = false;
    bool createsNewInstance = false;

    bool operator==(const OpenConfiguration&) const = default;
};

// In the background, hidden; made once.
const OpenConfiguration& backgroundOpenConfiguration();
// Brought to the front; made once.
const OpenConfiguration& foregroundOpenConfiguration();

// No application is registered for the URL.
class MainAppDiscoveryError : public std::runtime_error {
public:
    enum class Code { mainAppNotFounded };
    MainAppDiscoveryError() : std::runtime_error("No application opens the URL"), code(Code::mainAppNotFounded) {}
    Code code;
};

// Finds and starts the main application and hands it internal-URL commands.
class MainAppDiscovery {
public:
    virtual ~MainAppDiscovery() = default;

    // Starts the main application in the background when it is installed; returns at
    // once and never fails.
    virtual void launchMainApp() = 0;

    // Opens `url` with the application registered for it; throws MainAppDiscoveryError
    // when there is none, or the desktop's error.
    virtual runtime::Task<void> open(std::string url, OpenConfiguration configuration) = 0;

    // The internal command "open_settings" (with the query item "page" when a page is
    // given), opened in the foreground.
    virtual runtime::Task<void> openSettings(std::optional<std::string> page);

    // The internal command "subscribe_filter" with the list's address as the item
    // "url", opened in the foreground.
    virtual runtime::Task<void> subscribeCustomFilter(std::string url);
};

}  // namespace tessiva::extension
