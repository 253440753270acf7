#pragma once

#include <memory>

#include "extension/browser/Browser.h"
#include "extension/host/SafariApp.h"

namespace tessiva::extension {

// The extension's narrow view of the browser's windows, tabs and pages, over the
// browser facade.
class SafariAppImpl final : public SafariApp {
public:
    explicit SafariAppImpl(std::shared_ptr<Browser> browser) : browser_(std::move(browser)) {}

    runtime::Task<std::shared_ptr<SafariWindow>> activeWindow() override;
    runtime::Task<void> openTab(std::string url) override;
    runtime::Task<std::shared_ptr<SafariPage>> activePage(std::shared_ptr<SafariWindow> window) override;
    void setToolbarItemsNeedUpdate() override { browser_->setToolbarItemsNeedUpdate(); }

private:
    std::shared_ptr<Browser> browser_;
};

}  // namespace tessiva::extension
