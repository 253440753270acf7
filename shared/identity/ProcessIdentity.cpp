/*
 * Maps each program identity to its subsystem name through one table, which also bounds the raw
 * bytes accepted as identities and supplies the name used for logging.
 */
#include "shared/identity/ProcessIdentity.h"

#include <array>

#include "shared/logger/handlers/ProgramLogging.h"

namespace tessiva {

namespace {

// Indexed by the enum's numeric value, so the order here must follow ProcessIdentity.
constexpr std::array<std::string_view, 5> kSubsystemNames{
    "com.brakvel.safari.Brakvel",
    "com.brakvel.safari.Brakvel.Extension",
    "ZX9R4KDLQW.com.brakvel.safari.Brakvel.Helper",
    "com.brakvel.safari.Brakvel.BlockerMail",
    "com.brakvel.safari.Brakvel.Sievelet",
};

}  // namespace

// There is no range check: raw bytes must first pass through processIdentity.
std::string_view subsystemName(ProcessIdentity identity) { return kSubsystemNames[static_cast<size_t>(identity)]; }

std::optional<ProcessIdentity> processIdentity(uint8_t rawValue) {
    // With five names, 4 is accepted and 5 gives nothing.
    if (rawValue >= kSubsystemNames.size()) return std::nullopt;
    return static_cast<ProcessIdentity>(rawValue);
}

std::vector<std::string> knownBundleIdentifiers() { return {kSubsystemNames.begin(), kSubsystemNames.end()}; }

void setUpLogging(ProcessIdentity identity, const std::filesystem::path& logFolder) {
    installProgramLogHandlers(std::string(subsystemName(identity)), logFolder.string());
}

}  // namespace tessiva
