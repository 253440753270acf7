#include "crashreporter/ReporterLog.h"

#include <syslog.h>
#include <unistd.h>

namespace tessiva::crashreporter {

namespace {

void writeLine(int priority, const std::string& line) {
    ::syslog(priority, "%s", line.c_str());
    const std::string withEnd = line + "\n";
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, withEnd.data(), withEnd.size());
}

}  // namespace

SystemReporterLog::SystemReporterLog(const char* identity) { ::openlog(identity, LOG_PID, LOG_USER); }

SystemReporterLog::~SystemReporterLog() { ::closelog(); }

void SystemReporterLog::info(const std::string& line) { writeLine(LOG_NOTICE, line); }

void SystemReporterLog::error(const std::string& line) { writeLine(LOG_ERR, line); }

}  // namespace tessiva::crashreporter
