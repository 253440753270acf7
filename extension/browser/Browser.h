#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "extension/host/SafariApp.h"
#include "extension/toolbar/ToolbarItem.h"
#include "platform/runtime/Runtime.h"

namespace tessiva::extension {

// The browser's unique identifier of a page, tab or window; never reused while the
// browser runs.
using BrowserId = uint64_t;

// A page message's user information: a JSON object.
using UserInfo = nlohmann::json;

struct PageProperties {
    // The page's address as absolute text; none for a page without one.
    std::optional<std::string> url;
};

// One page (or frame document) of a tab.
class BrowserPage : public SafariPage {
public:
    virtual BrowserId id() const = 0;
    // None when the browser no longer knows the page.
    virtual runtime::Task<std::optional<PageProperties>> properties() = 0;
    // Delivers a message to the page's script; user information absent when none.
    virtual void dispatchMessage(const std::string& name, std::optional<UserInfo> userInfo) = 0;

    void dispatchMessageToScript(const std::string& name) final { dispatchMessage(name, std::nullopt); }
};

class BrowserTab {
public:
    virtual ~BrowserTab() = default;
    virtual BrowserId id() const = 0;
    virtual runtime::Task<std::shared_ptr<BrowserPage>> activePage() = 0;
};

class BrowserWindow : public SafariWindow {
public:
    virtual BrowserId id() const = 0;
    virtual runtime::Task<std::shared_ptr<BrowserTab>> activeTab() = 0;
    // The extension's toolbar item in the window.
    virtual runtime::Task<ToolbarItemAnswer> toolbarItem() = 0;
    // Opens a tab with the address; the new tab, or none when the browser refused.
    virtual runtime::Task<std::shared_ptr<BrowserTab>> openTab(std::string url, bool makeActiveIfPossible) = 0;
};

// The browser application.
class Browser {
public:
    virtual ~Browser() = default;
    virtual runtime::Task<std::shared_ptr<BrowserWindow>> activeWindow() = 0;
    // Makes the browser validate the toolbar item of every window again.
    virtual void setToolbarItemsNeedUpdate() = 0;
    // Tells the browser what sites get now: `state` (an opaque text) names it, and
    // `catalog` holds every site's rules (siteRulesCatalog) for the browser to put in
    // place before pages load; rules it kept under another state go.
    virtual void setSiteRulesState(const std::string& state, const nlohmann::json& catalog) = 0;
};

// The active page of the window's active tab; none for a window that is not the
// facade's, or without a tab or page.
runtime::Task<std::shared_ptr<BrowserPage>> activePageOf(std::shared_ptr<SafariWindow> window);

// Answers one toolbar validation: whether the item is enabled, and the badge text.
using ToolbarValidationHandler = std::function<void(bool enabled, std::string badgeText)>;

// What the browser calls on the extension.
class ExtensionEntryPoints {
public:
    virtual ~ExtensionEntryPoints() = default;
    // A script of the page sent a message; user information absent when it sent none.
    virtual void messageReceived(const std::string& name, std::shared_ptr<BrowserPage> page,
                                 std::optional<UserInfo> userInfo) = 0;
    // A content blocker reports the resources it blocked on a page.
    virtual void blockedResources(const std::string& contentBlockerIdentifier, const std::vector<std::string>& urls,
                                  std::shared_ptr<BrowserPage> page) = 0;
    virtual void pageWillNavigate(std::shared_ptr<BrowserPage> page, std::optional<std::string> url) = 0;
    // The page is gone for good: its tab was closed.
    virtual void pageClosed(std::shared_ptr<BrowserPage> page) = 0;
    virtual void validateToolbarItem(std::shared_ptr<BrowserWindow> window, ToolbarValidationHandler handler) = 0;
};

}  // namespace tessiva::extension
