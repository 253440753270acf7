#include "crashreporter/ReporterLog.h"

#include <syslog.h>

namespace tessiva::crashreporter {

namespace {

// The system log only: standard error would reach the launcher, and these lines can
// name what the user typed.
void writeLine(int priority, const std::string& line) { ::syslog(priority, "%s", line.c_str()); }

}  // namespace

SystemReporterLog::SystemReporterLog(const char* identity) { ::openlog(identity, LOG_PID, LOG_USER); }

SystemReporterLog::~SystemReporterLog() { ::closelog(); }

void SystemReporterLog::info(const std::string& line) { writeLine(LOG_NOTICE, line); }

void SystemReporterLog::error(const std::string& line) { writeLine(LOG_ERR, line); }

}  // namespace tessiva::crashreporter
