#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "shared/codesign/TeamKeyStore.h"

namespace tessiva {

// Whether a running process executes code signed for a team. The process is pinned
// with a pidfd before its executable is opened through /proc, so a pid that is reused
// meanwhile cannot pass; the bytes hashed are those of the running executable itself.
// Every failure gives false.
bool processIsSignedByTeam(pid_t pid, const std::string& teamId, const TeamKeyStore& keys);

// The same for a process already pinned by a pidfd (for example one taken from a
// socket peer with SO_PEERPIDFD); the descriptor stays the caller's.
bool pinnedProcessIsSignedByTeam(int pidfd, const std::string& teamId, const TeamKeyStore& keys);

// The team whose key verifies the signature of the pinned process's running
// executable; nothing when it carries no signature that a trusted team's key verifies.
std::optional<std::string> pinnedProcessSigningTeam(int pidfd, const TeamKeyStore& keys);

// Why the paths the pinned process shows cannot be trusted: it runs in a mount or user
// namespace other than the caller's, where any file can lie at any path. Judge this
// before reading anything the process's paths name. Nothing when it shares both; a
// process whose namespaces cannot be read gives a reason too.
std::optional<std::string> pinnedProcessForeignNamespace(int pidfd);

// Why the pinned process may run code that is neither the system's nor the team's:
// loader variables that inject code in the environment it started with, or an
// executable mapping of a file outside the system's library folders that does not
// carry the team's signature (a deleted or replaced file included). Nothing when
// none holds; a process whose state cannot be read gives a reason too. Meaningful
// only for a process that shares the caller's namespaces (above).
std::optional<std::string> pinnedProcessInjection(int pidfd, const std::string& teamId, const TeamKeyStore& keys);

// True when the file at `path` carries a valid signature for the team (for bundles of
// resources signed at build time the same way as the programs).
bool fileIsSignedByTeam(const std::filesystem::path& path, const std::string& teamId, const TeamKeyStore& keys);

}  // namespace tessiva
