#pragma once

#include <cstdint>
#include <string_view>

namespace tessiva {

// The developer team whose certificate signs every program of the product; it also
// begins the application-group identifier, the shared keychain group and the login
// helper's service name.
inline constexpr std::string_view DevelopmentTeamID = "ZX9R4KDLQW";

// Exit statuses of the product family's command-line tools that check how they were
// started. Success is 0 and is not listed.
struct ProcessExitCode {
    ProcessExitCode() = delete;
    static constexpr int32_t noRoot = 10;
    static constexpr int32_t invalidArgv = 30;
    static constexpr int32_t invalidParentProcess = 80;
    static constexpr int32_t other = 1;
};

}  // namespace tessiva
