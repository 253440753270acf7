#include "platform/contentblocker/gnomeweb/GnomeWebPublisher.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <utility>

#include <glib.h>

#include "platform/contentblocker/gnomeweb/JoinedRules.h"
#include "shared/logger/Logger.h"
#include "shared/url/FileURL.h"

namespace tessiva::platform {

using gnomeweb::PublisherEvent;
using gnomeweb::PublisherFacts;
using gnomeweb::PublisherState;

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
    // A round decides on this and serves exactly this: a switch that lands while it looks
    // is the next round's, however the threads fall.
    std::uint64_t requestsSeen = 0;
    std::uint64_t switchesSeen = 0;
    std::optional<bool> wantedOnSeen;
    std::stop_source* gnomeWebWait = nullptr;
    std::stop_source* idleWait = nullptr;    // ended by any request
    // What was asked when the publisher last looked while an update held it.
    std::uint64_t lookedWhileHeld = 0;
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
    nothingUrl_ = fileUrl(fileFor(options_.emptyRules));
    if (options_.compiles && settings_->isInstalled()) options_.compiles->noteAdblock(settings_->adblockEnabled());
    tidyAfterStop();
    resumeFromDisk();
    // Ad blocking switched on in GNOME Web by hand while the product paused it: the user
    // wants GNOME Web's filtering back, so it is no longer switched off; the blockers
    // block nothing meanwhile, so the list that blocks nothing takes their place.
    // Switched off by hand while the blockers block: GNOME Web filters nothing, which the
    // switches say, and the product leaves it so.
    byHandWatch_ = observers_.observe([this] {
        // What every state told shows; a change of the cache is told only when it differs.
        filteringTold_ = filtersWithBlockers();
        if (options_.compiles && settings_->isInstalled()) options_.compiles->noteAdblock(settings_->adblockEnabled());
        const bool offByHand = isAdblockOffByHand();
        const bool toldChange = offByHandTold_.exchange(offByHand) != offByHand;
        // On again by hand: GNOME Web compiles what was listed after its compiled list
        // meanwhile, which then takes that one's place.
        if (switchedOnByHand() || (toldChange && !offByHand)) requestPublish();
        if (!toldChange) return;
        if (offByHand) {
            LogInfo(std::string(kLog) + "its ad blocking was switched off by hand: it filters no pages until it is switched on again");
        } else if (settings_->adblockEnabled()) {
            LogInfo(std::string(kLog) + "its ad blocking was switched on again by hand: " +
                    (filtersWithBlockers() ? "it filters with the blockers"
                                           : "it filters with the blockers once it has compiled their list"));
        }
    });
    filteringTold_ = filtersWithBlockers();
    if (options_.compiles) cacheWatch_ = options_.compiles->watchCache([this] { cacheChanged(); });
    worker_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

void GnomeWebPublisher::cacheChanged() {
    const bool filtering = filtersWithBlockers();
    if (filteringTold_.exchange(filtering) == filtering) return;
    if (filtering) {
        const auto compiled = compiledBlockingListed();
        LogInfo(std::string(kLog) + "filters with " + compiled.value_or("the blockers' list") + ", which it has compiled");
    }
    observers_.tell();
}

GnomeWebPublisher::~GnomeWebPublisher() {
    worker_.request_stop();
    queue_->changed.notify_all();
    if (worker_.joinable()) worker_.join();
}

std::shared_ptr<void> GnomeWebPublisher::observeState(std::function<void()> changed) {
    return observers_.observe(std::move(changed));
}

std::size_t GnomeWebPublisher::rulesLeftOut() const { return rulesLeftOut_.load(); }

std::vector<std::string> GnomeWebPublisher::ourEntries() const {
    std::vector<std::string> ours;
    for (const auto& url : settings_->contentFilters())
        if (isOurs(url)) ours.push_back(url);
    return ours;
}

std::optional<std::filesystem::path> GnomeWebPublisher::pathOfUrl(const std::string& url) {
    const auto path = url::localPathOfFileURL(url);
    if (!path) return std::nullopt;
    return std::filesystem::path(*path);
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
        if (settings_->isInstalled()) notePendingSwitch(on);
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
    while (!stop.stop_requested()) {
        // A state that rests on a wait of its own waits while nothing is asked.
        serve(PublisherEvent::quiet, stop);
        bool held = false;
        {
            std::unique_lock lock(queue.mutex);
            // Off is served at once; a list, never while an update still runs. What is asked
            // meanwhile is looked at once: GNOME Web may filter again with what it compiled.
            const auto asked = [&] { return queue.requested + queue.switchesRequested; };
            const auto offAsked = [&] { return queue.switchesRequested > queue.switchesDone && !queue.wantedOn.value_or(false); };
            queue.changed.wait(lock, stop, [&] {
                if (queue.holds > 0) return offAsked() || asked() > queue.lookedWhileHeld;
                return queue.switchesRequested > queue.switchesDone || queue.requested > queue.done;
            });
            if (stop.stop_requested()) return;
            queue.lookedWhileHeld = asked();
            held = queue.holds > 0 && !offAsked();
            // A wait for GNOME Web is ended by anything asked after this, which is then looked
            // at again at once (off takes effect whatever GNOME Web does).
            queue.requestsSeen = queue.requested;
            queue.switchesSeen = queue.switchesRequested;
            queue.wantedOnSeen = queue.wantedOn;
        }
        serve(held ? PublisherEvent::askedWhileHeld : PublisherEvent::asked, stop);
    }
}

void GnomeWebPublisher::serve(PublisherEvent event, std::stop_token stop) {
    std::optional<PublisherEvent> next = event;
    while (next && !stop.stop_requested()) {
        const auto facts = factsFor(*next);
        if (*next == PublisherEvent::asked) reached("looked");
        auto step = gnomeweb::nextStep(state_, *next, facts);
        const auto from = std::exchange(state_, std::move(step.next));
        next = perform(step.actions, from, stop);
        if (!next && std::holds_alternative<gnomeweb::Publishing>(state_)) next = PublisherEvent::serving;
    }
    if (served_.active && !stop.stop_requested()) endServing();
}

std::optional<gnomeweb::Round> GnomeWebPublisher::startServing() {
    gnomeweb::Round round;
    {
        std::lock_guard guard(queue_->mutex);
        // The round serves what it looked at and decided on, or nothing: a switch that landed
        // meanwhile (on after off) is looked at again with the rest.
        if (askedSinceLook()) return std::nullopt;
        // A switch off made during an update is served at once, the rest once it ends.
        served_.unheld = queue_->holds == 0;
        served_.requests = queue_->requestsSeen;
        served_.switches = queue_->switchesSeen;
        round.switchAsked = served_.switches != queue_->switchesDone;
        queue_->switchesServed = served_.switches;
    }
    served_.active = true;
    round.on = wantedAsSeen();
    served_.joined = round.on ? joinedRules() : Joined{};
    round.pauses = served_.joined.pauses();
    round.url = round.on ? fileUrl(fileFor(served_.joined.rules)) : std::string();
    return round;
}

bool GnomeWebPublisher::askedSinceLook() const {
    return queue_->requested != queue_->requestsSeen || queue_->switchesRequested != queue_->switchesSeen;
}

bool GnomeWebPublisher::switchedSinceLook() const {
    std::lock_guard guard(queue_->mutex);
    return queue_->switchesRequested != queue_->switchesSeen;
}

void GnomeWebPublisher::endServing() {
    served_.active = false;
    auto& queue = *queue_;
    std::unique_lock lock(queue.mutex);
    const bool switched = queue.switchesDone != served_.switches;
    queue.switchesDone = served_.switches;
    forgetPendingSwitchIfServed();
    if (served_.unheld) queue.done = served_.requests;
    if (switched) {
        // What the switches show once none is on its way; told before the waiters go.
        lock.unlock();
        observers_.tell();
        lock.lock();
    }
    queue.changed.notify_all();
}

bool GnomeWebPublisher::wantedAsSeen() const {
    std::optional<bool> wanted;
    {
        std::lock_guard guard(queue_->mutex);
        wanted = queue_->wantedOnSeen;
    }
    return wanted ? *wanted : !ourEntries().empty();
}

bool GnomeWebPublisher::heldByUpdate() const {
    std::lock_guard guard(queue_->mutex);
    return queue_->holds > 0 && (queue_->switchesSeen == queue_->switchesDone || queue_->wantedOnSeen.value_or(false));
}

GnomeWebPublisher::Joined GnomeWebPublisher::joinedRules(bool tell) {
    // The blockers' compiled rules, in order, and a digest of them: joining the lists costs
    // seconds, and one publish asks for the same join twice (whether it pauses, then what
    // it serves).
    std::vector<std::pair<std::string, std::string>> given;  // identifier, compiled rules
    GChecksum* digest = g_checksum_new(G_CHECKSUM_SHA256);
    for (const auto& identifier : options_.blockerOrder) {
        const auto state = host_->getState(identifier);
        if (!state.state || !state.state->isEnabled) continue;
        // Only rules WebKit compiled: one rule it refuses makes GNOME Web refuse the whole
        // file. A blocker whose new rules did not compile gives those it compiled before.
        auto rules = host_->compiledRules(identifier);
        if (!rules) {
            if (reportedLeftOut_.insert(identifier).second)
                LogInfo(std::string(kLog) + "leaving out " + identifier + ": it has no compiled rules yet");
            continue;
        }
        reportedLeftOut_.erase(identifier);
        const std::string header = identifier + '\n' + std::to_string(rules->size()) + '\n';
        g_checksum_update(digest, reinterpret_cast<const guchar*>(header.data()), static_cast<gssize>(header.size()));
        g_checksum_update(digest, reinterpret_cast<const guchar*>(rules->data()), static_cast<gssize>(rules->size()));
        given.emplace_back(identifier, std::move(*rules));
    }
    std::string key = g_checksum_get_string(digest);
    g_checksum_free(digest);

    // Protection off and on again switch between the list that blocks nothing and the one
    // that blocks: the last of each is kept (only one of them is large).
    auto* kept = std::find_if(std::begin(lastJoins_), std::end(lastJoins_),
                              [&](const std::optional<LastJoin>& join) { return join && join->key == key; });
    if (kept == std::end(lastJoins_)) {
        JoinedRules joined(options_.emptyRules);
        bool any = false;
        for (const auto& [identifier, rules] : given) {
            if (joined.append(rules)) any = true;
            else LogError(std::string(kLog) + "leaving out " + identifier + ": its compiled rules are not a list of rules");
        }
        if (options_.joinedBound) {
            for (const auto& [rule, why] : joined.leaveOutPast(options_.joinedBound))
                LogInfo(std::string(kLog) + "leaving out of the published list " + rule + ": " + why);
        }
        const auto leftOut = joined.cutTo(options_.ruleLimit);
        Joined result = joined.size() == 0 ? Joined{options_.emptyRules, false, any} : Joined{joined.json(), true, any};
        kept = &lastJoins_[result.blocks ? 0 : 1];
        *kept = LastJoin{std::move(key), std::move(result), leftOut};
    }
    const auto& join = **kept;
    if (blockersPause_.exchange(join.joined.pauses()) != join.joined.pauses()) observers_.tell();
    if (join.leftOut > 0 && tell) {
        LogInfo(std::string(kLog) + std::to_string(join.leftOut) + " rules left out of the published list, which holds " +
                std::to_string(options_.ruleLimit));
    }
    rulesLeftOut_ = join.leftOut;
    return join.joined;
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

PublisherEvent GnomeWebPublisher::eventOf(GnomeWebCompiles::Outcome outcome) {
    switch (outcome) {
        case GnomeWebCompiles::Outcome::compiled: return PublisherEvent::compiled;
        case GnomeWebCompiles::Outcome::notRunning: return PublisherEvent::notRunning;
        case GnomeWebCompiles::Outcome::stopped: break;
    }
    return PublisherEvent::interrupted;
}

PublisherEvent GnomeWebPublisher::awaitUnlessAsked(const std::vector<std::string>& urls, bool compilingOnly, bool shown,
                                                   std::stop_token stop) {
    if (!options_.compiles) return PublisherEvent::compiled;
    // Anything asked meanwhile ends the wait, and is looked at next, at once.
    std::stop_source interrupt;
    std::stop_callback ended(stop, [&interrupt] { interrupt.request_stop(); });
    {
        std::lock_guard guard(queue_->mutex);
        if (askedSinceLook()) return PublisherEvent::interrupted;
        queue_->gnomeWebWait = &interrupt;
    }
    const auto outcome = waitFor(urls, interrupt.get_token(), compilingOnly, shown);
    {
        std::lock_guard guard(queue_->mutex);
        queue_->gnomeWebWait = nullptr;
    }
    return eventOf(outcome);
}

PublisherEvent GnomeWebPublisher::awaitWhileQuiet(const std::function<PublisherEvent(std::stop_token)>& wait,
                                                  std::stop_token stop) {
    std::stop_source interrupt;
    std::stop_callback ended(stop, [&interrupt] { interrupt.request_stop(); });
    {
        std::lock_guard guard(queue_->mutex);
        if (queue_->switchesRequested != queue_->switchesDone || queue_->requested != queue_->done)
            return PublisherEvent::interrupted;
        queue_->idleWait = &interrupt;
    }
    const auto event = wait(interrupt.get_token());
    {
        std::lock_guard guard(queue_->mutex);
        queue_->idleWait = nullptr;
    }
    return event;
}

void GnomeWebPublisher::publishAgain() {
    std::lock_guard guard(queue_->mutex);
    ++queue_->requested;
}

void GnomeWebPublisher::forgetPendingSwitchIfServed() const {
    // Off is told as soon as GNOME Web's ad blocking is off, but is done only once the
    // entry has left: until then a start serves it again (else it would read the entry
    // as "on").
    if (queue_->switchesDone != queue_->switchesRequested) return;
    if (!queue_->wantedOn.value_or(false) && !ourEntries().empty()) return;
    notePendingSwitch(std::nullopt);
}

void GnomeWebPublisher::switchServed() {
    {
        std::lock_guard guard(queue_->mutex);
        if (queue_->switchesDone == queue_->switchesServed) return;
        queue_->switchesDone = queue_->switchesServed;
        forgetPendingSwitchIfServed();
    }
    observers_.tell();
    queue_->changed.notify_all();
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
    std::vector<std::string> leaving;
    for (const auto& url : current) {
        if (!isOurs(url)) urls.push_back(url);
        else if (std::find(ours.begin(), ours.end(), url) == ours.end()) leaving.push_back(url);
    }
    urls.insert(urls.end(), ours.begin(), ours.end());
    if (urls == current) return;
    // GNOME Web deletes its compiled copy of a list that leaves: kept while nothing of ours
    // that blocks stays, so that the next "on" filters with it at once.
    if (std::none_of(ours.begin(), ours.end(), [this](const std::string& url) { return blocks(url); }))
        keepCompiledCopy(leaving);
    if (auto failed = settings_->setContentFilters(urls)) {
        LogError(std::string(kLog) + *failed);
        return;
    }
    noteListChange(ours, leaving);
    LogInfo(std::string(kLog) + (ours.empty() ? "no longer filters with the blockers" : "listed " + ours.back()));
    if (ours.empty()) reached("unlisted");
}

void GnomeWebPublisher::setAdblock(bool on, const std::string& why) {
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
    if (options_.compiles) options_.compiles->noteAdblock(on);
    LogInfo(std::string(kLog) + "switched its ad blocking " + (on ? "on" : "off") + why);
}

bool GnomeWebPublisher::switchedOnByHand() const {
    std::lock_guard guard(adblockMutex_);
    return pausedByUs_ && settings_->adblockEnabled();
}

bool GnomeWebPublisher::filtersWithBlockers() const {
    if (!settings_->isInstalled() || blockersPause_ || !isSwitchedOn() || !settings_->adblockEnabled()) return false;
    for (const auto& url : ourEntries()) {
        if (blocks(url) && (!options_.compiles || options_.compiles->hasCompiledCopy(url))) return true;
    }
    return false;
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

void GnomeWebPublisher::dropListsCompiledWhileOff() {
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

}  // namespace tessiva::platform
