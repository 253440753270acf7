#include "extension/host/SafariAppImpl.h"

#include "shared/logger/Logger.h"

namespace tessiva::extension {

namespace {

// The page as the popup sees it: the picker's start message opens its session first,
// with the address the page had when the popup looked, so that the rule the page
// answers with is accepted for that site.
class PickerSessionPage final : public SafariPage {
public:
    PickerSessionPage(std::shared_ptr<BrowserPage> page, std::optional<std::string> url,
                      std::shared_ptr<ElementPickerSessions> sessions)
        : page_(std::move(page)), url_(std::move(url)), sessions_(std::move(sessions)) {}
    void dispatchMessageToScript(const std::string& name) override {
        if (name == SafariAppImpl::kElementPickerStart) {
            if (url_) {
                sessions_->open(page_->id(), *url_);
            } else {
                LogWarn("The element picker starts on a page without an address; its rule will not be taken");
            }
        }
        page_->dispatchMessageToScript(name);
    }
    void reload() override { page_->reload(); }

private:
    std::shared_ptr<BrowserPage> page_;
    std::optional<std::string> url_;
    std::shared_ptr<ElementPickerSessions> sessions_;
};

}  // namespace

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
    if (!page || !pickerSessions_) co_return page;
    std::optional<PageProperties> properties = co_await page->properties();
    std::optional<std::string> url = properties ? properties->url : std::nullopt;
    co_return std::make_shared<PickerSessionPage>(std::move(page), std::move(url), pickerSessions_);
}

}  // namespace tessiva::extension
