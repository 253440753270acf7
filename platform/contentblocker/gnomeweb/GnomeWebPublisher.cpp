#include "platform/contentblocker/gnomeweb/GnomeWebPublisher.h"

#include <glib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "platform/contentblocker/gnomeweb/JoinedRules.h"
#include "platform/paths/AtomicFile.h"
#include "platform/paths/DataPaths.h"
#include "shared/logger/Logger.h"
#include "shared/url/FileURL.h"

namespace tessiva::platform {
namespace {

constexpr const char* kLog = "GNOME Web: ";

std::string fileUrl(const std::filesystem::path& path) {
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    std::string url = uri ? uri : "";
    g_free(uri);
    return url;
}

// Another host's file is never one of ours.
std::optional<std::filesystem::path> pathOfUrl(const std::string& url) {
    const auto path = url::localPathOfFileURL(url);
    if (!path) return std::nullopt;
    return std::filesystem::path(*path);
}

}  // namespace

struct GnomeWebPublisher::Queue {
    std::mutex mutex;
    std::condition_variable_any changed;
    std::optional<bool> wantedOn;  // unset: as the setting says
    std::uint64_t requested = 0;
    std::uint64_t done = 0;
    std::uint64_t switchesRequested = 0;
    std::uint64_t switchesDone = 0;
    unsigned holds = 0;
};

struct GnomeWebPublisher::Hold {
    std::shared_ptr<Queue> queue;
    ~Hold() {
        if (!queue) return;
        {
            std::lock_guard guard(queue->mutex);
            --queue->holds;
        }
        queue->changed.notify_all();
    }
};

GnomeWebPublisher::GnomeWebPublisher(std::shared_ptr<const ContentBlockerHost> host,
                                     std::shared_ptr<GnomeWebSettings> settings, Options options)
    : host_(std::move(host)),
      settings_(std::move(settings)),
      options_(std::move(options)),
      queue_(std::make_shared<Queue>()),
      observers_(settings_) {
    options_.folder = options_.folder.lexically_normal();
    if (settings_->isInstalled() && (!ourEntries().empty() || holdsPublishedFile())) queue_->wantedOn = true;
    worker_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

GnomeWebPublisher::~GnomeWebPublisher() {
    worker_.request_stop();
    queue_->changed.notify_all();
    if (worker_.joinable()) worker_.join();
}

std::shared_ptr<void> GnomeWebPublisher::observeState(std::function<void()> changed) {
    return observers_.observe(std::move(changed));
}

bool GnomeWebPublisher::holdsPublishedFile() const {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(options_.folder, ec))
        if (entry.path().extension() == ".json") return true;
    return false;
}

std::size_t GnomeWebPublisher::rulesLeftOut() const { return rulesLeftOut_.load(); }

std::vector<std::string> GnomeWebPublisher::ourEntries() const {
    std::vector<std::string> ours;
    for (const auto& url : settings_->contentFilters())
        if (isOurs(url)) ours.push_back(url);
    return ours;
}

bool GnomeWebPublisher::isOurs(const std::string& url) const {
    const auto path = pathOfUrl(url);
    return path && path->lexically_normal().parent_path() == options_.folder;
}

bool GnomeWebPublisher::isSwitchedOn() const {
    if (!settings_->isInstalled()) return false;
    {
        std::lock_guard guard(queue_->mutex);
        if (queue_->switchesRequested > queue_->switchesDone && queue_->wantedOn) return *queue_->wantedOn;
    }
    return !ourEntries().empty();
}

void GnomeWebPublisher::switchOn(bool on) {
    {
        std::lock_guard guard(queue_->mutex);
        queue_->wantedOn = on;
        ++queue_->switchesRequested;
        ++queue_->requested;
    }
    queue_->changed.notify_all();
    observers_.tell();
}

void GnomeWebPublisher::restore() {
    bool on = false;
    {
        std::lock_guard guard(queue_->mutex);
        on = queue_->wantedOn.value_or(false);
    }
    if (on) switchOn(true);
    else requestPublish();
}

void GnomeWebPublisher::waitUntilSwitched() {
    std::unique_lock lock(queue_->mutex);
    const auto target = queue_->switchesRequested;
    queue_->changed.wait(lock, [&] { return queue_->switchesDone >= target; });
}

void GnomeWebPublisher::requestPublish() {
    {
        std::lock_guard guard(queue_->mutex);
        ++queue_->requested;
    }
    queue_->changed.notify_all();
}

void GnomeWebPublisher::waitUntilPublished() {
    std::unique_lock lock(queue_->mutex);
    const auto target = queue_->requested;
    queue_->changed.wait(lock, [&] { return queue_->done >= target; });
}

std::shared_ptr<void> GnomeWebPublisher::hold() {
    {
        std::lock_guard guard(queue_->mutex);
        ++queue_->holds;
    }
    auto held = std::make_shared<Hold>();
    held->queue = queue_;
    return held;
}

void GnomeWebPublisher::run(std::stop_token stop) {
    auto& queue = *queue_;
    std::unique_lock lock(queue.mutex);
    while (true) {
        queue.changed.wait(lock, stop, [&] {
            return queue.switchesRequested > queue.switchesDone || (queue.requested > queue.done && queue.holds == 0);
        });
        if (stop.stop_requested()) return;
        // GNOME Web crashes when its list changes while it compiles; what is asked for
        // meanwhile is served together once it has finished.
        lock.unlock();
        waitWhileCompiling(stop);
        lock.lock();
        if (stop.stop_requested()) return;
        if (queue.switchesRequested == queue.switchesDone && queue.holds > 0) continue;
        // Requests that come in while publishing are served by the next round; a switch
        // made during an update is served at once, the rest once the update ends.
        const bool unheld = queue.holds == 0;
        const auto serving = queue.requested;
        const auto switching = queue.switchesRequested;
        const auto wanted = queue.wantedOn;
        lock.unlock();
        publish(wanted ? *wanted : !ourEntries().empty(), stop);
        lock.lock();
        if (stop.stop_requested()) return;
        const bool switched = queue.switchesDone != switching;
        queue.switchesDone = switching;
        if (unheld) queue.done = serving;
        if (switched) {
            // What the switches show once none is on its way; told before the waiters go.
            lock.unlock();
            observers_.tell();
            lock.lock();
        }
        queue.changed.notify_all();
    }
}

std::filesystem::path GnomeWebPublisher::fileFor(const std::string& rules) const {
    gchar* digest = g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(rules.data()),
                                                rules.size());
    auto path = options_.folder / ("rules-" + std::string(digest) + ".json");
    g_free(digest);
    return path;
}

