#pragma once

#include <ostream>
#include <vector>

namespace tessiva::platform::gnomeweb {

// Where the publishing thread stands. Three states rest (the thread waits for the next
// request there): `idle`, `heldBack` and `pausedCompiling`; the others last one publish.
enum class PublisherState {
    idle,               // nothing under way
    waitingForCompile,  // a change waits until GNOME Web has compiled the entries of ours it has (shown)
    waitingToResume,    // on again waits until a compile GNOME Web began before its ad blocking went off ends (shown)
    publishing,         // the requests asked so far are served with the list joined now
    beside,             // the new list waits beside the compiled one until GNOME Web has compiled it (shown)
    leaving,            // switched off: the entry leaves once GNOME Web compiles none of ours (not shown)
    heldBack,           // the new list waits, unlisted, for a GNOME Web that filters with the compiled one
    pausedCompiling,    // paused while GNOME Web compiled: what that compile puts in force is dropped at its end
};

enum class PublisherEvent {
    asked,        // a request or a switch is to be served
    serving,      // the publish has taken what was asked and joined its list
    quiet,        // nothing is asked
    compiled,     // the awaited compile ended
    notRunning,   // no GNOME Web runs any longer
    filtering,    // a GNOME Web filters with a list of its cache
    interrupted,  // something asked ended the wait, or came after the round looked
    writeFailed,  // the list could not be written; GNOME Web keeps its present list
    outOfStep,    // a GNOME Web still filters with a list of ours that left its list
    settled,      // no list of ours that left lately is in force in a GNOME Web any longer
};

// What the publisher does, in the order asked; an `await…` ends the list, and its outcome
// is the next event.
enum class PublisherAction {
    restartRound,           // look at what is asked again from the start; nothing is served
    startServing,           // what the round looked at is what this publish serves; the list is joined
                            // (`interrupted` when something was asked since)
    serveSwitch,            // the switches of this publish have taken effect: told, waiters let go
    tellNotInstalled,
    tellFiltering,          // the awaited entry is compiled: logged
    awaitCompiled,          // until GNOME Web has compiled the entries of ours it has (shown)
    awaitResumable,         // until GNOME Web compiles none of the entries given it (shown)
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
    rememberCompilesAtOff,  // the entries of ours GNOME Web compiles now, awaited once nothing is asked
    forgetCompilesAtOff,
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
    bool switchAsked = false;     // this publish serves a switch of the product's
    bool pauses = false;          // the blockers give rules that block nothing (protection off)
    bool adblockOn = false;       // GNOME Web's own ad blocking
    bool pausedByUs = false;      // the product switched it off (its mark is there)
    bool heldByUpdate = false;    // an update runs, and no switch off is asked for
    bool oursListed = false;      // an entry of ours is listed
    bool oursOnDisk = false;      // a listed entry of ours has its file
    bool oursUncompiled = false;  // a running GNOME Web still compiles a listed entry of ours
    bool givenCompiling = false;  // GNOME Web compiles an entry of ours, listed now or when ad blocking went off
    bool compiledBeside = false;  // a running GNOME Web has compiled an entry of ours other than the new list
    bool canHoldBack = false;     // no GNOME Web filters, the new list has no compiled copy, a listed one of ours has
    bool compiledListed = false;  // a listed entry of ours that blocks, other than the new list, has a compiled copy
    bool usersOwnLists = false;   // GNOME Web lists a list the user gave (neither ours nor its own default)
    // The blockers block, and GNOME Web filters with no list of ours that blocks but can at
    // once: one it compiled before is listed or kept, and its ad blocking is on or is the
    // product's to switch on.
    bool resumable = false;
    bool watchesLeft = false;     // lists of ours left GNOME Web's list lately while it filtered
    // The awaited new list beside the compiled one is not compiled though the wait ended: a
    // GNOME Web that filters never began it (it missed the change of its list).
    bool newMissed = false;

    bool onByHand() const { return pausedByUs && adblockOn; }
};

struct PublisherStep {
    PublisherState next;
    std::vector<PublisherAction> actions;
    bool operator==(const PublisherStep&) const = default;
};

// The one place where the publisher's states change: pure, no I/O.
PublisherStep nextStep(PublisherState state, PublisherEvent event, const PublisherFacts& facts);

const char* nameOf(PublisherState state);
const char* nameOf(PublisherEvent event);
const char* nameOf(PublisherAction action);
std::ostream& operator<<(std::ostream& out, PublisherState state);
std::ostream& operator<<(std::ostream& out, PublisherAction action);
std::ostream& operator<<(std::ostream& out, const PublisherStep& step);

}  // namespace tessiva::platform::gnomeweb
