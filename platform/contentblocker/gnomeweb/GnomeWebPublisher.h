#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/contentblocker/ContentBlockerHost.h"
#include "platform/contentblocker/gnomeweb/GnomeWebCompiles.h"
#include "platform/contentblocker/gnomeweb/GnomeWebPublisherStates.h"
#include "platform/contentblocker/gnomeweb/GnomeWebSettings.h"
#include "platform/contentblocker/gnomeweb/GnomeWebStateObservers.h"
#include "platform/contentblocker/gnomeweb/JoinedRules.h"

namespace tessiva::platform {

// Gives GNOME Web the product's content blockers. GNOME Web compiles the rule files its
// settings name by URL, and only one of them reaches tabs opened later, so the rules
// of the enabled blockers go into one file, named by its digest (GNOME Web compiles a
// new URL at once but keeps a known local one for a day), and the setting names it
// while the user has switched GNOME Web on. Other entries of the setting are the
// user's and stay. Publishing runs on a thread of its own.
//
// GNOME Web only ever gets whole lists: each blocker gives the rules it last compiled
// (a blocker whose new rules did not compile keeps its place), and publishing waits
// while an update holds it, so the requests of one update make one file at its end.
// GNOME Web takes many seconds, on a busy machine minutes, to compile each file and
// crashes when an entry it compiles leaves its list: a change waits, however long, until
// no running GNOME Web compiles the entries published before (or none runs any longer),
// and what piled up meanwhile makes one file; a wait that lasts is logged and told
// (behind()). A new file is added beside the one
// GNOME Web filters with, which goes only once the new one is compiled, so pages are never
// filtered with less meanwhile.
//
// Off never waits: GNOME Web drops the compiled copy of an entry that leaves its list, so
// protection off (nothing to block) and the switch off switch GNOME Web's own ad blocking
// off first, which takes effect at once and keeps what it compiled; GNOME Web heeds no
// change of its list meanwhile. Back on, the same list filters at once from its cache.
// The entries GNOME Web ships with are not the user's: only lists the user gave make the
// switch off turn GNOME Web's ad blocking on again, for them; GNOME Web then deletes its
// compiled copy of ours, which the switch off kept (in a folder of its own beside the
// published files), so the switch on puts it back before the entry is listed again and
// GNOME Web filters with it at once, without a compile. GNOME Web's ad blocking
// switched off by hand stays off (isAdblockOffByHand()) until it, or the product's
// switch, is turned on again; a new list goes after the compiled one meanwhile, so that
// on again by hand filters from GNOME Web's cache at once. A switch is noted beside the
// published files until served, so a start after a stop serves it again. GNOME Web now and
// then misses a change of its list (a list that left stays in force in its views, or a new
// one is never begun): the publisher looks for both, and has GNOME Web set its lists up
// again by switching its ad blocking off and on.
//
// Where the publishing thread stands and where it goes next is decided in one place,
// `gnomeweb::nextStep`, each state holding the data it decides on (what a wait waits for,
// the round a publish serves, the list held back or beside); every way to "on" is one
// transition there. This class feeds it what happened and what it sees, and does what it
// asks for; where a start resumes from is decided the same way (`gnomeweb::startFrom`).
class GnomeWebPublisher {
public:
    struct Options {
        std::vector<std::string> blockerOrder;  // the content blockers, in the order they are joined
        std::filesystem::path folder;           // where the published files go; only they (and kept-compiled/) live there
        std::string emptyRules;                 // published when no blocker has rules to give
        std::size_t ruleLimit = 150000;         // the most rules WebKit accepts in one file
        // What WebKit's compile of the joined list cannot hold though each blocker's can;
        // null: nothing is left out for it.
        JoinedRules::Bound joinedBound = nullptr;
        // GNOME Web's compiles; null: changes never wait and replace the file at once.
        std::shared_ptr<GnomeWebCompiles> compiles = nullptr;
        // How long a change waits for GNOME Web before the user is told why.
        std::chrono::milliseconds tellWaitAfter = std::chrono::minutes(1);
        // Called on the publishing thread at each named step ("looked": a round has read what
        // it decides on; the steps of putting a kept copy back and of keeping one), so that
        // tests can make something happen, or stop the program, exactly there.
        std::function<void(std::string_view step)> atStep = nullptr;
    };

    GnomeWebPublisher(std::shared_ptr<const ContentBlockerHost> host, std::shared_ptr<GnomeWebSettings> settings,
                      Options options);
    ~GnomeWebPublisher();

