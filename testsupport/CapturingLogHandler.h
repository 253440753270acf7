#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shared/logger/Logger.h"

namespace tessiva::testing {

struct CapturedRecord {
    LogLevel level;
    LogDate date;
    std::string text;
};

// Keeps every record it receives, for assertions on log output.
class CapturingLogHandler final : public LogHandlerProtocol {
public:
    void log(LogLevel level, LogDate date, std::string_view text) override;

    std::vector<CapturedRecord> records() const;
    std::vector<std::string> texts() const;
    bool contains(std::string_view fragment) const;
    // A record of exactly `level` holds `fragment`.
    bool containsAt(LogLevel level, std::string_view fragment) const;
    // Blocks until `count` records holding `fragment` have arrived (at once if they
    // have); the test's own time-out bounds the wait.
    void waitFor(std::string_view fragment, size_t count = 1) const;
    // The same for the first record whose text `matches`; returns that text.
    std::string waitForRecord(const std::function<bool(std::string_view)>& matches) const;
    void clear();

private:
    bool containsLocked(std::string_view fragment) const;
    size_t countLocked(std::string_view fragment) const;

    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::vector<CapturedRecord> records_;
};

// Installs a capturing handler (and a level) on the shared logger for the scope of a
// test, and puts the previous handlers and level back afterwards.
class ScopedLogCapture {
public:
    explicit ScopedLogCapture(LogLevel level = LogLevel::verbose);
    ~ScopedLogCapture();
    ScopedLogCapture(const ScopedLogCapture&) = delete;
    ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;

    CapturingLogHandler& handler() { return *handler_; }
    bool contains(std::string_view fragment) const { return handler_->contains(fragment); }
    bool containsAt(LogLevel level, std::string_view fragment) const { return handler_->containsAt(level, fragment); }
    void waitFor(std::string_view fragment, size_t count = 1) const { handler_->waitFor(fragment, count); }
    std::string waitForRecord(const std::function<bool(std::string_view)>& matches) const {
        return handler_->waitForRecord(matches);
    }
    std::vector<std::string> texts() const { return handler_->texts(); }

private:
    std::shared_ptr<CapturingLogHandler> handler_;
    std::shared_ptr<const LogHandlers> previous_;
    LogLevel previousLevel_;
};

}  // namespace tessiva::testing
