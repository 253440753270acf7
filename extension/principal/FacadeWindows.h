#pragma once

#include <memory>

#include "extension/browser/Browser.h"
#include "extension/stats/BrowserPages.h"
#include "extension/toolbar/ToolbarItem.h"

namespace tessiva::extension {

// The page counters' and the toolbar's view of the browser, over the facade: a page's
// key and a window's token are the browser's unique ids.
class FacadeWindows final : public BrowserPages, public ToolbarWindows {
public:
    explicit FacadeWindows(std::shared_ptr<Browser> browser) : browser_(std::move(browser)) {}

    runtime::Task<std::shared_ptr<SafariPage>> activePage(std::shared_ptr<SafariWindow> window) override;
    int64_t pageKey(const SafariPage& page) const override;
    runtime::Task<std::optional<std::string>> pageUrl(std::shared_ptr<SafariPage> page) override;

    runtime::Task<ToolbarItemAnswer> toolbarItem(std::shared_ptr<SafariWindow> window) override;
    runtime::Task<std::shared_ptr<SafariWindow>> activeWindow() override;
    Store::SafariWindowToken windowToken(const SafariWindow& window) const override;

private:
    std::shared_ptr<Browser> browser_;
};

}  // namespace tessiva::extension
