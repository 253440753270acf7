#pragma once

#include <memory>
#include <string>

#include "platform/runtime/Runtime.h"

namespace tessiva::extension {

// The active page of a browser tab.
class SafariPage {
public:
    virtual ~SafariPage() = default;
    // Sends the page script a message without user info.
    virtual void dispatchMessageToScript(const std::string& name) = 0;
    // Loads the page again, as the browser's own reload does.
    virtual void reload() = 0;
};

// A browser window.
class SafariWindow {
public:
    virtual ~SafariWindow() = default;
};

// The browser as the extension sees it: windows, tabs, pages and toolbar.
class SafariApp {
public:
    virtual ~SafariApp() = default;

    // The browser's active window, if it has one.
    virtual runtime::Task<std::shared_ptr<SafariWindow>> activeWindow() = 0;
    // Opens the URL in a new tab of the active window, made active if possible; with
    // no window nothing happens.
    virtual runtime::Task<void> openTab(std::string url) = 0;
    // The active page of the window's active tab; none for no window, tab or page.
    virtual runtime::Task<std::shared_ptr<SafariPage>> activePage(std::shared_ptr<SafariWindow> window) = 0;
    // Asks the browser to validate the extension's toolbar items again.
    virtual void setToolbarItemsNeedUpdate() = 0;
};

}  // namespace tessiva::extension
