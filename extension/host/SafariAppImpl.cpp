#include "extension/host/SafariAppImpl.h"

namespace tessiva::extension {

runtime::Task<std::shared_ptr<SafariWindow>> SafariAppImpl::activeWindow() {
    std::shared_ptr<BrowserWindow> window = co_await browser_->activeWindow();
    co_return window;
}

runtime::Task<void> SafariAppImpl::openTab(std::string url) {
    std::shared_ptr<BrowserWindow> window = co_await browser_->activeWindow();
    if (!window) co_return;
    co_await window->openTab(std::move(url), true);
}

runtime::Task<std::shared_ptr<SafariPage>> SafariAppImpl::activePage(std::shared_ptr<SafariWindow> window) {
    std::shared_ptr<BrowserPage> page = co_await activePageOf(std::move(window));
    co_return page;
}

}  // namespace tessiva::extension
