/*
 * Stores log records in arrival order behind one mutex, so that tests can search the output or
 * block until a text appears. Each new record wakes the waiters, which then look through the
 * stored records again; the Locked helpers expect the caller to hold the mutex. ScopedLogCapture
 * puts such a handler on the shared logger and restores the earlier state when destroyed.
 */
#include "testsupport/CapturingLogHandler.h"

namespace tessiva::testing {

void CapturingLogHandler::log(LogLevel level, LogDate date, std::string_view text) {
    {
        std::lock_guard guard(mutex_);
        records_.push_back({level, date, std::string(text)});
    }
    // Notifies after the lock is released, so a woken waiter can take the mutex at once.
    arrived_.notify_all();
}

std::vector<CapturedRecord> CapturingLogHandler::records() const {
    std::lock_guard guard(mutex_);
    return records_;
}

std::vector<std::string> CapturingLogHandler::texts() const {
    std::lock_guard guard(mutex_);
    std::vector<std::string> out;
    out.reserve(records_.size());
    for (const auto& r : records_) out.push_back(r.text);
    return out;
}

bool CapturingLogHandler::contains(std::string_view fragment) const {
    std::lock_guard guard(mutex_);
    return containsLocked(fragment);
}

bool CapturingLogHandler::containsAt(LogLevel level, std::string_view fragment) const {
    std::lock_guard guard(mutex_);
    for (const auto& r : records_) {
        if (r.level == level && r.text.find(fragment) != std::string::npos) return true;
    }
    return false;
}

void CapturingLogHandler::waitFor(std::string_view fragment, size_t count) const {
    std::unique_lock lock(mutex_);
    // The condition is tested before sleeping, so records that arrived earlier count too.
    arrived_.wait(lock, [&] { return countLocked(fragment) >= count; });
}

std::string CapturingLogHandler::waitForRecord(const std::function<bool(std::string_view)>& matches) const {
    std::unique_lock lock(mutex_);
    // Kept across waits, so a wake-up tests only the new records. The predicate runs under the
    // mutex and must not call this handler or log to it.
    size_t seen = 0;
    for (;;) {
        for (; seen < records_.size(); ++seen) {
            if (matches(records_[seen].text)) return records_[seen].text;
        }
        arrived_.wait(lock);
    }
}

bool CapturingLogHandler::containsLocked(std::string_view fragment) const {
    for (const auto& r : records_) {
        if (r.text.find(fragment) != std::string::npos) return true;
    }
    return false;
}

size_t CapturingLogHandler::countLocked(std::string_view fragment) const {
    size_t n = 0;
    // A record counts once, however often it holds the fragment.
    for (const auto& r : records_) n += r.text.find(fragment) != std::string::npos ? 1 : 0;
    return n;
}

void CapturingLogHandler::clear() {
    std::lock_guard guard(mutex_);
    records_.clear();
}

ScopedLogCapture::ScopedLogCapture(LogLevel level)
    : handler_(std::make_shared<CapturingLogHandler>()),
      previous_(Logger::shared().handlers()),
      previousLevel_(Logger::shared().logLevel()) {
    // The initializers have already saved the old handlers and level, so nested captures must end
    // in reverse order.
    Logger::shared().setHandlers({handler_});
    Logger::shared().setLogLevel(level);
}

ScopedLogCapture::~ScopedLogCapture() {
    Logger::shared().setHandlers(*previous_);
    Logger::shared().setLogLevel(previousLevel_);
}

}  // namespace tessiva::testing
