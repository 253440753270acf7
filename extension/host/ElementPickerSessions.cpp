#include "extension/host/ElementPickerSessions.h"

#include <algorithm>

namespace tessiva::extension {

ElementPickerSessions::ElementPickerSessions(std::shared_ptr<runtime::Clock> clock, runtime::Clock::Duration timeLimit)
    : clock_(std::move(clock)), timeLimit_(timeLimit) {}

void ElementPickerSessions::open(BrowserId page) {
    const auto now = clock_->now();
    std::lock_guard guard(mutex_);
    // Sessions that ran out are forgotten here, so the map holds only live ones.
    std::erase_if(deadlines_, [now](const auto& entry) { return entry.second <= now; });
    deadlines_[page] = now + timeLimit_;
}

bool ElementPickerSessions::accept(BrowserId page) {
    const auto now = clock_->now();
    std::lock_guard guard(mutex_);
    auto it = deadlines_.find(page);
    if (it == deadlines_.end()) return false;
    const bool open = now < it->second;
    deadlines_.erase(it);
    return open;
}

void ElementPickerSessions::close(BrowserId page) {
    std::lock_guard guard(mutex_);
    deadlines_.erase(page);
}

}  // namespace tessiva::extension
