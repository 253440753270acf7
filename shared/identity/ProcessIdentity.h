#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessiva {

// Which program of the product this process is. The identity names the program's log
// subsystem; the login helper's name is also the gate's service name.
enum class ProcessIdentity : uint8_t {
    mainApp = 0,
    safariExtension = 1,
    loginHelper = 2,
    mailBlocker = 3,
    urlFilterExtension = 4,
};

std::string_view subsystemName(ProcessIdentity identity);
// Nothing for a byte that names no program.
std::optional<ProcessIdentity> processIdentity(uint8_t rawValue);
// Every program's subsystem name, in identity order.
std::vector<std::string> knownBundleIdentifiers();

// The program's logging: the product's shared log file in `logFolder` and the system
// log, both under the identity's subsystem name. Replaces the logger's handlers, so a
// second call leaves the same two.
void setUpLogging(ProcessIdentity identity, const std::filesystem::path& logFolder);

}  // namespace tessiva