std::string GnomeWebPublisher::joinedRules() {
    JoinedRules joined(options_.emptyRules);
    for (const auto& identifier : options_.blockerOrder) {
        const auto state = host_->getState(identifier);
        if (!state.state || !state.state->isEnabled) continue;
        // Only rules WebKit compiled: one rule it refuses makes GNOME Web refuse the whole
        // file. A blocker whose new rules did not compile gives those it compiled before.
        const auto rules = host_->compiledRules(identifier);
        if (!rules) {
            if (reportedLeftOut_.insert(identifier).second)
                LogInfo(std::string(kLog) + "leaving out " + identifier + ": it has no compiled rules yet");
            continue;
        }
        reportedLeftOut_.erase(identifier);
        if (!joined.append(*rules))
            LogError(std::string(kLog) + "leaving out " + identifier + ": its compiled rules are not a list of rules");
    }
    const auto leftOut = joined.cutTo(options_.ruleLimit);
    if (leftOut > 0) {
        LogInfo(std::string(kLog) + std::to_string(leftOut) + " rules left out of the published list, which holds " +
                std::to_string(options_.ruleLimit));
    }
    rulesLeftOut_ = leftOut;
    return joined.size() == 0 ? options_.emptyRules : joined.json();
}

void GnomeWebPublisher::waitWhileCompiling(std::stop_token stop) {
    if (!options_.compiles) return;
    std::vector<std::string> compiling;
    for (const auto& url : ourEntries())
        if (!options_.compiles->isCompiled(url)) compiling.push_back(url);
    if (compiling.empty()) return;
    // No time limit: however busy the machine, an entry leaves the list only once no
    // running GNOME Web compiles it any more.
    if (waitFor(compiling, stop) == GnomeWebCompiles::Outcome::compiled && options_.compiles->isCompiled(compiling.back()))
        LogInfo(std::string(kLog) + "has compiled " + compiling.back());
}

