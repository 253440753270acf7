#pragma once

#include <string>

namespace tessiva::crashreporter {

// Where the reporter's log lines go. Lines are literal text, never a format.
class ReporterLog {
public:
    virtual ~ReporterLog() = default;
    virtual void info(const std::string& line) = 0;
    virtual void error(const std::string& line) = 0;
};

// The system log alone.
class SystemReporterLog : public ReporterLog {
public:
    explicit SystemReporterLog(const char* identity);
    ~SystemReporterLog() override;
    void info(const std::string& line) override;
    void error(const std::string& line) override;
};

}  // namespace tessiva::crashreporter
