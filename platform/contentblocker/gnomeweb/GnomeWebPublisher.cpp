#include "platform/contentblocker/gnomeweb/GnomeWebPublisher.h"

#include <glib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "platform/contentblocker/gnomeweb/JoinedRules.h"
#include "platform/paths/AtomicFile.h"
#include "platform/paths/DataPaths.h"
#include "shared/logger/Logger.h"
#include "shared/url/FileURL.h"

namespace tessiva::platform {
namespace {

constexpr const char* kLog = "GNOME Web: ";
// Beside the published files while the product keeps GNOME Web's ad blocking off, so that
// a later start tells that from a switch-off by hand.
constexpr const char* kPausedMark = "ad-blocking-off-by-tessiva";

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
    std::uint64_t switchesServed = 0;  // the switches the publish under way serves
    // What the round under way has seen; a wait for GNOME Web is ended by anything asked
    // after that, which is then served at once (off takes effect whatever GNOME Web does).
    std::uint64_t requestsSeen = 0;
    std::uint64_t switchesSeen = 0;
    std::stop_source* gnomeWebWait = nullptr;
    std::stop_source* idleWait = nullptr;    // ended by any request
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
    removeUnfinishedWrites();
    if (settings_->isInstalled() && (!ourEntries().empty() || holdsPublishedFile())) queue_->wantedOn = true;
    // GNOME Web's ad blocking off beside an entry of ours: the product paused it when it
    // left its mark (it turns it on whenever it publishes a list that blocks), else it
    // was switched off by hand.
    std::error_code ec;
    pausedByUs_ = settings_->isInstalled() && !ourEntries().empty() && !settings_->adblockEnabled() &&
                  std::filesystem::exists(options_.folder / kPausedMark, ec);
    // Ad blocking switched on in GNOME Web by hand while the product paused it: the user
    // wants GNOME Web's filtering back, so it is no longer switched off; the blockers
    // block nothing meanwhile, so the list that blocks nothing takes their place.
    // Switched off by hand while the blockers block: GNOME Web filters nothing, which the
    // switches say, and the product leaves it so.
    byHandWatch_ = observers_.observe([this] {
        if (switchedOnByHand()) requestPublish();
        const bool offByHand = isAdblockOffByHand();
        if (offByHandTold_.exchange(offByHand) == offByHand) return;
        LogInfo(std::string(kLog) + (offByHand ? "its ad blocking was switched off by hand: it filters no pages until it "
                                                 "is switched on again"
                                               : "its ad blocking was switched on again by hand: it filters with the blockers"));
    });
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

std::vector<std::string> GnomeWebPublisher::givenEntries() const {
    auto given = pausedWith_;
    for (const auto& url : ourEntries())
        if (std::find(given.begin(), given.end(), url) == given.end()) given.push_back(url);
    return given;
}

bool GnomeWebPublisher::isOurs(const std::string& url) const {
    const auto path = pathOfUrl(url);
    return path && path->lexically_normal().parent_path() == options_.folder;
}

bool GnomeWebPublisher::isSwitchedOn() const {
    if (!settings_->isInstalled()) return false;
    {
        // Off shows at once, also while the entry waits to leave GNOME Web's list.
        std::lock_guard guard(queue_->mutex);
        if (queue_->wantedOn && (!*queue_->wantedOn || queue_->switchesRequested > queue_->switchesDone))
            return *queue_->wantedOn;
    }
    return !ourEntries().empty();
}

void GnomeWebPublisher::switchOn(bool on) {
    {
        std::lock_guard guard(queue_->mutex);
        queue_->wantedOn = on;
        ++queue_->switchesRequested;
        ++queue_->requested;
        if (queue_->gnomeWebWait) queue_->gnomeWebWait->request_stop();
        if (queue_->idleWait) queue_->idleWait->request_stop();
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
        if (queue_->gnomeWebWait) queue_->gnomeWebWait->request_stop();
        if (queue_->idleWait) queue_->idleWait->request_stop();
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
        if (!heldBack_.empty() && queue.switchesRequested == queue.switchesDone && queue.requested == queue.done) {
            // A new list waits for a GNOME Web that filters with the one it has compiled.
            std::stop_source interrupt;
            std::stop_callback ended(stop, [&interrupt] { interrupt.request_stop(); });
            queue.idleWait = &interrupt;
            lock.unlock();
            const bool filtering = options_.compiles->waitUntilFiltering(interrupt.get_token());
            lock.lock();
            queue.idleWait = nullptr;
            if (stop.stop_requested()) return;
            if (filtering) ++queue.requested;
        }
        // Off is served at once; on, like any list, never while an update still runs.
        if (!compilingAtOff_.empty() && queue.switchesRequested == queue.switchesDone && queue.requested == queue.done) {
            // A compile GNOME Web was in when the product switched its ad blocking off.
            std::stop_source interrupt;
            std::stop_callback ended(stop, [&interrupt] { interrupt.request_stop(); });
            queue.idleWait = &interrupt;
            lock.unlock();
            const auto outcome = options_.compiles->waitUntilNotCompiling(compilingAtOff_, interrupt.get_token(), {});
            if (outcome == GnomeWebCompiles::Outcome::compiled) dropListsCompiledWhileOff();
            else if (outcome == GnomeWebCompiles::Outcome::notRunning) compilingAtOff_.clear();
            lock.lock();
            queue.idleWait = nullptr;
            if (stop.stop_requested()) return;
        }
        queue.changed.wait(lock, stop, [&] {
            if (queue.holds > 0) return queue.switchesRequested > queue.switchesDone && !queue.wantedOn.value_or(false);
            return queue.switchesRequested > queue.switchesDone || queue.requested > queue.done;
        });
        if (stop.stop_requested()) return;
        // GNOME Web crashes when its list changes while it compiles; what is asked for
        // meanwhile is served together once it has finished, unless it is served without
        // changing the list (off): anything asked ends the wait, and is looked at again.
        queue.requestsSeen = queue.requested;
        queue.switchesSeen = queue.switchesRequested;
        lock.unlock();
        const bool interrupted = waitBeforeChange(wantedNow(), stop);
        lock.lock();
        if (stop.stop_requested()) return;
        if (interrupted) continue;
        if (queue.holds > 0 && (queue.switchesRequested == queue.switchesDone || queue.wantedOn.value_or(false))) continue;
        // Requests that come in while publishing are served by the next round; a switch
        // off made during an update is served at once, the rest once the update ends.
        const bool unheld = queue.holds == 0;
        const auto serving = queue.requested;
        const auto switching = queue.switchesRequested;
        const bool switchAsked = switching != queue.switchesDone;
        queue.switchesServed = switching;
        queue.requestsSeen = serving;
        queue.switchesSeen = switching;
        lock.unlock();
        const bool on = wantedNow();
        publish(on, on ? joinedRules() : Joined{}, switchAsked, stop);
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

bool GnomeWebPublisher::wantedNow() const {
    std::optional<bool> wanted;
    {
        std::lock_guard guard(queue_->mutex);
        wanted = queue_->wantedOn;
    }
    return wanted ? *wanted : !ourEntries().empty();
}

bool GnomeWebPublisher::waitBeforeChange(bool on, std::stop_token stop) {
    if (!options_.compiles || !settings_->isInstalled()) return false;
    if (!settings_->adblockEnabled()) {
        // GNOME Web heeds no change of its list while its ad blocking is off, but it must
        // not be switched back on in the middle of a compile it began before.
        if (!on || joinedRules(/*tell=*/false).pauses()) return false;
        return waitWhileAnyCompiles(givenEntries(), stop);
    }
    // Pausing and switching off change only GNOME Web's own switch first: at once,
    // whatever it compiles.
    if (!on || (joinedRules(/*tell=*/false).pauses() && !switchedOnByHand())) return false;
    return waitWhileCompiling(stop);
}

std::filesystem::path GnomeWebPublisher::fileFor(const std::string& rules) const {
    gchar* digest = g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(rules.data()),
                                                rules.size());
    auto path = options_.folder / ("rules-" + std::string(digest) + ".json");
    g_free(digest);
    return path;
}

GnomeWebPublisher::Joined GnomeWebPublisher::joinedRules(bool tell) {
    JoinedRules joined(options_.emptyRules);
    bool given = false;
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
        if (joined.append(*rules)) given = true;
        else LogError(std::string(kLog) + "leaving out " + identifier + ": its compiled rules are not a list of rules");
    }
    const auto leftOut = joined.cutTo(options_.ruleLimit);
    if (leftOut > 0 && tell) {
        LogInfo(std::string(kLog) + std::to_string(leftOut) + " rules left out of the published list, which holds " +
                std::to_string(options_.ruleLimit));
    }
    rulesLeftOut_ = leftOut;
    if (joined.size() == 0) return {options_.emptyRules, false, given};
    return {joined.json(), true, given};
}

bool GnomeWebPublisher::waitWhileCompiling(std::stop_token stop) {
    if (!options_.compiles) return false;
    std::vector<std::string> compiling;
    for (const auto& url : ourEntries())
        if (!options_.compiles->isCompiled(url)) compiling.push_back(url);
    if (compiling.empty()) return false;
    // No time limit: however busy the machine, an entry leaves the list only once no
    // running GNOME Web compiles it any more.
    const auto outcome = waitUnlessAsked(compiling, /*compilingOnly=*/false, /*shown=*/true, stop);
    if (outcome == GnomeWebCompiles::Outcome::compiled && options_.compiles->isCompiled(compiling.back()))
        LogInfo(std::string(kLog) + "filters with " + compiling.back());
    return outcome == GnomeWebCompiles::Outcome::stopped;
}

bool GnomeWebPublisher::waitWhileAnyCompiles(const std::vector<std::string>& urls, std::stop_token stop) {
    if (!options_.compiles) return false;
    std::vector<std::string> busy;
    for (const auto& url : urls)
        if (options_.compiles->isCompiling(url)) busy.push_back(url);
    if (busy.empty()) return false;
    return waitUnlessAsked(busy, /*compilingOnly=*/true, /*shown=*/true, stop) == GnomeWebCompiles::Outcome::stopped;
}

GnomeWebCompiles::Outcome GnomeWebPublisher::waitFor(const std::vector<std::string>& urls, std::stop_token stop,
                                                     bool compilingOnly, bool shown) {
    if (!shown) {
        return compilingOnly ? options_.compiles->waitUntilNotCompiling(urls, stop, {})
                             : options_.compiles->waitUntilCompiled(urls, stop, {});
    }
    // Shown at once; after a while, which process holds it and why.
    setBehind("it is compiling the blockers' list and takes the change once it has finished");
    const GnomeWebCompiles::LongWait longWait{options_.tellWaitAfter, [this](const std::string& holders) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(options_.tellWaitAfter).count();
        LogInfo(std::string(kLog) + "has not taken the change for " + std::to_string(seconds) + " s: " + holders);
        setBehind(holders);
    }};
    const auto outcome = compilingOnly ? options_.compiles->waitUntilNotCompiling(urls, stop, longWait)
                                       : options_.compiles->waitUntilCompiled(urls, stop, longWait);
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
    LogInfo(std::string(kLog) + (ours.empty() ? "no longer filters with the blockers" : "listed " + ours.back()));
}

void GnomeWebPublisher::setAdblock(bool on, const char* why) {
    // Across the write, which the settings' watch may hear at once: GNOME Web's switch
    // and whose it is are seen together.
    std::lock_guard guard(adblockMutex_);
    if (settings_->adblockEnabled() == on) return;
    const bool wasPaused = pausedByUs_.exchange(!on);
    if (auto failed = settings_->setAdblockEnabled(on)) {
        pausedByUs_ = wasPaused;
        LogError(std::string(kLog) + *failed);
        return;
    }
    notePaused(!on);
    if (on) {
        pausedWith_.clear();
        compilingAtOff_.clear();
    }
    LogInfo(std::string(kLog) + "switched its ad blocking " + (on ? "on" : "off") + why);
}

std::optional<std::string> GnomeWebPublisher::writeList(const std::string& rules) {
    const auto file = fileFor(rules);
    std::error_code ec;
    if (auto failed = ensurePrivateDirectory(options_.folder)) ec = failed;
    // The name holds the digest: a file already there holds these very rules.
    if (!ec && !std::filesystem::exists(file)) ec = writeFileAtomically(file, rules);
    if (ec) {
        LogError(std::string(kLog) + "cannot write " + file.string() + ": " + ec.message() +
                 "; GNOME Web keeps its present list");
        return std::nullopt;
    }
    return fileUrl(file);
}

void GnomeWebPublisher::publish(bool on, const Joined& joined, bool switchAsked, std::stop_token stop) {
    heldBack_.clear();
    if (!settings_->isInstalled()) {
        if (on) LogError(std::string(kLog) + "not installed; nothing is published");
        return;
    }
    if (!on) return switchOff(stop);
    // GNOME Web's own switch stops the user's lists too, but anything else makes it drop
    // the blockers' compiled list, which then takes a whole compile to come back.
    if (joined.pauses() && !switchedOnByHand()) return pause(joined.rules);
    if (joined.pauses() && switchedOnByHand()) {
        notePaused(false);
        pausedWith_.clear();
        LogInfo(std::string(kLog) + "its ad blocking was switched on by hand while the blockers block nothing: it gets "
                                    "the list that blocks nothing");
    }
    const auto url = writeList(joined.rules);
    if (!url) return;
    // What blocks nothing takes effect at once; only a list that blocks waits for a start.
    const auto heldBack = [&] { return !joined.pauses() && holdBack(*url); };
    // Switched off by the user, GNOME Web's ad blocking stays off until they switch it, or
    // GNOME Web, on.
    const bool turnOn = !settings_->adblockEnabled() && (pausedByUs_ || switchAsked);
    if (turnOn && options_.compiles && options_.compiles->isBrowserRunning() &&
        std::ranges::any_of(ourEntries(), [&](const std::string& old) {
            return old != *url && options_.compiles->isCompiled(old);
        })) {
        // A running GNOME Web filters with the list it compiled the moment it is back on;
        // the new one goes beside it as below.
        setAdblock(true, "");
    } else if (!settings_->adblockEnabled()) {
        // GNOME Web heeds no change of its list while its ad blocking is off: the list is
        // made final first. A list it compiled before it was switched off is still in its
        // cache and filters the moment it is back on.
        if (!heldBack()) replaceOurs({*url});
        removeFilesNotNamedBy(settings_->contentFilters());
        if (turnOn) setAdblock(true, "");
        return;
    }
    if (heldBack()) return removeFilesNotNamedBy(settings_->contentFilters());
    // GNOME Web drops a list it no longer names at once: the one it filters with stays
    // beside the new one until that is compiled.
    std::vector<std::string> serving;
    if (options_.compiles && options_.compiles->isBrowserRunning()) {
        for (const auto& old : ourEntries())
            if (old != *url && options_.compiles->isCompiled(old)) serving.push_back(old);
    }
    auto beside = serving;
    beside.push_back(*url);
    replaceOurs(beside);
    if (!serving.empty()) {
        if (!waitBeside(*url, stop)) return;
        // Every GNOME Web ended before it compiled the new list: the next one to start
        // gets the compiled one alone.
        if (!heldBack()) replaceOurs({*url});
    }
    removeFilesNotNamedBy(settings_->contentFilters());
}

bool GnomeWebPublisher::holdBack(const std::string& url) {
    // GNOME Web holds every page it loads at its start, a restored session's too, until it
    // has each listed list compiled, and compiles the missing ones first: for minutes.
    // While no GNOME Web filters, the newest list it has compiled stays listed alone; the
    // new one goes beside it once a GNOME Web filters with that (run() waits for it), and
    // is compiled there while that one filters its pages.
    if (!options_.compiles || options_.compiles->hasCompiledCopy(url) || options_.compiles->isFiltering()) return false;
    std::optional<std::string> kept;
    for (const auto& old : ourEntries())
        if (old != url && options_.compiles->hasCompiledCopy(old)) kept = old;
    if (!kept) return false;
    replaceOurs({*kept});
    if (std::exchange(toldHeldBack_, url) != url)
        LogInfo(std::string(kLog) + "keeps " + *kept + ", which it has compiled, until it runs and filters with it; " + url +
                " then goes beside it");
    heldBack_ = url;
    return true;
}

bool GnomeWebPublisher::waitBeside(const std::string& url, std::stop_token stop) {
    // The old entry stays beside the new one until a later publish.
    const auto outcome = waitUnlessAsked({url}, /*compilingOnly=*/false, /*shown=*/true, stop);
    if (outcome == GnomeWebCompiles::Outcome::compiled) LogInfo(std::string(kLog) + "filters with " + url);
    return outcome != GnomeWebCompiles::Outcome::stopped;
}

GnomeWebCompiles::Outcome GnomeWebPublisher::waitUnlessAsked(const std::vector<std::string>& urls, bool compilingOnly,
                                                                bool shown, std::stop_token stop) {
    if (!options_.compiles) return GnomeWebCompiles::Outcome::compiled;
    // Anything asked meanwhile ends the wait, and is looked at next, at once.
    std::stop_source interrupt;
    std::stop_callback ended(stop, [&interrupt] { interrupt.request_stop(); });
    {
        std::lock_guard guard(queue_->mutex);
        if (queue_->requested != queue_->requestsSeen || queue_->switchesRequested != queue_->switchesSeen)
            return GnomeWebCompiles::Outcome::stopped;
        queue_->gnomeWebWait = &interrupt;
    }
    const auto outcome = waitFor(urls, interrupt.get_token(), compilingOnly, shown);
    {
        std::lock_guard guard(queue_->mutex);
        queue_->gnomeWebWait = nullptr;
    }
    return outcome;
}

void GnomeWebPublisher::switchServed() {
    {
        std::lock_guard guard(queue_->mutex);
        if (queue_->switchesDone == queue_->switchesServed) return;
        queue_->switchesDone = queue_->switchesServed;
    }
    observers_.tell();
    queue_->changed.notify_all();
}

bool GnomeWebPublisher::switchedOnByHand() const {
    std::lock_guard guard(adblockMutex_);
    return pausedByUs_ && settings_->adblockEnabled();
}

bool GnomeWebPublisher::isAdblockOffByHand() const {
    if (!settings_->isInstalled()) return false;
    {
        // A switch on its way turns it on, or takes the entry out; switched off, the entry
        // is on its way out.
        std::lock_guard guard(queue_->mutex);
        if (queue_->switchesRequested > queue_->switchesDone || queue_->wantedOn == false) return false;
    }
    {
        std::lock_guard guard(adblockMutex_);
        if (pausedByUs_ || settings_->adblockEnabled()) return false;
    }
    return !ourEntries().empty();
}

bool GnomeWebPublisher::userHasOwnLists() const {
    // The entries GNOME Web ships with are not lists the user gave.
    const auto defaults = settings_->defaultContentFilters();
    const auto current = settings_->contentFilters();
    return std::any_of(current.begin(), current.end(), [&](const std::string& url) {
        return !isOurs(url) && std::find(defaults.begin(), defaults.end(), url) == defaults.end();
    });
}

void GnomeWebPublisher::pause(const std::string& placeholder) {
    // The blockers block nothing (protection off): GNOME Web's own switch goes off, which takes
    // effect at once, whatever it compiles, and keeps the lists it compiled in its cache.
    // The product's entry stays, so the same list filters again the moment protection is
    // back; only when none is listed, or its file is gone, does the placeholder go in, to
    // show the switch on.
    const auto ours = ourEntries();
    if (settings_->adblockEnabled()) pausedWith_ = ours;
    setAdblock(false, " while the blockers block nothing");
    // What GNOME Web compiles now it puts in force when done, off or not: dropped then
    // (run()), without holding this change.
    compilingAtOff_.clear();
    if (options_.compiles && pausedByUs_)
        for (const auto& url : givenEntries())
            if (options_.compiles->isCompiling(url)) compilingAtOff_.push_back(url);
    if (std::any_of(ours.begin(), ours.end(), [](const std::string& url) {
            std::error_code ec;
            const auto path = pathOfUrl(url);
            return path && std::filesystem::exists(*path, ec);
        }))
        return;
    if (const auto url = writeList(placeholder)) {
        replaceOurs({*url});
        removeFilesNotNamedBy(settings_->contentFilters());
    }
}

void GnomeWebPublisher::switchOff(std::stop_token stop) {
    // (run() waited while GNOME Web compiled, where the list changes as it filters.)
    // GNOME Web's switch, once turned on by hand, is the user's again.
    if (switchedOnByHand()) notePaused(false);
    const auto ours = ourEntries();
    // GNOME Web's own switch goes off at once, whatever it compiles, keeping what it
    // compiled, so switching back on filters at once; the switch is served with that.
    if (!ours.empty() && settings_->adblockEnabled()) {
        pausedWith_ = ours;
        setAdblock(false, "");
    }
    switchServed();
    // The entry leaves the list (which GNOME Web heeds only once it filters again) once
    // no GNOME Web compiles it; a switch meanwhile ends the wait and leaves it.
    std::vector<std::string> busy;
    for (const auto& url : givenEntries())
        if (options_.compiles && options_.compiles->isCompiling(url)) busy.push_back(url);
    // Not shown: off has taken effect.
    if (!busy.empty()) {
        if (waitUnlessAsked(busy, /*compilingOnly=*/true, /*shown=*/false, stop) != GnomeWebCompiles::Outcome::compiled)
            return;
        dropListsCompiledWhileOff();
    }
    replaceOurs({});
    removeFilesNotNamedBy(settings_->contentFilters());
    // The user's own lists filter again (GNOME Web drops what it had of ours then).
    if (userHasOwnLists() && !settings_->adblockEnabled() && pausedByUs_) setAdblock(true, " for its own lists");
}

void GnomeWebPublisher::dropListsCompiledWhileOff() {
    compilingAtOff_.clear();
    // GNOME Web puts in force a list whose compile ends after its ad blocking went off;
    // switched on and off again, with nothing left to compile, it drops it.
    std::lock_guard guard(adblockMutex_);
    if (!pausedByUs_ || settings_->adblockEnabled()) return;
    for (const bool on : {true, false}) {
        if (auto failed = settings_->setAdblockEnabled(on)) {
            LogError(std::string(kLog) + *failed);
            if (!on) notePaused(false);
            return;
        }
    }
    LogInfo(std::string(kLog) + "switched its ad blocking on and off again: it had put in force a list whose compile "
                                "ended after its ad blocking went off");
}

void GnomeWebPublisher::notePaused(bool paused) {
    pausedByUs_ = paused;
    const auto mark = options_.folder / kPausedMark;
    std::error_code ec;
    if (!paused) std::filesystem::remove(mark, ec);
    else if (!(ec = ensurePrivateDirectory(options_.folder)) && !std::filesystem::exists(mark, ec))
        ec = writeFileAtomically(mark, "");
    if (ec) LogError(std::string(kLog) + "cannot " + (paused ? "write " : "remove ") + mark.string() + ": " + ec.message());
}

void GnomeWebPublisher::removeUnfinishedWrites() const {
    // A write cut short (the program killed) leaves its hidden temporary file behind.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(options_.folder, ec)) {
        const auto name = entry.path().filename().string();
        if (name.rfind(".rules-", 0) != 0 || name.find(".json.tmp-") == std::string::npos) continue;
        std::error_code removeError;
        if (std::filesystem::remove(entry.path(), removeError))
            LogInfo(std::string(kLog) + "removed " + entry.path().string() + ", a list whose writing was cut short");
        else if (removeError)
            LogError(std::string(kLog) + "cannot remove " + entry.path().string() + ": " + removeError.message());
    }
}

void GnomeWebPublisher::removeFilesNotNamedBy(const std::vector<std::string>& urls) const {
    std::set<std::filesystem::path> named;
    if (auto path = heldBack_.empty() ? std::nullopt : pathOfUrl(heldBack_)) named.insert(path->lexically_normal());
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