    bool isBrowserInstalled() const { return settings_->isInstalled(); }
    // Whether GNOME Web's setting names the product's file; while a switch is still on its
    // way, what it asked for.
    bool isSwitchedOn() const;
    // Switches GNOME Web on or off; the settings change when the publish that follows
    // ends: off at once, on once no hold is left (no list while an update runs). The
    // choice shows at once (isSwitchedOn()). The choice stays: a publish after the entry was
    // taken out by hand puts it back. At start the choice is on while the setting names a
    // file of the product or one is left in the folder (the entry was taken out by hand).
    void switchOn(bool on);
    // Puts the entry back as the user last chose, also after it was taken out by hand:
    // shown at once, served once GNOME Web's list may change.
    void restore();
    // Blocks until the switches made before the call are published.
    void waitUntilSwitched();
    // Publishes again (when switched on) after the blockers' rules or states changed.
    void requestPublish();
    // Blocks until every publish requested before the call has ended (holds let go first).
    void waitUntilPublished();

    // Requests wait while what this returns lives (an update runs); one publish serves
    // them all once the last hold is let go. May outlive the publisher.
    std::shared_ptr<void> hold();

    // The file the setting would name for these rules.
    std::filesystem::path fileFor(const std::string& rules) const;

    // How many rules of the switched-on blockers the last published file left out.
    std::size_t rulesLeftOut() const;
    // Whether GNOME Web's own ad blocking was switched off by someone else while it has
    // the blockers' entry: it filters no pages then, and stays so until switched on.
    bool isAdblockOffByHand() const;
    // Whether GNOME Web filters pages with the blockers: its ad blocking is on and a list
    // of theirs that blocks is listed, which GNOME Web has compiled.
    bool filtersWithBlockers() const;
    // Whether the blockers block nothing (protection is off), as last seen.
    bool blockersPause() const { return blockersPause_.load(); }
    // Why GNOME Web has not taken the last change: at once that it compiles, and once the
    // change has waited longer than `tellWaitAfter`, which process compiles what; empty
    // while none waits.
    std::string behind() const;
    // Calls `changed`, on whatever thread, after GNOME Web's setting changed (by the
    // publisher or by anyone else, as the settings' watch tells), when a switch was asked
    // for and when the switches asked for are served; until what this returns goes.
    std::shared_ptr<void> observeState(std::function<void()> changed);

private:
    static constexpr const char* kLog = "GNOME Web: ";
    // Beside the published files while the product keeps GNOME Web's ad blocking off, so
    // that a later start tells that from a switch-off by hand.
    static constexpr const char* kPausedMark = "ad-blocking-off-by-tessiva";
    // Beside the published files from a switch until it is served ("on" or "off"): a start
    // after a stop in between serves it again.
    static constexpr const char* kPendingSwitch = "switch-to-serve";
    static std::string fileUrl(const std::filesystem::path& path);
    struct Queue;
    struct Hold;

