#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

namespace tessiva::platform::gnomeweb {

using Urls = std::vector<std::string>;

// Where the publishing thread stands, each state with the data it decides on. Three states
// rest (the thread waits for the next request there): `Idle`, `HeldBack` and
// `PausedCompiling`; the others last one publish.
struct Idle {
    bool operator==(const Idle&) const = default;
};
// A change waits until GNOME Web has compiled these entries of ours (shown).
struct WaitingForCompile {
    Urls awaited;
    bool operator==(const WaitingForCompile&) const = default;
};
// On again waits until GNOME Web compiles none of these, given it before its ad blocking
// went off (shown).
struct WaitingToResume {
    Urls compiling;
    bool operator==(const WaitingToResume&) const = default;
};
// What a publish serves, taken when it starts.
struct Round {
    bool on = false;           // the product's switch, as the round looked at it
    bool switchAsked = false;  // it serves a switch of the product's
    bool pauses = false;       // the blockers give rules that block nothing (protection off)
    std::string url;           // where the joined list goes (on only)
    bool operator==(const Round&) const = default;
};
// The requests asked so far are served with the list joined now. `round` is set once the
// publish has taken what was asked; `resumed`: GNOME Web filters again with a list of ours
// it compiled before, which no later step of this publish does again.
struct Publishing {
    std::optional<Round> round;
    bool resumed = false;
    bool operator==(const Publishing&) const = default;
};
// The new list waits beside the compiled one until GNOME Web has compiled it (shown).
struct Beside {
    std::string url;
    bool pauses = false;  // the list blocks nothing (GNOME Web's switch is the user's)
    int missedResyncs = 0;  // times GNOME Web's lists were set up again as it never began it
    bool operator==(const Beside&) const = default;
};
// Switched off: the entry leaves once GNOME Web compiles none of these (not shown).
struct Leaving {
    Urls compiling;
    bool operator==(const Leaving&) const = default;
};
// The new list waits, unlisted, for a GNOME Web that filters with the compiled one.
struct HeldBack {
    std::string url;
    bool operator==(const HeldBack&) const = default;
};
// Paused while GNOME Web compiled these: what their compile puts in force is dropped at its end.
struct PausedCompiling {
    Urls compilingAtOff;
    bool operator==(const PausedCompiling&) const = default;
};

using PublisherState =
    std::variant<Idle, WaitingForCompile, WaitingToResume, Publishing, Beside, Leaving, HeldBack, PausedCompiling>;

enum class PublisherEvent {
    asked,          // a request or a switch is to be served
    askedWhileHeld, // the same while an update holds the list (its facts are the cheap ones alone)
    serving,        // a step of the publish under way is to be decided
    quiet,          // nothing is asked
    compiled,       // the awaited compile ended
    notRunning,     // no GNOME Web runs any longer
    filtering,      // a GNOME Web filters with a list of its cache
    interrupted,    // something asked ended the wait, or came after the round looked
    writeFailed,    // the list could not be written; GNOME Web keeps its present list
    outOfStep,      // a GNOME Web still filters with a list of ours that left its list
    settled,        // no list of ours that left lately is in force in a GNOME Web any longer
};

// What the publisher does, in the order asked; an `await…` ends the list, and its outcome
// is the next event. Waits wait for what the state they lead to names.
enum class PublisherAction {
    restartRound,           // look at what is asked again from the start; nothing is served
    lookAtAll,              // what was asked while held is worth the full look (`asked` next)
    startServing,           // what the round looked at is what this publish serves; the list is joined
                            // (`interrupted` when something was asked since)
    serveSwitch,            // the switches of this publish have taken effect: told, waiters let go
    tellNotInstalled,
    tellFiltering,          // the awaited entry is compiled: logged
    awaitCompiled,          // until GNOME Web has compiled the state's entries (shown)
    awaitResumable,         // until GNOME Web compiles none of the state's entries (shown)
    awaitLeavable,          // the same, not shown: off has taken effect
    awaitNewCompiled,       // until GNOME Web has compiled the new list (shown)
    awaitFiltering,         // until a GNOME Web filters
    awaitCompilesAtOff,     // until the compiles under way when ad blocking went off end
    pauseAdblock,           // GNOME Web's ad blocking off, as the blockers block nothing; its entries remembered
    claimPause,             // GNOME Web's ad blocking, off by hand, is the product's pause: protection back turns it on
    switchAdblockOff,       // GNOME Web's ad blocking off for the product's switch; its entries remembered
    switchAdblockOn,        // GNOME Web's ad blocking on again
    switchAdblockOnForOwnLists,
    toggleAdblock,          // on and off again: GNOME Web drops a list whose compile ended while off
    releaseByHand,          // GNOME Web's switch, turned on by hand, is the user's again
    takeOverByHand,         // the same, while the blockers block nothing: the list that blocks nothing goes in
    writeList,              // the joined list, written under its digest (may fail: `writeFailed`)
    listNew,                // the new list alone of ours
    listBeside,             // the new list beside the compiled ones of ours
    listAfterCompiled,      // the newest compiled list of ours that blocks first, the new one after it
    holdBack,               // the compiled list of ours alone; the new one kept unlisted
    resume,                 // GNOME Web filters at once with a list of ours it compiled before: listed (put back
                            // where it deleted it) and its ad blocking on again; the new list follows beside it
    unlist,                 // no entry of ours (`interrupted` when switched since the round looked)
    removeUnnamedFiles,     // the published files no entry names any longer
    publishAgain,           // a request: a GNOME Web filters now, so the held back list goes beside
    awaitSettled,           // while nothing is asked, until the lists of ours that left lately are out of
                            // force in every GNOME Web (`settled`) or one still filters with one (`outOfStep`)
    resyncAdblock,          // off and on again: GNOME Web sets up exactly its list in every view
    resyncForMissed,        // the same, as GNOME Web never began the new list beside the compiled one
};

// What the publisher sees when an event comes; a field a state does not ask for is unused.
struct PublisherFacts {
    bool installed = true;
    bool on = false;              // the product's switch, as chosen
    bool pauses = false;          // the blockers give rules that block nothing (protection off)
    bool adblockOn = false;       // GNOME Web's own ad blocking
    bool pausedByUs = false;      // the product switched it off (its mark is there)
    bool heldByUpdate = false;    // an update runs, and no switch off is asked for
    bool oursListed = false;      // an entry of ours is listed
    bool oursBlockListed = false; // an entry of ours that blocks is listed
    bool oursOnDisk = false;      // a listed entry of ours has its file
    Urls uncompiled;              // the listed entries of ours a running GNOME Web still compiles
    Urls givenCompiling;          // the entries of ours GNOME Web compiles, listed now or when ad blocking went off
    bool compiledBeside = false;  // a running GNOME Web has compiled an entry of ours other than the new list
    bool canHoldBack = false;     // no GNOME Web filters, the new list has no compiled copy, a listed one of ours has
    bool compiledListed = false;  // a listed entry of ours that blocks, other than the new list, has a compiled copy
    bool usersOwnLists = false;   // GNOME Web lists a list the user gave (neither ours nor its own default)
    // GNOME Web has a list of ours that blocks compiled to filter with at once: listed, or kept.
    bool compiledToResume = false;
    bool switchOnPending = false; // a switch on of the product's, as the round saw it, is not served yet
    bool tracksCompiles = true;   // GNOME Web's compiles are watched (else nothing waits for them)
    bool watchesLeft = false;     // lists of ours left GNOME Web's list lately while it filtered
    // The awaited new list beside the compiled one is not compiled though the wait ended: a
    // GNOME Web that filters never began it (it missed the change of its list).
    bool newNotBegun = false;

