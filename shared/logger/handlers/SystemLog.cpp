#include "shared/logger/handlers/SystemLog.h"

#include <syslog.h>

#include <mutex>

namespace tessiva {
namespace {
std::mutex sinkMutex;
// Never destroyed: the log handlers' queues can still write from pool threads while
// the main thread runs the static destructors at exit.
std::shared_ptr<SystemLogSink>& sharedSink() {
    static auto* sink = new std::shared_ptr<SystemLogSink>(std::make_shared<SyslogSink>());
    return *sink;
}
}  // namespace

std::shared_ptr<SystemLogSink> SystemLogSink::shared() {
    std::lock_guard guard(sinkMutex);
    return sharedSink();
}

void SystemLogSink::setShared(std::shared_ptr<SystemLogSink> sink) {
    std::lock_guard guard(sinkMutex);
    sharedSink() = sink ? std::move(sink) : std::make_shared<SyslogSink>();
}

int SyslogSink::priority(SystemLogType type) {
    switch (type) {
        case SystemLogType::debug: return LOG_DEBUG;
        case SystemLogType::info: return LOG_INFO;
        case SystemLogType::error: return LOG_ERR;
        case SystemLogType::fault: return LOG_CRIT;
        case SystemLogType::defaultType: break;
    }
    return LOG_NOTICE;
}

void SyslogSink::write(std::string_view subsystem, std::string_view category, SystemLogType type,
                       std::string_view message) {
    ::syslog(LOG_USER | priority(type), "[%.*s:%.*s] %.*s", static_cast<int>(subsystem.size()), subsystem.data(),
             static_cast<int>(category.size()), category.data(), static_cast<int>(message.size()), message.data());
}

SystemLog::SystemLog(std::string subsystem, std::string category, std::shared_ptr<SystemLogSink> sink)
    : subsystem_(std::move(subsystem)), category_(std::move(category)), sink_(std::move(sink)) {}

void SystemLog::write(SystemLogType type, std::string_view message) const {
    // Without a sink of its own, the process's current one (tests replace it).
    const auto sink = sink_ ? sink_ : SystemLogSink::shared();
    sink->write(subsystem_, category_, type, message);
}

}  // namespace tessiva
