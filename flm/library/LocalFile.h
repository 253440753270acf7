#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace tessiva::flm::library {

struct LocalReadLimits {
    size_t maxBytes = 64u << 20;
    std::chrono::milliseconds timeout{60000};
    // When set (a canonical folder), the file actually opened must lie below it and
    // have no other hard link.
    std::string confineToFolder;
};

// The whole content of the local file at `path`. Only a regular file is read, and it
// is opened without blocking, so a named pipe or a device is refused at once; the read
// stops at `maxBytes` and at the time-out, and a file that changes while it is read is
// refused rather than taken half-written. Throws FlmError with the reason.
std::string readLocalFile(const std::string& path, const LocalReadLimits& limits);

// The canonical folder of the file a path names (links resolved); throws FlmError
// when the folder cannot be resolved.
std::string canonicalFolderOf(const std::string& path);

}  // namespace tessiva::flm::library
