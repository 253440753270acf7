/*
 * Finds a window's current page by awaiting its active tab, then that tab's page, giving null for
 * another window type or no tab.
 */
#include "extension/browser/Browser.h"

namespace tessiva::extension {

runtime::Task<std::shared_ptr<BrowserPage>> activePageOf(std::shared_ptr<SafariWindow> window) {
    auto browserWindow = std::dynamic_pointer_cast<BrowserWindow>(window);
    if (!browserWindow) co_return nullptr;
    std::shared_ptr<BrowserTab> tab = co_await browserWindow->activeTab();
    if (!tab) co_return nullptr;
    std::shared_ptr<BrowserPage> page = co_await tab->activePage();
    co_return page;
}

}  // namespace tessiva::extension
