#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "extension/browser/Browser.h"
#include "platform/runtime/Clock.h"

namespace tessiva::extension {

// The element-picker sessions the user started from the popup: a page may hand the
// host one rule while its session is open, and only then. A session ends with its
// rule, with the page's navigation, or when its time is up. Each session keeps the
// page's address as it was when the user started the picker: the rule is only good
// for that site. Safe from any thread.
class ElementPickerSessions {
public:
    static constexpr runtime::Clock::Duration kDefaultTimeLimit = std::chrono::minutes(5);

    explicit ElementPickerSessions(std::shared_ptr<runtime::Clock> clock,
                                   runtime::Clock::Duration timeLimit = kDefaultTimeLimit);

    // Opens the page's session for the page at `pageUrl` (a newer one replaces an older one).
    void open(BrowserId page, std::string pageUrl);
    // The address the session opened with when the page may hand over a rule now (which
    // closes its session); none when it may not.
    std::optional<std::string> accept(BrowserId page);
    void close(BrowserId page);

private:
    struct Session {
        runtime::Clock::TimePoint deadline;
        std::string pageUrl;
    };

    std::shared_ptr<runtime::Clock> clock_;
    runtime::Clock::Duration timeLimit_;
    std::mutex mutex_;
    std::map<BrowserId, Session> sessions_;
};

}  // namespace tessiva::extension
