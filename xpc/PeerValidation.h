#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shared/codesign/TeamKeyStore.h"

namespace tessiva::xpc {

class XPCConnection;

// The code requirements the product's listeners demand, kept in their own words.
inline constexpr std::string_view kTeamRequirement =
    "anchor apple generic and certificate leaf[subject.OU] = \"ZX9R4KDLQW\"";
inline constexpr std::string_view kDefaultRequirement = "anchor apple generic";
inline constexpr std::string_view kExpectedTeamIdentifier = "ZX9R4KDLQW";

// What a requirement text asks of a peer's signature: a valid one by a trusted team,
// and, when it names one, that team.
struct CodeRequirement {
    std::optional<std::string> team;

    // Nothing for a text that is not one of the understood forms; "-" included, so
    // nothing admits a peer unchecked.
    static std::optional<CodeRequirement> parse(std::string_view text);
};

// Whether the peer of `connection` may talk to us: it runs as this user, its running
// executable carries a valid signature by a trusted team's key that satisfies
// `requirement` and is signed for `expectedTeam`, it runs no injected code (no loader
// variables at its start, no mount or user namespace of its own, no executable file
// mapped from outside the system's library folders unless signed for the team) and it
// is not traced. Every failure refuses and
// is logged.
bool validateConnection(const XPCConnection* connection, const std::string& expectedTeam,
                        const std::string& requirement);

// The keys the checks trust: the build's installed team keys unless replaced (tests
// bring their own root-owned key folder).
void setTrustedTeamKeys(TeamKeyStore keys);
TeamKeyStore trustedTeamKeys();

}  // namespace tessiva::xpc
