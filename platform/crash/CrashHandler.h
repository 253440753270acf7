#pragma once

#include <filesystem>
#include <string>

namespace tessiva::crash {

// Installs handlers for SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT and SIGTRAP on an
// alternate stack. On a crash the handler writes one report into `reportsFolder`
// (under a temporary name, renamed when complete) using only async-signal-safe calls,
// then raises the signal again with its default action. `reportHead` is the report's
// JSON object without its closing brace, prepared beforehand; the handler appends the
// time, the signal and the crashing thread's frames. Calling it again replaces the
// prepared state.
void installCrashHandler(const std::filesystem::path& reportsFolder, const std::string& eventId,
                         const std::string& reportHead);

}  // namespace tessiva::crash
