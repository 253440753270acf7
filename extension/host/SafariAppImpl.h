#pragma once

#include <memory>

#include "extension/browser/Browser.h"
#include "extension/host/ElementPickerSessions.h"
#include "extension/host/SafariApp.h"

namespace tessiva::extension {

// The extension's narrow view of the browser's windows, tabs and pages, over the
// browser facade. Sending a page the element picker's start message opens the page's
// picker session, when sessions are given.
class SafariAppImpl final : public SafariApp {
public:
    explicit SafariAppImpl(std::shared_ptr<Browser> browser, std::shared_ptr<ElementPickerSessions> pickerSessions = nullptr)
        : browser_(std::move(browser)), pickerSessions_(std::move(pickerSessions)) {}

    runtime::Task<std::shared_ptr<SafariWindow>> activeWindow() override;
    runtime::Task<void> openTab(std::string url) override;
    runtime::Task<std::shared_ptr<SafariPage>> activePage(std::shared_ptr<SafariWindow> window) override;
    void setToolbarItemsNeedUpdate() override { browser_->setToolbarItemsNeedUpdate(); }

    // The message that starts the element picker on a page.
    static constexpr const char* kElementPickerStart = "blockElementPing";

private:
    std::shared_ptr<Browser> browser_;
    std::shared_ptr<ElementPickerSessions> pickerSessions_;
};

}  // namespace tessiva::extension
