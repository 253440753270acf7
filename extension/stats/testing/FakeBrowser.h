/*
 * Stands in for the browser with pages and windows whose state a test sets directly.
 * FakeBrowserPages reads that state back through the BrowserPages interface, in coroutines that
 * finish without waiting. A mutex guards the address and the active page, so a test can change
 * them while another thread reads.
 */
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "extension/stats/BrowserPages.h"

namespace tessiva::extension::testing {

// A page with a fixed id whose address a test changes.
class FakeBrowserPage final : public SafariPage {
public:
    explicit FakeBrowserPage(int64_t id, std::optional<std::string> url = std::nullopt) : id(id), url_(std::move(url)) {}
    void dispatchMessageToScript(const std::string&) override {}
    void reload() override {}

    void setUrl(std::optional<std::string> url) {
        std::lock_guard guard(mutex_);
        url_ = std::move(url);
    }
    // Returns a copy, because a reference would be used after the lock is released.
    std::optional<std::string> url() const {
        std::lock_guard guard(mutex_);
        return url_;
    }

    // Constant, so it is read without the lock.
    const int64_t id;

private:
    mutable std::mutex mutex_;
    std::optional<std::string> url_;
};

// A window whose active page (none: no tab or no page) a test sets.
class FakeBrowserWindow final : public SafariWindow {
public:
    explicit FakeBrowserWindow(uintptr_t id) : id(id) {}
    void setActivePage(std::shared_ptr<FakeBrowserPage> page) {
        std::lock_guard guard(mutex_);
        page_ = std::move(page);
    }
    std::shared_ptr<FakeBrowserPage> activePage() const {
        std::lock_guard guard(mutex_);
        return page_;
    }

    const uintptr_t id;

private:
    mutable std::mutex mutex_;
    std::shared_ptr<FakeBrowserPage> page_;
};

// The casts are unchecked: pages and windows passed in must be the fakes above and not null. Two
// page objects with the same id share one key.
class FakeBrowserPages final : public BrowserPages {
public:
    runtime::Task<std::shared_ptr<SafariPage>> activePage(std::shared_ptr<SafariWindow> window) override {
        co_return static_cast<FakeBrowserWindow&>(*window).activePage();
    }
    int64_t pageKey(const SafariPage& page) const override { return static_cast<const FakeBrowserPage&>(page).id; }
    runtime::Task<std::optional<std::string>> pageUrl(std::shared_ptr<SafariPage> page) override {
        co_return static_cast<FakeBrowserPage&>(*page).url();
    }
};

}  // namespace tessiva::extension::testing