    bool onByHand() const { return pausedByUs && adblockOn; }
};

struct PublisherStep {
    PublisherState next;
    std::vector<PublisherAction> actions;
    bool operator==(const PublisherStep&) const = default;
};

// The one place where the publisher's states change: pure, no I/O.
PublisherStep nextStep(const PublisherState& state, PublisherEvent event, const PublisherFacts& facts);

// What a start finds of the last run: GNOME Web's settings and the files beside the published ones.
struct StartFacts {
    bool installed = true;
    bool oursListed = false;          // an entry of ours is listed
    bool publishedFile = false;       // a published file is in the folder (an entry taken out by hand)
    std::optional<bool> pendingSwitch;  // the switch a stop cut short ("on"/"off" beside the files)
    bool adblockOn = false;
    bool pausedMark = false;          // the mark the product leaves while it keeps ad blocking off
    bool blockersPause = false;       // the blockers block nothing (asked only where it decides)
};

// Where a start resumes from.
struct StartPoint {
    std::optional<bool> wantedOn;  // unset: as GNOME Web's setting says
    bool servePending = false;     // the switch a stop cut short is served again
    bool pausedByUs = false;       // the product keeps GNOME Web's ad blocking off (its mark is to be there)
    bool operator==(const StartPoint&) const = default;
};

// Pure: `blockersPause` is read only when `needsBlockersPause` says it decides.
StartPoint startFrom(const StartFacts& facts);
bool needsBlockersPause(const StartFacts& facts);

const char* nameOf(const PublisherState& state);
const char* nameOf(PublisherEvent event);
const char* nameOf(PublisherAction action);
std::ostream& operator<<(std::ostream& out, const PublisherState& state);
std::ostream& operator<<(std::ostream& out, PublisherAction action);
std::ostream& operator<<(std::ostream& out, const PublisherStep& step);

}  // namespace tessiva::platform::gnomeweb
