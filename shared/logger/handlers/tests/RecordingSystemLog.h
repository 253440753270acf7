/*
 * Stores each entry it is given in a list under a mutex, so a test can read the entries while
 * other threads may still be writing.
 */
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "shared/logger/handlers/SystemLog.h"

namespace tessiva::testing {

// Keeps system-log entries instead of sending them to syslog.
class RecordingSystemLog final : public SystemLogSink {
public:
    struct Entry {
        std::string subsystem;
        std::string category;
        SystemLogType type;
        std::string message;
    };

    void write(std::string_view subsystem, std::string_view category, SystemLogType type,
               std::string_view message) override {
        std::lock_guard guard(mutex_);
        // The views need only be valid during the call, so their text is copied.
        entries_.push_back({std::string(subsystem), std::string(category), type, std::string(message)});
    }

    // Returns a copy, which the caller can read without the lock.
    std::vector<Entry> entries() const {
        std::lock_guard guard(mutex_);
        return entries_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

}  // namespace tessiva::testing
