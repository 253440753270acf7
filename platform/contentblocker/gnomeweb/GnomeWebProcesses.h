#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <vector>

namespace tessiva::platform {

// The GNOME Web programs of this user whose cache is `adblockFolder`, judged by their
// executable: its helpers (the search provider, the web processes) have names that begin
// alike but compile nothing.
std::vector<pid_t> runningGnomeWebs(const std::filesystem::path& adblockFolder);

// Whether process `pid` has mapped the file now at `path` (the same file, not an earlier
// one replaced there): WebKit maps a compiled rule list once it is in use.
bool hasMapped(pid_t pid, const std::filesystem::path& path);

// Blocks a thread until a process ends, another thread wakes it or a time passes.
class ProcessEnds {
public:
    ProcessEnds();
    ~ProcessEnds();
    ProcessEnds(const ProcessEnds&) = delete;
    ProcessEnds& operator=(const ProcessEnds&) = delete;

    // Ends the current or next wait; from any thread.
    void wake();
    // Returns true once one of `pids` has ended (at once when one already has) or after
    // wake(), false when `limit` passed first.
    bool waitForEndOrWake(const std::vector<pid_t>& pids, std::chrono::milliseconds limit);

private:
    int wakeFd_ = -1;
};

}  // namespace tessiva::platform
