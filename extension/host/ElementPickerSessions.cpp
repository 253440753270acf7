/*
 * Keeps one timed permission per page: open stores the page's address with a deadline, and accept
 * or close removes it, with the map guarded by one mutex.
 */
#include "extension/host/ElementPickerSessions.h"

#include <algorithm>

namespace tessiva::extension {

ElementPickerSessions::ElementPickerSessions(std::shared_ptr<runtime::Clock> clock, runtime::Clock::Duration timeLimit)
    : clock_(std::move(clock)), timeLimit_(timeLimit) {}

void ElementPickerSessions::open(BrowserId page, std::string pageUrl) {
    const auto now = clock_->now();
    std::lock_guard guard(mutex_);
    // Sessions that ran out are forgotten here, so the map holds only live ones.
    std::erase_if(sessions_, [now](const auto& entry) { return entry.second.deadline <= now; });
    // Assignment replaces a running session, so the time limit starts anew.
    sessions_[page] = Session{now + timeLimit_, std::move(pageUrl)};
}

std::optional<std::string> ElementPickerSessions::accept(BrowserId page) {
    const auto now = clock_->now();
    std::lock_guard guard(mutex_);
    auto it = sessions_.find(page);
    if (it == sessions_.end()) return std::nullopt;
    std::optional<std::string> pageUrl;
    // The deadline itself is already too late. Either way the session is erased below, so a second
    // accept finds none.
    if (now < it->second.deadline) pageUrl = std::move(it->second.pageUrl);
    sessions_.erase(it);
    return pageUrl;
}

void ElementPickerSessions::close(BrowserId page) {
    std::lock_guard guard(mutex_);
    sessions_.erase(page);
}

}  // namespace tessiva::extension
