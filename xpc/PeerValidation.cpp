#include "xpc/PeerValidation.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>

#include "shared/codesign/ProcessCodeCheck.h"
#include "shared/files/PrivateFiles.h"
#include "xpc/XPCConnection.h"
#include "xpc/XPCLogger.h"

namespace tessiva::xpc {
namespace {

// The running-program status flags the checks report: a valid signature, and the
// hardened-runtime bit that stands for "no debugger attached".
constexpr unsigned kStatusValid = 0x1;
constexpr unsigned kStatusRuntime = 0x10000;

// Both ends of a new connection check their peer at once, on different threads, so
// the store is read and replaced under a lock and handed out as a copy.
struct TrustedKeys {
    std::mutex mutex;
    std::optional<TeamKeyStore> keys;
};

TrustedKeys& trustedKeys() {
    static TrustedKeys keys;
    return keys;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

// TracerPid of /proc/<pid>/status; nothing when it cannot be read.
std::optional<long> tracerPid(pid_t pid) {
    files::Bytes status;
    if (files::readWholeFile("/proc/" + std::to_string(pid) + "/status", status, 65536)) return std::nullopt;
    const std::string text(status.begin(), status.end());
    const auto at = text.find("\nTracerPid:");
    if (at == std::string::npos) return std::nullopt;
    return std::strtol(text.c_str() + at + 11, nullptr, 10);
}

std::string hex(unsigned value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%0x", value);
    return buffer;
}

}  // namespace

std::optional<CodeRequirement> CodeRequirement::parse(std::string_view text) {
    text = trimmed(text);
    constexpr std::string_view anchor = "anchor apple generic";
    if (text.substr(0, anchor.size()) != anchor) return std::nullopt;
    std::string_view rest = trimmed(text.substr(anchor.size()));
    if (rest.empty()) return CodeRequirement{};
    constexpr std::string_view leaf = "and certificate leaf[subject.OU]";
    if (rest.substr(0, leaf.size()) != leaf) return std::nullopt;
    rest = trimmed(rest.substr(leaf.size()));
    if (rest.empty() || rest.front() != '=') return std::nullopt;
    rest = trimmed(rest.substr(1));
    if (rest.size() >= 2 && rest.front() == '"' && rest.back() == '"') rest = rest.substr(1, rest.size() - 2);
    const std::string team(rest);
    if (!TeamKeyStore::isValidTeamId(team)) return std::nullopt;
    return CodeRequirement{team};
}

void setTrustedTeamKeys(TeamKeyStore keys) {
    auto& trusted = trustedKeys();
    std::lock_guard guard(trusted.mutex);
    trusted.keys = std::move(keys);
}

TeamKeyStore trustedTeamKeys() {
    auto& trusted = trustedKeys();
    std::lock_guard guard(trusted.mutex);
    if (!trusted.keys) trusted.keys = TeamKeyStore::installed();
    return *trusted.keys;
}

bool validateConnection(const XPCConnection* connection, const std::string& expectedTeam,
                        const std::string& requirementText) {
    const std::string name = connection ? connection->description() : "(null)";
    const auto requirement = CodeRequirement::parse(requirementText);
    if (!requirement) {
        XPCLogError("Invalid requirement string '" + requirementText + "': refusing connection " + name);
        return false;
    }
    const PeerProcess* peer = connection ? &connection->peerProcess() : nullptr;
    if (!peer || !peer->known()) {
        XPCLogError("SecCodeCopyGuestWithAttributes() failed for connection " + name +
                    ". Status: " + (peer ? peer->error() : std::string("no connection")));
        return false;
    }
    if (peer->uid() != ::geteuid()) {
        XPCLogError("SecCodeCheckValidityWithErrors() failed for connection " + name + ". Status: peer runs as uid " +
                    std::to_string(peer->uid()) + ", not " + std::to_string(::geteuid()));
        return false;
    }
    // Everything below reads files by the paths the peer shows; in a namespace of its
    // own those paths can name files of its choosing.
    if (const auto namespaceReason = pinnedProcessForeignNamespace(peer->pidfd())) {
        XPCLogError("SecCodeCheckValidityWithErrors() failed for connection " + name + ". Status: " + *namespaceReason);
        return false;
    }
    const auto team = pinnedProcessSigningTeam(peer->pidfd(), trustedTeamKeys());
    if (!team) {
        XPCLogError("SecCodeCheckValidityWithErrors() failed for connection " + name +
                    ". Status: the running program carries no valid signature of a trusted team");
        return false;
    }
    if (requirement->team && *requirement->team != *team) {
        XPCLogError("SecCodeCheckValidityWithErrors() failed for connection " + name +
                    ". Status: the requirement asks for team " + *requirement->team + ", the program is signed for " +
                    *team);
        return false;
    }
    const auto tracer = tracerPid(peer->pid());
    if (!tracer) {
        XPCLogError("SecCodeCopySigningInformation() failed for connection " + name +
                    ". Status: the process status cannot be read");
        return false;
    }
    if (*team != expectedTeam) {
        XPCLogError("Team ID mismatch for connection " + name + ". Expected: " + expectedTeam + ", Got: " + *team);
        return false;
    }
    // A signed program can still run foreign code: loader variables it started with, or
    // a library mapped from a place the system and the team do not control.
    if (const auto injection = pinnedProcessInjection(peer->pidfd(), *team, trustedTeamKeys())) {
        XPCLogError("SecCodeCheckValidityWithErrors() failed for connection " + name + ". Status: " + *injection);
        return false;
    }
    const unsigned flags = kStatusValid | (*tracer == 0 ? kStatusRuntime : 0);
    if ((flags & kStatusRuntime) == 0) {
        XPCLogError("Codesign flags (" + hex(flags) + ") check failed for connection " + name);
        return false;
    }
    // The reads above went through /proc by pid: they describe the peer only if the
    // pinned process is still the one running.
    if (!peer->alive()) {
        XPCLogError("SecCodeCopyGuestWithAttributes() failed for connection " + name +
                    ". Status: the process has ended");
        return false;
    }
    return true;
}

}  // namespace tessiva::xpc
