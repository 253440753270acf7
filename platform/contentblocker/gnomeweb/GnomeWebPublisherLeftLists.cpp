// Lists of ours that left GNOME Web's list, watched until GNOME Web no longer filters with
// them. A list whose removal lands while GNOME Web sets its lists up (a moment after it
// was listed, more often on a busy machine) now and then stays in force in its views for
// good, though GNOME Web deleted its compiled copy: pages stay filtered after the switch
// off, or with rules the user took out. Its ad blocking off and on again sets up exactly
// its list in every view.
#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "platform/contentblocker/gnomeweb/GnomeWebPublisher.h"
#include "shared/logger/Logger.h"

namespace tessiva::platform {

using gnomeweb::PublisherEvent;

namespace {

using Clock = std::chrono::steady_clock;

// GNOME Web drops a list within moments of its removal; one still in force after this is
// looked at as kept.
constexpr std::chrono::seconds kSettleAfterLeaving{1};
// How long a list that left is watched: a set-up under way when it left may still put it
// in force a while later.
constexpr std::chrono::seconds kWatchLeftFor{60};
constexpr std::chrono::seconds kLookAgain{1};
// Each list is set up again at most this many times; a GNOME Web that keeps it still is told of.
constexpr int kMostResyncs = 3;
// How long ad blocking stays off for a set-up at most, when GNOME Web is slow to drop the list.
constexpr std::chrono::seconds kMostOffForResync{2};
constexpr std::chrono::milliseconds kLookWhileOff{20};

// Waits `period`, or less when `stop` is requested; false then.
bool pause(std::chrono::milliseconds period, const std::stop_token& stop) {
    std::mutex mutex;
    std::condition_variable_any never;
    std::unique_lock lock(mutex);
    never.wait_for(lock, stop, period, [] { return false; });
    return !stop.stop_requested();
}

std::string listedTogether(const std::vector<std::string>& urls) {
    std::string text;
    for (const auto& url : urls) text += (text.empty() ? "" : ", ") + url;
    return text;
}

}  // namespace

void GnomeWebPublisher::noteListChange(const std::vector<std::string>& listed, const std::vector<std::string>& left) {
    std::erase_if(leftLists_, [&](const LeftList& watched) {
        return std::find(listed.begin(), listed.end(), watched.url) != listed.end();
    });
    const auto now = Clock::now();
    for (const auto& url : left) {
        if (!blocks(url)) continue;
        const auto watched = std::find_if(leftLists_.begin(), leftLists_.end(),
                                          [&](const LeftList& entry) { return entry.url == url; });
        if (watched == leftLists_.end()) leftLists_.push_back({url, now, 0});
        else watched->since = now;
    }
}

PublisherEvent GnomeWebPublisher::watchLeftLists(std::stop_token interrupt) {
    while (true) {
        const auto now = Clock::now();
        if (!options_.compiles || !options_.compiles->isBrowserRunning()) leftLists_.clear();
        // Only while GNOME Web filters and compiles nothing of ours: a view set up again then
        // gets exactly its list at once.
        std::vector<std::string> due;
        for (const auto& watched : leftLists_)
            if (now - watched.since >= kSettleAfterLeaving) due.push_back(watched.url);
        if (!due.empty() && settings_->adblockEnabled() && compilingOf(givenEntries()).empty()) {
            outOfStep_ = options_.compiles->stillFilteringWith(due);
            if (!outOfStep_.empty()) return PublisherEvent::outOfStep;
        }
        std::erase_if(leftLists_, [&](const LeftList& watched) { return now - watched.since >= kWatchLeftFor; });
        if (leftLists_.empty()) return PublisherEvent::settled;
        if (!pause(kLookAgain, interrupt)) return PublisherEvent::interrupted;
    }
}

void GnomeWebPublisher::resyncAdblock(std::stop_token stop) {
    const auto inForce = outOfStep_;
    const auto now = Clock::now();
    for (auto& watched : leftLists_) {
        if (std::find(inForce.begin(), inForce.end(), watched.url) == inForce.end()) continue;
        ++watched.resyncs;
        watched.since = now;
    }
    std::erase_if(leftLists_, [&](const LeftList& watched) {
        if (watched.resyncs <= kMostResyncs) return false;
        LogError(std::string(kLog) + "still filters with " + watched.url + ", which left its list, after its ad " +
                 "blocking was switched off and on again " + std::to_string(kMostResyncs) +
                 " times; it drops it once it is started again");
        return true;
    });
    if (std::none_of(leftLists_.begin(), leftLists_.end(), [&](const LeftList& watched) {
            return std::find(inForce.begin(), inForce.end(), watched.url) != inForce.end();
        }))
        return;
    setUpListsAgain("it still filtered with " + listedTogether(inForce) + ", which left its list", stop);
}

void GnomeWebPublisher::setUpListsAgain(const std::string& why, std::stop_token stop) {
    bool wasPaused = false;
    {
        std::lock_guard guard(adblockMutex_);
        if (!settings_->adblockEnabled()) return;
        wasPaused = pausedByUs_;
        // Marked as the product's: the settings' watch tells no switch by hand, and a stop
        // before it is on again switches it on at the next start.
        notePaused(true);
        if (auto failed = settings_->setAdblockEnabled(false)) {
            LogError(std::string(kLog) + *failed);
            notePaused(wasPaused);
            return;
        }
    }
    // GNOME Web reads its settings file when it changes: on again only once it has heard
    // the off (it drops every list then), or it may read both as no change at all.
    for (auto waited = std::chrono::milliseconds(0); waited < kMostOffForResync; waited += kLookWhileOff) {
        if (!options_.compiles->isFiltering() || !pause(kLookWhileOff, stop)) break;
    }
    std::lock_guard guard(adblockMutex_);
    // Switched on by hand meanwhile, or by a switch of the product's: on already.
    if (settings_->adblockEnabled() || !pausedByUs_) return;
    if (auto failed = settings_->setAdblockEnabled(true)) {
        LogError(std::string(kLog) + *failed);
        return;
    }
    notePaused(wasPaused);
    options_.compiles->noteAdblock(true);
    LogInfo(std::string(kLog) + "switched its ad blocking off and on again: " + why);
}

}  // namespace tessiva::platform
