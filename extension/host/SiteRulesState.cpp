#include "extension/host/SiteRulesState.h"

#include <fmt/format.h>

#include <chrono>
#include <cstring>

#include "platform/runtime/Runtime.h"
#include "shared/logger/Logger.h"

namespace tessiva::extension {

std::shared_ptr<SiteRulesState> SiteRulesState::make(Dependencies dependencies) {
    return std::shared_ptr<SiteRulesState>(new SiteRulesState(std::move(dependencies)));
}

SiteRulesState::~SiteRulesState() {
    std::unique_ptr<InotifySource> watcher;
    {
        std::lock_guard guard(mutex_);
        watcher = std::move(watcher_);
    }
    watcher.reset();
}

std::string SiteRulesState::current() {
    return fmt::format("protection={};advanced={};build={}", deps_.settings->protectionEnabled() ? 1 : 0,
                       deps_.settings->advancedRules() ? 1 : 0, deps_.builds->current());
}

void SiteRulesState::start() {
    {
        std::lock_guard guard(mutex_);
        if (started_) return;
        started_ = true;
        // The handler runs on the watcher's thread, which the destructor joins.
        watcher_ = std::make_unique<InotifySource>([this](int, FileSystemEvent) { check(); });
        for (const auto& folder : deps_.folders) {
            // A folder the main program has not made yet is made, so that its first
            // files are seen.
            std::error_code ec;
            std::filesystem::create_directories(folder, ec);
            int error = 0;
            if (!watcher_->isValid() || !watcher_->addWatch(folder.string(), error)) {
                LogWarn("Cannot follow changes of what sites get in " + folder.string() + ": " +
                        std::string(error ? std::strerror(error) : "no inotify"));
            }
        }
    }
    // Gathering every site's rules takes a while with large lists: the program's start
    // does not wait for it.
    asio::post(runtime::poolExecutor(), [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->check();
    });
}

void SiteRulesState::check() {
    // One look at a time: a state read earlier is never told after a later one.
    std::lock_guard checking(checkMutex_);
    const std::string now = current();
    {
        std::lock_guard guard(mutex_);
        if (now == told_) return;
        told_ = now;
    }
    const auto started = std::chrono::steady_clock::now();
    const nlohmann::json catalog = deps_.catalog ? deps_.catalog() : nlohmann::json::object();
    LogDebug(fmt::format("What sites get is now {}: {} hosts with rules of their own, gathered in {} ms", now,
                         catalog.contains("hosts") ? catalog["hosts"].size() : 0,
                         std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
                             .count()));
    deps_.browser->setSiteRulesState(now, catalog);
}

}  // namespace tessiva::extension
