#include "platform/contentblocker/gnomeweb/GnomeWebCompiles.h"

#include <glib.h>

#include <algorithm>
#include <condition_variable>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "platform/contentblocker/gnomeweb/GnomeWebCacheWatch.h"
#include "platform/contentblocker/gnomeweb/GnomeWebCompiledCopies.h"
#include "platform/contentblocker/gnomeweb/GnomeWebProcesses.h"
#include "shared/monitors/InotifySource.h"

namespace tessiva::platform {
namespace {

std::filesystem::path sourceOf(const std::string& url) {
    gchar* name = g_filename_from_uri(url.c_str(), nullptr, nullptr);
    std::filesystem::path path = name ? std::filesystem::path(name).lexically_normal() : std::filesystem::path();
    g_free(name);
    return path;
}

constexpr std::chrono::milliseconds kFirstLookAgain{10};
constexpr std::chrono::milliseconds kLastLookAgain{1000};
constexpr std::chrono::milliseconds kStartTimeGrain{50};

using Clock = std::chrono::steady_clock;

// The wall-clock time of a moment of the steady clock, as a person reads it ("14:03:10").
std::string clockTimeOf(Clock::time_point at) {
    const auto wall = std::chrono::system_clock::now() -
                      std::chrono::duration_cast<std::chrono::system_clock::duration>(Clock::now() - at);
    const std::time_t seconds = std::chrono::system_clock::to_time_t(wall);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

// A GNOME Web that holds a wait for one entry, and why.
struct Holder {
    enum class Kind {
        compiling,  // it shows a compile of the entry
        starting,   // it started while its ad blocking was on and has not set up its lists yet
        notBegun,   // it filters but has not begun this entry yet
    };
    pid_t pid;
    Kind kind;
    bool stopped;
    Clock::time_point since;  // when its compile was first seen, when it started, or when the wait began

    // Whether it holds like a compile: it will go on with the entry, whatever is switched.
    bool compiles() const { return kind != Kind::notBegun; }

    std::string describe() const {
        const std::string who = "its process " + std::to_string(pid);
        const std::string at = clockTimeOf(since);
        switch (kind) {
            case Kind::compiling:
                if (stopped) {
                    return who + " is stopped in the middle of compiling the blockers' list (since " + at +
                           "); it takes the change once it runs again";
                }
                return who + " has been compiling the blockers' list since " + at;
            case Kind::starting:
                if (stopped) {
                    return who + " is stopped as it starts, before it compiled the blockers' list (started at " + at +
                           "); it takes the change once it runs again";
                }
                return who + " is starting and about to compile the blockers' list (started at " + at + ")";
            case Kind::notBegun:
                break;
        }
        if (stopped) return who + " is stopped before it began the blockers' new list (waiting since " + at + ")";
        return who + " has not begun compiling the blockers' new list (waiting since " + at + ")";
    }
};

class CacheFolderCompiles final : public GnomeWebCompiles {
public:
    CacheFolderCompiles(std::filesystem::path folder, std::chrono::milliseconds startWindow)
        : folder_(folder.lexically_normal()), startWindow_(startWindow) {}

    bool isBrowserRunning() const override { return !runningGnomeWebs(folder_).empty(); }

    bool isCompiled(const std::string& url) const override {
        bool used = false;
        for (const pid_t pid : runningGnomeWebs(folder_)) {
            const auto view = lookAtGnomeWeb(pid, folder_ / "compiled");
            (void)hasFiltered(view);
            if (view.maps(storeOf(url))) used = true;
            else if (isCompiling(view, url) || isAboutToCompile(view, url)) return false;
        }
        return used;
    }

    bool isFiltering() const override {
        const auto browsers = runningGnomeWebs(folder_);
        return std::any_of(browsers.begin(), browsers.end(),
                           [&](pid_t pid) { return filters(lookAtGnomeWeb(pid, folder_ / "compiled")); });
    }

    // GNOME Web loads a list from its cache at start only when its record of the list is
    // there too; without it, it compiles the list again.
    bool hasCompiledCopy(const std::string& url) const override {
        std::error_code ec;
        return std::filesystem::is_regular_file(storeOf(url), ec) &&
               std::filesystem::is_regular_file(gnomeWebRecordOf(folder_, url), ec);
    }

    std::vector<std::string> stillFilteringWith(const std::vector<std::string>& urls) const override {
        std::vector<std::string> inForce;
        const auto browsers = runningGnomeWebs(folder_);
        for (const auto& url : urls) {
            if (hasCompiledCopy(url)) continue;
            const bool mapped = std::any_of(browsers.begin(), browsers.end(), [&](pid_t pid) {
                const auto view = lookAtGnomeWeb(pid, folder_ / "compiled");
                return view.runsWebKit && view.maps(storeOf(url));
            });
            if (mapped) inForce.push_back(url);
        }
        return inForce;
    }

    bool keepCompiledCopy(const std::string& url, const std::filesystem::path& folder) override {
        return keepGnomeWebCompiledCopy(folder_, url, folder);
    }

    bool putBackCompiledCopy(const std::string& url, const std::filesystem::path& folder) override {
        return putBackGnomeWebCompiledCopy(folder_, url, folder);
    }

    void removeCompiledCopy(const std::string& url) override {
        if (hasCompiledCopy(url) || std::filesystem::exists(storeOf(url))) removeGnomeWebCompiledCopy(folder_, url);
    }

    std::shared_ptr<void> watchCache(std::function<void()> changed) override {
        return std::make_shared<GnomeWebCacheWatch>(folder_, std::move(changed));
    }

    void removeUnfinishedCopies() override {
        removeUnfinishedPlacements(folder_);
        removeUnfinishedPlacements(folder_ / "compiled");
    }

    bool waitUntilFiltering(std::stop_token stop) override {
        std::lock_guard waiting(waitMutex_);
        std::stop_callback onStop(stop, [this] { ends_.wake(); });
        // A GNOME Web reads its records of the lists in the cache folder as it starts, then
        // maps their stores, which nothing tells of: while one runs WebKit it is looked at
        // again, soon and then once a second; otherwise only an event of the folder or the
        // end of a process wakes.
        auto lookAgain = kFirstLookAgain;
        while (true) {
            if (stop.stop_requested()) return false;
            watch(folder_);
            const auto browsers = runningGnomeWebs(folder_);
            bool webKit = false;
            for (const pid_t pid : browsers) {
                const auto view = lookAtGnomeWeb(pid, folder_ / "compiled");
                if (filters(view)) return true;
                webKit = webKit || view.runsWebKit;
            }
            const auto limit = webKit ? lookAgain : std::chrono::milliseconds(std::chrono::hours(24));
            lookAgain = ends_.waitForEndOrWake(browsers, limit) ? kFirstLookAgain : std::min(lookAgain * 2, kLastLookAgain);
        }
    }

    bool isCompiling(const std::string& url) const override {
        const auto browsers = runningGnomeWebs(folder_);
        forgetEnded(browsers);
        const auto now = Clock::now();
        return std::any_of(browsers.begin(), browsers.end(), [&](pid_t pid) {
            const auto view = lookAtGnomeWeb(pid, folder_ / "compiled");
            if (view.maps(storeOf(url))) return false;
            if (isCompiling(view, url)) {
                (void)compileSeenSince(pid, url, now);
                return true;
            }
            return isAboutToCompile(view, url);
        });
    }

    void noteAdblock(bool on) override {
        std::lock_guard guard(adblockMutex_);
        // Found off: off since before any GNOME Web that runs now started.
        if (on) offSince_.reset();
        else if (!adblockKnown_) offSince_ = Clock::time_point::min();
        else if (!offSince_) offSince_ = Clock::now();
        adblockKnown_ = true;
    }

    using GnomeWebCompiles::waitUntilCompiled;
    Outcome waitUntilCompiled(const std::vector<std::string>& urls, std::stop_token stop,
                              const LongWait& longWait) override {
        return wait(urls, stop, longWait, /*compilingOnly=*/false);
    }
    Outcome waitUntilNotCompiling(const std::vector<std::string>& urls, std::stop_token stop,
                                  const LongWait& longWait) override {
        return wait(urls, stop, longWait, /*compilingOnly=*/true);
    }

private:
    Outcome wait(const std::vector<std::string>& urls, std::stop_token stop, const LongWait& longWait, bool compilingOnly) {
        // One wait at a time: the watch wakes the one waiter.
        std::lock_guard waiting(waitMutex_);
        std::stop_callback onStop(stop, [this] { ends_.wake(); });
        const auto began = Clock::now();
        bool told = !longWait.tell;
        std::map<std::pair<pid_t, std::string>, Sign> lastSign;
        // WebKit maps a store after it renamed it into the folder, keeping the file open,
        // and nothing tells of a mapping: after each event the processes are looked at
        // again, soon and then more and more seldom (at least once a second, which also
        // ends the time given to begin a compile), until the next event.
        auto lookAgain = kFirstLookAgain;
        while (true) {
            if (stop.stop_requested()) return Outcome::stopped;
            const auto browsers = runningGnomeWebs(folder_);
            forgetEnded(browsers);
            if (browsers.empty()) return Outcome::notRunning;
            // Watched before looking, so nothing written meanwhile goes unheard.
            watch(folder_ / "compiled");
            const auto now = Clock::now();
            auto holding = holders(urls, browsers, began, now, lastSign);
            if (compilingOnly) std::erase_if(holding, [](const Holder& holder) { return !holder.compiles(); });
            if (holding.empty()) return Outcome::compiled;
            if (!told && now - began >= longWait.after) {
                told = true;
                std::string why;
                for (const auto& holder : holding) why += (why.empty() ? "" : "; ") + holder.describe();
                longWait.tell(why);
            }
            lookAgain = ends_.waitForEndOrWake(browsers, lookAgain) ? kFirstLookAgain : std::min(lookAgain * 2, kLastLookAgain);
        }
    }

    std::filesystem::path storeOf(const std::string& url) const { return gnomeWebStoreOf(folder_, url); }

    // Whether it filters now: WebKit in it maps a store of the cache.
    bool filters(const GnomeWebProcessView& view) const { return view.runsWebKit && view.mapsIn(folder_ / "compiled"); }

    static bool isCompiling(const GnomeWebProcessView& view, const std::string& url) {
        return view.compiles(sourceOf(url));
    }

    void forgetEnded(const std::vector<pid_t>& running) const {
        const auto ended = [&](pid_t pid) { return std::find(running.begin(), running.end(), pid) == running.end(); };
        std::lock_guard guard(filteredMutex_);
        std::erase_if(filtered_, ended);
        std::erase_if(compileSeen_, [&](const auto& seen) { return ended(seen.first.first); });
    }

    // When a compile of `url` in process `pid` was first seen, by any look of this object:
    // a wait that begins later still tells when the compile began.
    Clock::time_point compileSeenSince(pid_t pid, const std::string& url, Clock::time_point now) const {
        std::lock_guard guard(filteredMutex_);
        return compileSeen_.try_emplace({pid, url}, now).first->second;
    }
    void forgetCompile(pid_t pid, const std::string& url) const {
        std::lock_guard guard(filteredMutex_);
        compileSeen_.erase({pid, url});
    }

    // Whether the process is about to compile `url`: GNOME Web sets up every listed list as
    // it starts, with its ad blocking on, and one held still then shows nothing of it yet.
    bool isAboutToCompile(const GnomeWebProcessView& view, const std::string& url) const {
        if (!view.runsWebKit || view.maps(storeOf(url)) || hasFiltered(view)) return false;
        std::error_code ec;
        if (!std::filesystem::exists(sourceOf(url), ec)) return false;
        std::lock_guard guard(adblockMutex_);
        // A process's start is known to a few clock ticks: one that started about when its
        // ad blocking went off set up nothing.
        return !offSince_ || Clock::now() - view.age + kStartTimeGrain < *offSince_;
    }

    // Whether the process filters with a store of the cache or compiles, now or at any
    // time this object looked at it.
    bool hasFiltered(const GnomeWebProcessView& view) const {
        std::lock_guard guard(filteredMutex_);
        if (filters(view) || (view.runsWebKit && view.writesCompiledList)) filtered_.insert(view.pid);
        return filtered_.count(view.pid) > 0;
    }

    struct Sign {
        Clock::time_point at;
        bool seen;
    };

    // Who holds the wait for `urls` now. A process counts only once it shows it filters
    // or compiles. One that shows no sign of compiling an entry holds it for the start
    // window after the wait began (it may not have read its list yet) or after its last
    // sign (WebKit renames the store in, then maps it: nothing shows in between).
    std::vector<Holder> holders(const std::vector<std::string>& urls, const std::vector<pid_t>& browsers,
                                Clock::time_point began, Clock::time_point now,
                                std::map<std::pair<pid_t, std::string>, Sign>& lastSign) const {
        std::vector<Holder> found;
        for (const pid_t pid : browsers) {
            const auto view = lookAtGnomeWeb(pid, folder_ / "compiled");
            // A GNOME Web just started may not have read its list yet; one that filtered
            // before may be between dropping a store and mapping the next.
            const bool filters = hasFiltered(view) || (view.runsWebKit && view.age < startWindow_);
            for (const auto& url : urls) {
                if (view.maps(storeOf(url))) {
                    forgetCompile(pid, url);
                    continue;
                }
                auto& sign = lastSign.try_emplace({pid, url}, Sign{began, false}).first->second;
                if (isCompiling(view, url)) {
                    sign.at = now;
                    sign.seen = true;
                    found.push_back({pid, Holder::Kind::compiling, view.stopped, compileSeenSince(pid, url, now)});
                } else if (isAboutToCompile(view, url)) {
                    found.push_back({pid, Holder::Kind::starting, view.stopped, now - view.age});
                } else if ((filters || sign.seen) && now - sign.at < startWindow_) {
                    found.push_back({pid, Holder::Kind::notBegun, view.stopped, began});
                }
            }
        }
        return found;
    }

    // Watches `target` (the folder of the compiled stores: a store written, or opened to be
    // mapped; the cache folder: a record of a list read or written), or while GNOME Web has
    // not made it yet the nearest folder above it that exists: the product never makes
    // GNOME Web's folders.
    void watch(const std::filesystem::path& target) {
        if (!source_) source_ = std::make_unique<InotifySource>([this](int, FileSystemEvent) { ends_.wake(); });
        std::optional<std::filesystem::path> nearest;
        for (auto folder = target; !folder.empty() && folder != folder.root_path(); folder = folder.parent_path()) {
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
    const std::chrono::milliseconds startWindow_;
    mutable std::mutex filteredMutex_;
    mutable std::set<pid_t> filtered_;
    mutable std::map<std::pair<pid_t, std::string>, Clock::time_point> compileSeen_;
    mutable std::mutex adblockMutex_;
    bool adblockKnown_ = false;
    // Since when GNOME Web's ad blocking has been off; nothing while on (or not told).
    std::optional<Clock::time_point> offSince_;
    ProcessEnds ends_;
    std::mutex waitMutex_;
    std::unique_ptr<InotifySource> source_;  // the waiting thread's own, after ends_: goes first
    int watch_ = -1;
    std::optional<std::filesystem::path> watched_;
};

}  // namespace

bool GnomeWebCompiles::waitUntilFiltering(std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any never;
    std::unique_lock lock(mutex);
    never.wait(lock, stop, [] { return false; });
    return false;
}

std::shared_ptr<GnomeWebCompiles> cacheFolderGnomeWebCompiles(std::filesystem::path adblockFolder,
                                                              std::chrono::milliseconds startWindow) {
    if (adblockFolder.empty()) adblockFolder = std::filesystem::path(g_get_user_cache_dir()) / "epiphany" / "adblock";
    return std::make_shared<CacheFolderCompiles>(std::move(adblockFolder), startWindow);
}

}  // namespace tessiva::platform
