#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "extension/browser/Browser.h"

namespace tessiva::extension::testing {

// Counts events and lets a test wait until a number of them happened.
class EventCounter {
public:
    void add() {
        {
            std::lock_guard guard(mutex_);
            ++count_;
        }
        changed_.notify_all();
    }
    size_t count() const {
        std::lock_guard guard(mutex_);
        return count_;
    }
    // Bounded only by the test's own time-out.
    void waitFor(size_t count) const {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return count_ >= count; });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    size_t count_ = 0;
};

struct SentMessage {
    std::string name;
    std::optional<UserInfo> userInfo;
};

inline BrowserId nextInMemoryId() {
    static std::atomic<BrowserId> next{1};
    return next++;
}

class InMemoryPage final : public BrowserPage {
public:
    explicit InMemoryPage(std::optional<std::string> url = std::nullopt, bool hasProperties = true)
        : url_(std::move(url)), hasProperties_(hasProperties) {}

    BrowserId id() const override { return id_; }
    runtime::Task<std::optional<PageProperties>> properties() override {
        if (!hasProperties_) co_return std::nullopt;
        co_return PageProperties{url_};
    }
    void dispatchMessage(const std::string& name, std::optional<UserInfo> userInfo) override {
        {
            std::lock_guard guard(mutex_);
            sent_.push_back(SentMessage{name, std::move(userInfo)});
        }
        dispatched.add();
    }
    void reload() override { reloads.add(); }
    std::vector<SentMessage> sent() const {
        std::lock_guard guard(mutex_);
        return sent_;
    }

    EventCounter dispatched;
    EventCounter reloads;

private:
    const BrowserId id_ = nextInMemoryId();
    std::optional<std::string> url_;
    bool hasProperties_;
    mutable std::mutex mutex_;
    std::vector<SentMessage> sent_;
};

class InMemoryTab final : public BrowserTab {
public:
    explicit InMemoryTab(std::shared_ptr<InMemoryPage> page = nullptr) : page(std::move(page)) {}
    BrowserId id() const override { return id_; }
    runtime::Task<std::shared_ptr<BrowserPage>> activePage() override { co_return page; }

    std::shared_ptr<InMemoryPage> page;

private:
    const BrowserId id_ = nextInMemoryId();
};

class InMemoryToolbarItem final : public ToolbarItem {
public:
    void setImage(ToolbarImage value) override {
        std::lock_guard guard(mutex_);
        image_ = value;
    }
    std::optional<ToolbarImage> image() const {
        std::lock_guard guard(mutex_);
        return image_;
    }

private:
    mutable std::mutex mutex_;
    std::optional<ToolbarImage> image_;
};

class InMemoryWindow final : public BrowserWindow {
public:
    explicit InMemoryWindow(std::shared_ptr<InMemoryTab> tab = nullptr,
                            std::shared_ptr<InMemoryToolbarItem> item = std::make_shared<InMemoryToolbarItem>())
        : tab(std::move(tab)), item(std::move(item)) {}

    BrowserId id() const override { return id_; }
    runtime::Task<std::shared_ptr<BrowserTab>> activeTab() override { co_return tab; }
    runtime::Task<ToolbarItemAnswer> toolbarItem() override { co_return ToolbarItemAnswer(item); }
    runtime::Task<std::shared_ptr<BrowserTab>> openTab(std::string url, bool makeActiveIfPossible) override {
        auto opened = std::make_shared<InMemoryTab>(std::make_shared<InMemoryPage>(url));
        {
            std::lock_guard guard(mutex_);
            openedTabs_.emplace_back(std::move(url), makeActiveIfPossible);
        }
        co_return opened;
    }
    std::vector<std::pair<std::string, bool>> openedTabs() const {
        std::lock_guard guard(mutex_);
        return openedTabs_;
    }

    std::shared_ptr<InMemoryTab> tab;
    std::shared_ptr<InMemoryToolbarItem> item;

private:
    const BrowserId id_ = nextInMemoryId();
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, bool>> openedTabs_;
};

class InMemoryBrowser final : public Browser {
public:
    runtime::Task<std::shared_ptr<BrowserWindow>> activeWindow() override {
        std::shared_ptr<InMemoryWindow> current;
        {
            std::lock_guard guard(mutex_);
            current = window_;
        }
        co_return current;
    }
    void setToolbarItemsNeedUpdate() override { toolbarUpdates.add(); }
    void setSiteRulesState(const std::string& state, const nlohmann::json& catalog) override {
        {
            std::lock_guard guard(mutex_);
            siteRulesStates_.push_back(state);
            siteRulesCatalogs_.push_back(catalog);
        }
        siteRulesStateChanges.add();
    }
    std::vector<nlohmann::json> siteRulesCatalogs() {
        std::lock_guard guard(mutex_);
        return siteRulesCatalogs_;
    }
    std::vector<std::string> siteRulesStates() {
        std::lock_guard guard(mutex_);
        return siteRulesStates_;
    }

    void setActiveWindow(std::shared_ptr<InMemoryWindow> window) {
        std::lock_guard guard(mutex_);
        window_ = std::move(window);
    }

    EventCounter toolbarUpdates;
    EventCounter siteRulesStateChanges;

private:
    std::mutex mutex_;
    std::shared_ptr<InMemoryWindow> window_;
    std::vector<std::string> siteRulesStates_;
    std::vector<nlohmann::json> siteRulesCatalogs_;
};

}  // namespace tessiva::extension::testing
