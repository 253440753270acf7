/*
 * Narrows the abstract pages and windows of the statistics and toolbar code to the browser
 * facade's own types and answers from those. For an object of another type pageUrl and toolbarItem
 * give an empty answer, while pageKey and windowToken have no empty result to return and throw
 * std::bad_cast instead.
 */
#include "extension/principal/FacadeWindows.h"

namespace tessiva::extension {

runtime::Task<std::shared_ptr<SafariPage>> FacadeWindows::activePage(std::shared_ptr<SafariWindow> window) {
    std::shared_ptr<BrowserPage> page = co_await activePageOf(std::move(window));
    co_return page;
}

// Every page and window the extension meets comes from the facade.
int64_t FacadeWindows::pageKey(const SafariPage& page) const {
    return static_cast<int64_t>(dynamic_cast<const BrowserPage&>(page).id());
}

runtime::Task<std::optional<std::string>> FacadeWindows::pageUrl(std::shared_ptr<SafariPage> page) {
    auto browserPage = std::dynamic_pointer_cast<BrowserPage>(page);
    if (!browserPage) co_return std::nullopt;
    std::optional<PageProperties> properties = co_await browserPage->properties();
    // Empty both when the browser gives no properties and when the properties carry no url, so a
    // caller cannot tell the two apart.
    co_return properties ? properties->url : std::nullopt;
}

runtime::Task<ToolbarItemAnswer> FacadeWindows::toolbarItem(std::shared_ptr<SafariWindow> window) {
    auto browserWindow = std::dynamic_pointer_cast<BrowserWindow>(window);
    if (!browserWindow) co_return ToolbarItemAnswer(nullptr);
    co_return co_await browserWindow->toolbarItem();
}

runtime::Task<std::shared_ptr<SafariWindow>> FacadeWindows::activeWindow() {
    std::shared_ptr<BrowserWindow> window = co_await browser_->activeWindow();
    co_return window;
}

Store::SafariWindowToken FacadeWindows::windowToken(const SafariWindow& window) const {
    return Store::SafariWindowToken{dynamic_cast<const BrowserWindow&>(window).id()};
}

}  // namespace tessiva::extension