GnomeWebCompiles::Outcome GnomeWebPublisher::waitFor(const std::vector<std::string>& urls, std::stop_token stop) {
    const auto outcome = options_.compiles->waitUntilCompiled(
        urls, stop, {options_.tellWaitAfter, [this](const std::string& holders) {
                         const auto minutes = std::chrono::duration_cast<std::chrono::seconds>(options_.tellWaitAfter).count();
                         LogInfo(std::string(kLog) + "has not taken the change for " + std::to_string(minutes) +
                                 " s: " + holders);
                         setBehind(holders);
                     }});
    setBehind({});
    return outcome;
}

std::string GnomeWebPublisher::behind() const {
    std::lock_guard guard(behindMutex_);
    return behind_;
}

void GnomeWebPublisher::setBehind(std::string why) {
    {
        std::lock_guard guard(behindMutex_);
        if (behind_ == why) return;
        behind_ = std::move(why);
    }
    observers_.tell();
}

void GnomeWebPublisher::replaceOurs(const std::vector<std::string>& ours) {
    // Read again: the user's entries may have changed meanwhile.
    const auto current = settings_->contentFilters();
    std::vector<std::string> urls;
    for (const auto& url : current)
        if (!isOurs(url)) urls.push_back(url);
    urls.insert(urls.end(), ours.begin(), ours.end());
    if (urls == current) return;
    if (auto failed = settings_->setContentFilters(urls)) {
        LogError(std::string(kLog) + *failed);
        return;
    }
    LogInfo(std::string(kLog) + (ours.empty() ? "no longer filters with the blockers" : "now filters with " + ours.back()));
}

void GnomeWebPublisher::publish(bool on, std::stop_token stop) {
    if (!settings_->isInstalled()) {
        if (on) LogError(std::string(kLog) + "not installed; nothing is published");
        return;
    }
    if (!on) {
        replaceOurs({});
        removeFilesNotNamedBy(settings_->contentFilters());
        return;
    }
    const auto rules = joinedRules();
    const auto file = fileFor(rules);
    std::error_code ec;
    if (auto failed = ensurePrivateDirectory(options_.folder)) ec = failed;
    // The name holds the digest: a file already there holds these very rules.
    if (!ec && !std::filesystem::exists(file)) ec = writeFileAtomically(file, rules);
    if (ec) {
        LogError(std::string(kLog) + "cannot write " + file.string() + ": " + ec.message() +
                 "; GNOME Web keeps its present list");
        return;
    }
    if (!settings_->adblockEnabled()) {
        if (auto failed = settings_->setAdblockEnabled(true)) LogError(std::string(kLog) + *failed);
        else LogInfo(std::string(kLog) + "switched its ad blocking on");
    }
    const auto url = fileUrl(file);
    // GNOME Web drops a list it no longer names at once: the one it filters with stays
    // beside the new one until that is compiled.
    std::vector<std::string> serving;
    if (options_.compiles && options_.compiles->isBrowserRunning()) {
        for (const auto& old : ourEntries())
            if (old != url && options_.compiles->isCompiled(old)) serving.push_back(old);
    }
    auto beside = serving;
    beside.push_back(url);
    replaceOurs(beside);
    if (!serving.empty()) {
        if (waitFor({url}, stop) == GnomeWebCompiles::Outcome::stopped) return;
        replaceOurs({url});
    }
    removeFilesNotNamedBy(settings_->contentFilters());
}

void GnomeWebPublisher::removeFilesNotNamedBy(const std::vector<std::string>& urls) const {
    std::set<std::filesystem::path> named;
    for (const auto& url : urls)
        if (auto path = pathOfUrl(url)) named.insert(path->lexically_normal());
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(options_.folder, ec)) {
        const auto path = entry.path().lexically_normal();
        if (path.extension() != ".json" || named.count(path)) continue;
        std::error_code removeError;
        std::filesystem::remove(path, removeError);
        if (removeError) LogError(std::string(kLog) + "cannot remove " + path.string() + ": " + removeError.message());
    }
}

}  // namespace tessiva::platform
