#include "platform/contentblocker/gnomeweb/GnomeWebCompiles.h"

#include <glib.h>

#include <algorithm>
#include <mutex>
#include <optional>

#include "platform/contentblocker/gnomeweb/GnomeWebProcesses.h"
#include "shared/monitors/InotifySource.h"

namespace tessiva::platform {
namespace {

std::string gnomeWebFilterDigest(const std::string& url) {
    gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, url.c_str(), -1);
    std::string name(digest);
    g_free(digest);
    return name;
}

constexpr std::chrono::milliseconds kFirstLookAgain{10};
constexpr std::chrono::milliseconds kLastLookAgain{1000};

class CacheFolderCompiles final : public GnomeWebCompiles {
public:
    explicit CacheFolderCompiles(std::filesystem::path folder) : folder_(folder.lexically_normal()) {}

    bool isBrowserRunning() const override { return !runningGnomeWebs(folder_).empty(); }

    bool isCompiled(const std::string& url) const override { return allCompiled({url}, runningGnomeWebs(folder_)); }

    Outcome waitUntilCompiled(const std::vector<std::string>& urls, std::stop_token stop) override {
        // One wait at a time: the watch wakes the one waiter.
        std::lock_guard waiting(waitMutex_);
        std::stop_callback onStop(stop, [this] { ends_.wake(); });
        // WebKit maps a store after it renamed it into the folder, keeping the file open,
        // and nothing tells of a mapping: after each event the processes are looked at
        // again, soon and then more and more seldom, until the next event.
        auto lookAgain = kFirstLookAgain;
        while (true) {
            if (stop.stop_requested()) return Outcome::stopped;
            const auto browsers = runningGnomeWebs(folder_);
            if (browsers.empty()) return Outcome::notRunning;
            // Watched before looking, so nothing written meanwhile goes unheard.
            watchCache();
            if (allCompiled(urls, browsers)) return Outcome::compiled;
            lookAgain = ends_.waitForEndOrWake(browsers, lookAgain) ? kFirstLookAgain : std::min(lookAgain * 2, kLastLookAgain);
        }
    }

private:
    bool allCompiled(const std::vector<std::string>& urls, const std::vector<pid_t>& browsers) const {
        if (browsers.empty()) return false;
        return std::all_of(urls.begin(), urls.end(), [&](const auto& url) {
            const auto store = folder_ / "compiled" / ("ContentRuleList-" + gnomeWebFilterDigest(url));
            return std::all_of(browsers.begin(), browsers.end(), [&](pid_t pid) { return hasMapped(pid, store); });
        });
    }

    // Watches the folder of the compiled stores (a store written, or opened to be mapped),
    // or while GNOME Web has not made it yet the nearest folder above it that exists: the
    // product never makes GNOME Web's folders.
    void watchCache() {
        if (!source_) source_ = std::make_unique<InotifySource>([this](int, FileSystemEvent) { ends_.wake(); });
        std::optional<std::filesystem::path> nearest;
        for (auto folder = folder_ / "compiled"; !folder.empty() && folder != folder.root_path(); folder = folder.parent_path()) {
            std::error_code ec;
            if (std::filesystem::is_directory(folder, ec)) {
                nearest = folder;
                break;
            }
        }
        if (!nearest || nearest == watched_) return;
        if (watch_ >= 0) source_->removeWatch(watch_);
        watch_ = -1;
        watched_.reset();
        int error = 0;
        if (auto added = source_->addWatch(nearest->string(), error, /*closeAfterWrite=*/true, /*closeAfterRead=*/true)) {
            watch_ = added->descriptor;
            watched_ = nearest;
        }
    }

    const std::filesystem::path folder_;
    ProcessEnds ends_;
    std::mutex waitMutex_;
    std::unique_ptr<InotifySource> source_;  // the waiting thread's own, after ends_: goes first
    int watch_ = -1;
    std::optional<std::filesystem::path> watched_;
};

}  // namespace

std::shared_ptr<GnomeWebCompiles> cacheFolderGnomeWebCompiles(std::filesystem::path adblockFolder) {
    if (adblockFolder.empty()) adblockFolder = std::filesystem::path(g_get_user_cache_dir()) / "epiphany" / "adblock";
    return std::make_shared<CacheFolderCompiles>(std::move(adblockFolder));
}

}  // namespace tessiva::platform
