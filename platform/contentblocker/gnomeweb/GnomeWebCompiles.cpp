#include "platform/contentblocker/gnomeweb/GnomeWebCompiles.h"

#include <glib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <mutex>

namespace tessiva::platform {
namespace {

std::string gnomeWebFilterDigest(const std::string& url) {
    gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, url.c_str(), -1);
    std::string name(digest);
    g_free(digest);
    return name;
}

// The cache folder of the process whose environment `environ` holds, as GLib finds it.
std::filesystem::path gnomeWebCacheOf(const std::filesystem::path& environ) {
    std::ifstream in(environ, std::ios::binary);
    std::string variable, cache, home;
    while (std::getline(in, variable, '\0')) {
        if (variable.rfind("XDG_CACHE_HOME=", 0) == 0) cache = variable.substr(15);
        else if (variable.rfind("HOME=", 0) == 0) home = variable.substr(5);
    }
    if (!cache.empty() && cache.front() == '/') return std::filesystem::path(cache).lexically_normal();
    return (std::filesystem::path(home.empty() ? g_get_home_dir() : home) / ".cache").lexically_normal();
}

// Closes a descriptor when the scope ends.
struct GnomeWebDescriptor {
    int fd;
    ~GnomeWebDescriptor() {
        if (fd >= 0) ::close(fd);
    }
};

class CacheFolderCompiles final : public GnomeWebCompiles {
public:
    explicit CacheFolderCompiles(std::filesystem::path folder) : folder_(std::move(folder)) {}

    bool isBrowserRunning() const override { return isGnomeWebRunning(folder_); }

    // GNOME Web writes the `.filterinfo` when it has read the rule file too, long before
    // the compile ends; it ends with the compiled store, then the `.filterinfo` again.
    bool isCompiled(const std::string& url) const override {
        const auto digest = gnomeWebFilterDigest(url);
        std::error_code storeError, infoError;
        const auto stored = std::filesystem::last_write_time(folder_ / "compiled" / ("ContentRuleList-" + digest), storeError);
        const auto written = std::filesystem::last_write_time(folder_ / (digest + ".filterinfo"), infoError);
        if (storeError || infoError || written < stored) return false;
        std::lock_guard guard(mutex_);
        const auto since = added_.find(url);
        return since == added_.end() || stored >= since->second;
    }

    void added(const std::string& url) override {
        std::lock_guard guard(mutex_);
        added_[url] = std::filesystem::file_time_type::clock::now();
    }

    Outcome waitUntilCompiled(const std::vector<std::string>& urls, std::chrono::milliseconds limit,
                              std::stop_token stop) override {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        std::error_code ec;
        std::filesystem::create_directories(folder_ / "compiled", ec);
        const GnomeWebDescriptor watch{::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)};
        const GnomeWebDescriptor wake{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
        // Without a watch the folders are looked at again every second instead.
        constexpr auto kWritten = IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE;
        const bool watching = watch.fd >= 0 && ::inotify_add_watch(watch.fd, folder_.c_str(), kWritten) >= 0 &&
                              ::inotify_add_watch(watch.fd, (folder_ / "compiled").c_str(), kWritten) >= 0;
        std::stop_callback onStop(stop, [&wake] {
            if (wake.fd >= 0) (void)::eventfd_write(wake.fd, 1);
        });
        while (true) {
            if (stop.stop_requested()) return Outcome::stopped;
            if (std::all_of(urls.begin(), urls.end(), [this](const auto& url) { return isCompiled(url); }))
                return Outcome::compiled;
            if (!isGnomeWebRunning(folder_)) return Outcome::notRunning;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return Outcome::timedOut;
            // GNOME Web may quit meanwhile: look again at least every few seconds.
            const auto slice = std::min<std::chrono::milliseconds>(left, std::chrono::seconds(watching ? 5 : 1));
            pollfd fds[2] = {{watching ? watch.fd : -1, POLLIN, 0}, {wake.fd, POLLIN, 0}};
            if (::poll(fds, 2, static_cast<int>(slice.count())) > 0 && (fds[0].revents & POLLIN)) {
                alignas(inotify_event) char events[4096];
                while (::read(watch.fd, events, sizeof events) > 0) {
                }
            }
        }
    }

private:
    std::filesystem::path folder_;
    mutable std::mutex mutex_;
    std::map<std::string, std::filesystem::file_time_type> added_;
};

}  // namespace

bool isGnomeWebRunning(const std::filesystem::path& adblockFolder) {
    const auto wanted = adblockFolder.lexically_normal();
    const uid_t self = ::geteuid();
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const auto name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        struct stat info {};
        if (::stat(entry.path().c_str(), &info) != 0 || info.st_uid != self) continue;
        std::ifstream comm(entry.path() / "comm");
        std::string command;
        if (!std::getline(comm, command) || command.rfind("epiphany", 0) != 0) continue;
        if (gnomeWebCacheOf(entry.path() / "environ") / "epiphany" / "adblock" == wanted) return true;
    }
    return false;
}

std::shared_ptr<GnomeWebCompiles> cacheFolderGnomeWebCompiles(std::filesystem::path adblockFolder) {
    if (adblockFolder.empty()) adblockFolder = std::filesystem::path(g_get_user_cache_dir()) / "epiphany" / "adblock";
    return std::make_shared<CacheFolderCompiles>(std::move(adblockFolder));
}

}  // namespace tessiva::platform