    struct Joined {
        std::string rules;
        bool blocks = false;  // false: placeholders alone
        bool given = false;   // a blocker gave compiled rules, placeholders or not
        // The blockers serve and block nothing, as while protection is off (not merely none
        // compiled yet, or none switched on).
        bool pauses() const { return !blocks && given; }
    };
    // What the serve under way took from the queue, and the list it joined (the machine's
    // `Publishing` state holds what it decides on).
    struct Ticket {
        std::uint64_t requests = 0;
        std::uint64_t switches = 0;
        bool unheld = true;
        bool active = false;  // started and not ended
        Joined joined;
    };
    void run(std::stop_token stop);
    void reached(std::string_view step) const {
        if (options_.atStep) options_.atStep(step);
    }
    // Feeds `event`, and the outcomes of the waits it asks for, to the state machine until
    // it rests or a step asks for nothing more; a publish it started ends then.
    void serve(gnomeweb::PublisherEvent event, std::stop_token stop);
    gnomeweb::PublisherFacts factsFor(gnomeweb::PublisherEvent event);
    // Whether the blockers give rules that block nothing (protection off), without the
    // seconds a join takes; told when that changes.
    bool blockersPauseNow();
    // The outcome of a wait or a failed write that ended the actions, as the next event.
    // `from`: the state the actions were decided in (the list they write, list or wait for).
    std::optional<gnomeweb::PublisherEvent> perform(const std::vector<gnomeweb::PublisherAction>& actions,
                                                    const gnomeweb::PublisherState& from, std::stop_token stop);
    std::optional<gnomeweb::PublisherEvent> performOne(gnomeweb::PublisherAction action,
                                                       const gnomeweb::PublisherState& from, std::stop_token stop);
    // What the round looked at, taken and joined; none when something was asked since it
    // looked: nothing is served then.
    std::optional<gnomeweb::Round> startServing();
    // Under the queue's lock.
    bool askedSinceLook() const;
    // Whether the product's switch was switched since the round looked (takes the lock).
    bool switchedSinceLook() const;
    void endServing();
    // The switch as the round under way saw it when it began to look.
    bool wantedAsSeen() const;
    bool heldByUpdate() const;
    // Waits for GNOME Web unless something was asked since the round began; the outcome as
    // the machine's event.
    gnomeweb::PublisherEvent awaitUnlessAsked(const std::vector<std::string>& urls, bool compilingOnly, bool shown,
                                              std::stop_token stop);
    static gnomeweb::PublisherEvent eventOf(GnomeWebCompiles::Outcome outcome);
    // Waits while nothing is asked; any request ends the wait.
    gnomeweb::PublisherEvent awaitWhileQuiet(const std::function<gnomeweb::PublisherEvent(std::stop_token)>& wait,
                                             std::stop_token stop);
    // The switches of the publish under way have taken effect: told, and waiters let go.
    void switchServed();
    // A held back list is to go beside the compiled one: one more publish.
    void publishAgain();
    // Makes GNOME Web drop what a compile that ended after the product switched its ad
    // blocking off put in force.
    void dropListsCompiledWhileOff();
    void setAdblock(bool on, const std::string& why);
    // GNOME Web filters at once with a list that blocks that it compiled before: listed,
    // put back where it deleted it, and its ad blocking on again.
    void resumeWithCompiled();
    // Whether GNOME Web has a list of ours that blocks compiled to filter with: listed, or kept.
    bool hasCompiledToResume() const;
    // Whether a switch on, as the round saw it, is not served yet.
    bool switchPending() const;
    std::optional<std::string> writeList(const std::string& rules);
    void holdBackFor(const std::string& url);
    // `shown`: behind() tells of the wait at once, and after `tellWaitAfter` who holds it.
    GnomeWebCompiles::Outcome waitFor(const std::vector<std::string>& urls, std::stop_token stop,
                                      bool compilingOnly = false, bool shown = true);
    void setBehind(std::string why);
    void replaceOurs(const std::vector<std::string>& ours);
    // `tell`: logs how many rules the cut left out (once per publish).
    Joined joinedRules(bool tell = true);
    // Another host's file is never one of ours.
    static std::optional<std::filesystem::path> pathOfUrl(const std::string& url);
    bool isOurs(const std::string& url) const;
    std::vector<std::string> ourEntries() const;
    // Our entries GNOME Web has, or had when its ad blocking was switched off (it may still
    // compile one).
    std::vector<std::string> givenEntries() const;
    std::vector<std::string> compilingOf(const std::vector<std::string>& urls) const;
    std::vector<std::string> uncompiledOurs() const;
    // The newest listed entry of ours, other than `url`, that a GNOME Web starting now finds compiled.
    std::optional<std::string> keptCompiled(const std::string& url) const;
    bool canHoldBack(const std::string& url) const;
    bool compiledBeside(const std::string& url) const;
    // Whether a running GNOME Web filters with the listed entry `url` of ours, or is about
    // to from its cache (its ad blocking on).
    bool filtersWith(const std::string& url) const;
    // The list that blocks nothing has one name; every other list of ours blocks.
    bool blocks(const std::string& url) const { return isOurs(url) && url != nothingUrl_; }
    // The newest listed entry of ours that blocks and that GNOME Web has compiled: a copy in
    // its cache, or one a running GNOME Web uses.
    std::optional<std::string> compiledBlockingListed() const;
    bool userHasOwnLists() const;
    bool switchedOnByHand() const;
    bool holdsPublishedFile() const;
    // `heldBack`: a list written but not listed yet, which stays too.
    void removeFilesNotNamedBy(const std::vector<std::string>& urls, const std::string& heldBack) const;
    // Where GNOME Web's compiled copy of a list of ours that blocks waits while no list of
    // ours that blocks is listed: its store, its record and the published file.
    std::filesystem::path keptCopiesFolder() const { return options_.folder / "kept-compiled"; }
    // Keeps the copy of the newest of `leaving` that blocks and that GNOME Web compiled, in
    // place of any kept before; GNOME Web deletes it once the entry leaves, its ad blocking on.
    void keepCompiledCopy(const std::vector<std::string>& leaving);
    // The entry of the kept copy, if one is kept.
    std::optional<std::string> keptEntry() const;
    // Puts the kept copy back (the published file first, by rename: GNOME Web compares its
    // time with its record's); its entry.
    std::optional<std::string> putBackKept();
    void removeUnfinishedWrites() const;
    // The kept copy goes once its entry is listed again (GNOME Web has it then).
    void discardKept() const;
    // What a stop left half done: temporary files, a kept copy cut short or already put back.
    void tidyAfterStop() const;
    // Where the last run left off, as on disk: the user's choice, a switch a stop cut short,
    // and whether the product keeps GNOME Web's ad blocking off.
    void resumeFromDisk();
    // Notes the switch asked for (nothing: served) beside the published files; under the queue's lock.
    void notePendingSwitch(std::optional<bool> on) const;
    std::optional<bool> pendingSwitch() const;
    // Called under the queue's lock whenever switches were served: the note goes once what
    // they asked for is done.
    void forgetPendingSwitchIfServed() const;
    // GNOME Web's cache changed: told when whether it filters with the blockers changed.
    void cacheChanged();
    // Whether the product keeps GNOME Web's ad blocking off, kept across starts with the
    // entries of ours GNOME Web had then (it may still compile one: it heeds no change of
    // its list while off).
    void notePaused(bool paused);
    std::vector<std::string> pausedWith() const;
    // Notes what a write of GNOME Web's list listed and took out of it.
    void noteListChange(const std::vector<std::string>& listed, const std::vector<std::string>& left);
    // Looks, about once a second while nothing is asked, whether a GNOME Web still filters
    // with a list of ours that left lately: `outOfStep` when one does, `settled` once none
    // is watched any longer.
    gnomeweb::PublisherEvent watchLeftLists(std::stop_token interrupt);
    // Has GNOME Web set its lists up again for the lists that left and are still in force.
    void resyncAdblock(std::stop_token stop);
    // Switches GNOME Web's ad blocking off and, once GNOME Web filters with nothing (or a
    // moment has passed), on again: it then sets up exactly its list in every view. `why`
    // goes to the log.
    void setUpListsAgain(const std::string& why, std::stop_token stop);

