#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <vector>

namespace tessiva::platform {

// The GNOME Web programs of this user whose cache is `adblockFolder`, judged by their
// executable: its helpers (the search provider, the web processes) have names that begin
// alike but compile nothing.
std::vector<pid_t> runningGnomeWebs(const std::filesystem::path& adblockFolder);

// What a GNOME Web process shows of its rule lists: the files it maps or holds open (a
// file replaced or removed since still counts under its name), and whether it writes a
// compiled list (WebKit writes it to a temporary "ContentRuleList-…" file, then renames
// it into the cache). Empty for a process that has ended. Only a process that runs
// WebKit compiles: a file held open by any other program of that name is no compile.
struct GnomeWebProcessView {
    pid_t pid = 0;
    std::set<std::filesystem::path> mapped;
    bool writesCompiledList = false;
    bool runsWebKit = false;              // a GNOME Web indeed, not a program of its name
    bool stopped = false;                 // held still (SIGSTOP, a debugger): it cannot go on
    std::chrono::milliseconds age{0};     // since the process started

    bool maps(const std::filesystem::path& path) const { return mapped.count(path.lexically_normal()) > 0; }
    // Whether WebKit in it compiles the rule file `source`: it reads the file, then
    // writes the compiled list.
    bool compiles(const std::filesystem::path& source) const {
        return runsWebKit && (writesCompiledList || (!source.empty() && maps(source)));
    }
    // Whether it maps any file of `folder` (a compiled store of that cache: it filters).
    bool mapsIn(const std::filesystem::path& folder) const;
};
GnomeWebProcessView lookAtGnomeWeb(pid_t pid, const std::filesystem::path& compiledFolder);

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
