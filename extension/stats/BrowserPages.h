#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "extension/host/SafariApp.h"
#include "platform/runtime/Runtime.h"

namespace tessiva::extension {

// What the page counters and the toolbar ask of the browser's windows and pages. The
// browser facade implements it; tests use a double.
class BrowserPages {
public:
    virtual ~BrowserPages() = default;

    // The active page of the window's active tab; none when the window has no tab or
    // the tab no page.
    virtual runtime::Task<std::shared_ptr<SafariPage>> activePage(std::shared_ptr<SafariWindow> window) = 0;
    // The page's key: the browser's unique id of the page, never reused while the
    // program runs.
    virtual int64_t pageKey(const SafariPage& page) const = 0;
    // The absolute address in the page's properties; none when the page gives no
    // properties or no URL.
    virtual runtime::Task<std::optional<std::string>> pageUrl(std::shared_ptr<SafariPage> page) = 0;
};

}  // namespace tessiva::extension
