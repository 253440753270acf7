#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tessiva::xpc {

// Names become sockets in the runtime folder: a named service N is "<runtime>/N.sock",
// guarded by "<runtime>/N.lock"; an anonymous listener takes a random name. Names are
// plain (letters, digits, '.', '-', '_', ':'), so no name can point elsewhere.
bool isValidServiceName(const std::string& name);

// Nothing for an invalid name, a runtime folder that cannot be used, or a path too
// long for a socket address.
std::optional<std::filesystem::path> serviceSocketPath(const std::string& name);
std::optional<std::filesystem::path> serviceLockPath(const std::string& name);

// A fresh "<runtime>/anon-<128 random bits in hex>.sock".
std::optional<std::filesystem::path> newAnonymousSocketPath();
// True for a path that newAnonymousSocketPath could have made in this runtime folder.
bool isAnonymousSocketPath(const std::filesystem::path& path);

// Removes the anonymous sockets of the runtime folder that no process listens on any
// more (their owner ended without removing them); returns how many went. Nothing is
// removed when the system's socket table cannot be read.
size_t removeStaleAnonymousSockets();

}  // namespace tessiva::xpc
