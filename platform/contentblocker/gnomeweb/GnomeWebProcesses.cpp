#include "platform/contentblocker/gnomeweb/GnomeWebProcesses.h"

#include <glib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

namespace tessiva::platform {
namespace {

constexpr const char* kProgram = "epiphany";

// The cache folder of the process whose environment `environ` holds, as GLib finds it.
std::filesystem::path cacheOf(const std::filesystem::path& environ) {
    std::ifstream in(environ, std::ios::binary);
    std::string variable, cache, home;
    while (std::getline(in, variable, '\0')) {
        if (variable.rfind("XDG_CACHE_HOME=", 0) == 0) cache = variable.substr(15);
        else if (variable.rfind("HOME=", 0) == 0) home = variable.substr(5);
    }
    if (!cache.empty() && cache.front() == '/') return std::filesystem::path(cache).lexically_normal();
    return (std::filesystem::path(home.empty() ? g_get_home_dir() : home) / ".cache").lexically_normal();
}

// The program's own file name; a program replaced by an upgrade while it runs still counts.
bool isGnomeWebProgram(const std::filesystem::path& process) {
    std::error_code ec;
    auto executable = std::filesystem::read_symlink(process / "exe", ec).filename().string();
    constexpr std::string_view kReplaced = " (deleted)";
    if (executable.size() > kReplaced.size() && executable.ends_with(kReplaced))
        executable.resize(executable.size() - kReplaced.size());
    return !ec && executable == kProgram;
}

}  // namespace

std::vector<pid_t> runningGnomeWebs(const std::filesystem::path& adblockFolder) {
    const auto wanted = adblockFolder.lexically_normal();
    const uid_t self = ::geteuid();
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const auto name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        struct stat info {};
        if (::stat(entry.path().c_str(), &info) != 0 || info.st_uid != self) continue;
        if (!isGnomeWebProgram(entry.path())) continue;
        if (cacheOf(entry.path() / "environ") / "epiphany" / "adblock" == wanted) found.push_back(std::stoi(name));
    }
    return found;
}

bool hasMapped(pid_t pid, const std::filesystem::path& path) {
    struct stat file {};
    if (::stat(path.c_str(), &file) != 0) return false;
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::string line;
    while (std::getline(maps, line)) {
        // address perms offset major:minor inode path
        std::istringstream fields(line);
        std::string address, perms, offset, device;
        unsigned long long inode = 0;
        if (!(fields >> address >> perms >> offset >> device >> inode) || inode != file.st_ino) continue;
        const auto colon = device.find(':');
        if (colon == std::string::npos) continue;
        const auto major = std::stoul(device.substr(0, colon), nullptr, 16);
        const auto minor = std::stoul(device.substr(colon + 1), nullptr, 16);
        if (::makedev(major, minor) == file.st_dev) return true;
    }
    return false;
}

ProcessEnds::ProcessEnds() : wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

ProcessEnds::~ProcessEnds() {
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

void ProcessEnds::wake() {
    if (wakeFd_ >= 0) (void)::eventfd_write(wakeFd_, 1);
}

bool ProcessEnds::waitForEndOrWake(const std::vector<pid_t>& pids, std::chrono::milliseconds limit) {
    std::vector<pollfd> fds{{wakeFd_, POLLIN, 0}};
    for (const pid_t pid : pids) {
        const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        if (fd >= 0) {
            fds.push_back({fd, POLLIN, 0});
        } else if (errno == ESRCH) {
            // Ended already: no wait at all.
            for (std::size_t i = 1; i < fds.size(); ++i) ::close(fds[i].fd);
            return true;
        }
        // Without a pidfd (an old kernel) the process is looked at again after `limit`.
    }
    int ready = 0;
    while ((ready = ::poll(fds.data(), fds.size(), static_cast<int>(limit.count()))) < 0 && errno == EINTR) {
    }
    if (wakeFd_ >= 0) {
        eventfd_t count = 0;
        (void)::eventfd_read(wakeFd_, &count);
    }
    for (std::size_t i = 1; i < fds.size(); ++i) ::close(fds[i].fd);
    return ready != 0;
}

}  // namespace tessiva::platform
