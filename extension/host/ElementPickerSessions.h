#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "extension/browser/Browser.h"
#include "platform/runtime/Clock.h"

namespace tessiva::extension {

// The element-picker sessions the user started from the popup: a page may hand the
// host one rule while its session is open, and only then. A session ends with its
// rule, with the page's navigation, or when its time is up. Safe from any thread.
class ElementPickerSessions {
public:
    static constexpr runtime::Clock::Duration kDefaultTimeLimit = std::chrono::minutes(5);

    explicit ElementPickerSessions(std::shared_ptr<runtime::Clock> clock,
                                   runtime::Clock::Duration timeLimit = kDefaultTimeLimit);

    // Opens the page's session (a newer one replaces an older one).
    void open(BrowserId page);
    // Whether the page may hand over a rule now; a yes closes its session.
    bool accept(BrowserId page);
    void close(BrowserId page);

private:
    std::shared_ptr<runtime::Clock> clock_;
    runtime::Clock::Duration timeLimit_;
    std::mutex mutex_;
    std::map<BrowserId, runtime::Clock::TimePoint> deadlines_;
};

}  // namespace tessiva::extension
