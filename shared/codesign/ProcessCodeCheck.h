#pragma once

#include <sys/types.h>

#include <string>

#include "shared/codesign/TeamKeyStore.h"

namespace tessiva {

// Whether a running process executes code signed for a team. The process is pinned
// with a pidfd before its executable is opened through /proc, so a pid that is reused
// meanwhile cannot pass; the bytes hashed are those of the running executable itself.
// Every failure gives false.
bool processIsSignedByTeam(pid_t pid, const std::string& teamId, const TeamKeyStore& keys);

}  // namespace tessiva
