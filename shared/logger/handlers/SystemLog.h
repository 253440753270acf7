#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace tessiva {

// Entry types of the system log, as the product's handlers use them.
enum class SystemLogType { defaultType, info, debug, error, fault };

// Where system-log entries go. The process's sink is syslog(3); tests install their own.
class SystemLogSink {
public:
    virtual ~SystemLogSink() = default;
    // `message` is written as it stands: it is an argument, never a format.
    virtual void write(std::string_view subsystem, std::string_view category, SystemLogType type,
                       std::string_view message) = 0;

    static std::shared_ptr<SystemLogSink> shared();
    static void setShared(std::shared_ptr<SystemLogSink> sink);
};

// syslog(3): "[subsystem:category] message" at a priority that follows the type.
class SyslogSink final : public SystemLogSink {
public:
    void write(std::string_view subsystem, std::string_view category, SystemLogType type,
               std::string_view message) override;
    static int priority(SystemLogType type);
};

// A system-log object for one subsystem and category.
class SystemLog {
public:
    SystemLog(std::string subsystem, std::string category, std::shared_ptr<SystemLogSink> sink = nullptr);
    void write(SystemLogType type, std::string_view message) const;
    const std::string& subsystem() const { return subsystem_; }
    const std::string& category() const { return category_; }

private:
    std::string subsystem_;
    std::string category_;
    std::shared_ptr<SystemLogSink> sink_;
};

}  // namespace tessiva
