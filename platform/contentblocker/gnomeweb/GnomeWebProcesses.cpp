#include "platform/contentblocker/gnomeweb/GnomeWebProcesses.h"

#include <glib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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

namespace {

// A path as /proc shows it, without the mark of a file removed or replaced since.
std::filesystem::path withoutDeletedMark(std::string path) {
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
    return std::filesystem::path(path).lexically_normal();
}

}  // namespace

bool GnomeWebProcessView::mapsIn(const std::filesystem::path& folder) const {
    const auto wanted = folder.lexically_normal();
    return std::any_of(mapped.begin(), mapped.end(), [&](const auto& path) { return path.parent_path() == wanted; });
}

// How long ago the process started, by the clock /proc counts in, and whether it is
// stopped, from its `stat` line.
void readStat(const std::filesystem::path& process, GnomeWebProcessView& view) {
    std::ifstream statFile(process / "stat");
    std::string stat;
    std::getline(statFile, stat);
    // The name in parentheses may hold spaces; the state is the first field after it,
    // the start time the 20th.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return;
    std::istringstream fields(stat.substr(close + 2));
    std::string state;
    fields >> state;
    view.stopped = state == "T" || state == "t";
    std::string field;
    for (int i = 0; i < 18 && fields >> field; ++i) {
    }
    unsigned long long startTicks = 0;
    double uptime = 0;
    std::ifstream uptimeFile("/proc/uptime");
    if (!(fields >> startTicks) || !(uptimeFile >> uptime)) return;
    const double started = static_cast<double>(startTicks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    view.age = std::chrono::milliseconds(static_cast<long long>(std::max(0.0, uptime - started) * 1000));
}

GnomeWebProcessView lookAtGnomeWeb(pid_t pid, const std::filesystem::path& compiledFolder) {
    GnomeWebProcessView view{pid, {}, false, false, false, {}};
    const std::filesystem::path process = "/proc/" + std::to_string(pid);
    std::ifstream maps(process / "maps");
    std::string line;
    while (std::getline(maps, line)) {
        // address perms offset device inode path; the path may hold spaces.
        const auto slash = line.find('/');
        if (slash == std::string::npos) continue;
        auto path = withoutDeletedMark(line.substr(slash));
        if (path.filename().string().starts_with("libwebkit2gtk-") || path.filename().string().starts_with("libwebkitgtk-"))
            view.runsWebKit = true;
        view.mapped.insert(std::move(path));
    }
    readStat(process, view);
    const auto ownFolder = compiledFolder.lexically_normal();
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator(process / "fd", ec)) {
        std::error_code linkError;
        const auto target = withoutDeletedMark(std::filesystem::read_symlink(fd.path(), linkError).string());
        if (linkError || !target.is_absolute()) continue;
        // WebKit opens a rule file or a store before it maps it.
        view.mapped.insert(target);
        if (target.filename().string().starts_with("ContentRuleList-") && target.parent_path() != ownFolder)
            view.writesCompiledList = true;
    }
    return view;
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