    std::shared_ptr<const ContentBlockerHost> host_;
    std::shared_ptr<GnomeWebSettings> settings_;
    Options options_;

    std::shared_ptr<Queue> queue_;
    std::set<std::string> reportedLeftOut_;  // the publishing thread's own
    // The last joins that block and that block nothing, each with the digest of the
    // compiled rules it was made of (the publishing thread's own).
    struct LastJoin {
        std::string key;
        Joined joined;
        std::size_t leftOut = 0;
    };
    std::optional<LastJoin> lastJoins_[2];
    // The publishing thread's own: where it stands, each state with what it decides on.
    gnomeweb::PublisherState state_ = gnomeweb::Idle{};
    Ticket served_;  // the publishing thread's own
    // Whether the product switched GNOME Web's ad blocking off; read by the settings' watch too.
    std::atomic<bool> pausedByUs_{false};
    mutable std::recursive_mutex adblockMutex_;  // GNOME Web's switch written with pausedByUs_
    std::atomic<bool> offByHandTold_{false};
    // The publishing thread's own: lists of ours that left GNOME Web's list lately, watched
    // a while (GNOME Web now and then keeps one in force in its views), and those the last
    // look found still in force. Not a state's: every change of the list, in any state,
    // notes what left, and the watch runs in whichever state rests.
    struct LeftList {
        std::string url;
        std::chrono::steady_clock::time_point since;  // left, or last set up again
        int resyncs = 0;
    };
    std::vector<LeftList> leftLists_;
    std::vector<std::string> outOfStep_;
    std::string toldHeldBack_;  // the log's: the last held back list it told of
    std::atomic<std::size_t> rulesLeftOut_{0};
    std::atomic<bool> blockersPause_{false};
    std::string nothingUrl_;  // where the list that blocks nothing is published
    mutable std::mutex behindMutex_;
    std::string behind_;
    GnomeWebStateObservers observers_;
    std::shared_ptr<void> byHandWatch_;
    // GNOME Web's cache: a compile it ends, waited for or not, shows on the card and in the log.
    std::atomic<bool> filteringTold_{false};
    std::shared_ptr<void> cacheWatch_;  // after what it reads: goes first
    std::jthread worker_;
};

}  // namespace tessiva::platform
