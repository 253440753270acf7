/*
 * Checks two decision functions for the GNOME Web publisher as tables of plain values: nextStep,
 * which answers a state, an event and some facts with a next state and an ordered list of actions,
 * and startFrom, which turns what a start finds into the point it resumes from. For a transition,
 * facts() parses the row's words, nextStep gets the result with the row's state and event, and the
 * whole step is compared. Actions are compared here, not carried out, so a longer course of events
 * appears as several rows, the expected state of one being the starting state of another.
 */
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <stdexcept>
#include <string>

#include "platform/contentblocker/gnomeweb/GnomeWebPublisherStates.h"

namespace publisher_states_test {

using namespace tessiva::platform::gnomeweb;
using E = PublisherEvent;
using A = PublisherAction;

// The three addresses must differ, because an expected state shows by its address which list it
// holds. kNew belongs to the rounds that block, kNothing to the rounds that pause, and kOld
// reaches the rows only through kCompiling.
const std::string kNew = "file:///published/rules-new.json";
const std::string kOld = "file:///published/rules-old.json";
const std::string kNothing = "file:///published/rules-nothing.json";
// Must stay below kOld and above kTransitions: namespace-scope objects in one source file are
// initialised from top to bottom, and the table copies this value while it is being built. Waiting
// states in the expected steps hold this same list, so a step that loses or changes the addresses
// it was given fails the comparison.
const Urls kCompiling{kOld};

// The facts named, as "on adblockOn uncompiled"; GNOME Web is installed unless
// "notInstalled" is named; "uncompiled" and "givenCompiling" name the old list.
PublisherFacts facts(const std::string& names) {
    // Maps a word to a pointer to a bool member, so that one line in facts() can set whichever
    // flag was named. It is built once, on the first call. A new bool in PublisherFacts needs an
    // entry here before a row can name it.
    static const std::map<std::string, bool PublisherFacts::*> fields{
        {"on", &PublisherFacts::on},
        {"pauses", &PublisherFacts::pauses},
        {"adblockOn", &PublisherFacts::adblockOn},
        {"pausedByUs", &PublisherFacts::pausedByUs},
        {"heldByUpdate", &PublisherFacts::heldByUpdate},
        {"oursListed", &PublisherFacts::oursListed},
        {"oursBlockListed", &PublisherFacts::oursBlockListed},
        {"oursOnDisk", &PublisherFacts::oursOnDisk},
        {"compiledBeside", &PublisherFacts::compiledBeside},
        {"canHoldBack", &PublisherFacts::canHoldBack},
        {"compiledListed", &PublisherFacts::compiledListed},
        {"usersOwnLists", &PublisherFacts::usersOwnLists},
        {"compiledToResume", &PublisherFacts::compiledToResume},
        {"switchOnPending", &PublisherFacts::switchOnPending},
        {"watchesLeft", &PublisherFacts::watchesLeft},
        {"newNotBegun", &PublisherFacts::newNotBegun},
    };
    // Starts from the defaults of PublisherFacts, so a row names only what departs from them, and
    // a changed default changes the meaning of each row that leaves that fact out.
    PublisherFacts f;
    std::istringstream words(names);
    // Reads words separated by white space until none is left. Their order does not matter and a
    // repeated word has no further effect; a row with no words gets the default facts.
    for (std::string name; words >> name;) {
        // The four words tested by name cannot go through the map: two clear a flag and two fill a
        // list of addresses. Any word that is neither here nor in the map throws, so a misspelt
        // fact cannot pass as one left out. For example "on adblockOn uncompiled" sets on and
        // adblockOn to true, puts kOld into uncompiled and leaves the rest at its default.
        if (name == "notInstalled") f.installed = false;
        else if (name == "untracked") f.tracksCompiles = false;
        else if (name == "uncompiled") f.uncompiled = kCompiling;
        else if (name == "givenCompiling") f.givenCompiling = kCompiling;
        else if (const auto field = fields.find(name); field != fields.end()) f.*(field->second) = true;
        else throw std::invalid_argument("no fact " + name);
    }
    // The flags are not checked against each other, so a row must itself name a combination that
    // makes sense.
    return f;
}

// The publish before it has taken what was asked, and once it has.
const Publishing kLooking{};
// No round taken yet, but GNOME Web has already been asked to resume. The flag is what stops a
// second resume: from Idle, "on pausedByUs givenCompiling compiledToResume" asks for resume and
// leads here, while the same facts met from here with the serving event ask for startServing.
const Publishing kResumed{std::nullopt, true};
// A publish that has taken its round. The resumed flag matters here too: serving(kOn) with
// "pausedByUs oursListed compiledToResume" keeps its round, sets the flag and asks for resume, and
// the next serving event, with the flag set, goes on to write the list.
Publishing serving(Round round, bool resumed = false) { return Publishing{std::move(round), resumed}; }
// Wanted on, not switched just now, not pausing. With ad blocking off and no pausedByUs, this
// round lists the new list but does not ask for switchAdblockOn, so an off by hand is respected.
const Round kOn{true, false, false, kNew};
// Differs from kOn only in the second flag, which marks a switch of the product itself. That flag
// lets the round turn ad blocking on even without pausedByUs: with "oursListed canHoldBack" the
// expected actions end in switchAdblockOn.
const Round kSwitchedOn{true, true, false, kNew};
// The switch off. None of the steps expected for this round writes a list. They take the entry
// out, or, with givenCompiling, put that off by going to Leaving.
const Round kOff{false, true, false, ""};
// Still wanted on, but the blockers pause, so the list it carries is the one that blocks nothing.
// That list is written only where needed: with "adblockOn oursListed oursOnDisk" the one action is
// pauseAdblock, while without a listed file of ours writeList and listNew follow it.
const Round kPausing{true, false, true, kNothing};

// Each row stands alone and carries nothing over to the next, so rows can be added or moved
// freely. Neighbouring rows often differ by one fact to show which rule wins. From Idle, "on
// adblockOn uncompiled" waits for the compile; adding pauses or notInstalled serves at once,
// adding heldByUpdate restarts the round, and adding switchOnPending and compiledToResume still
// waits.
struct Transition {
    // Used only in the failure message, where it tells rows with the same state and event apart.
    const char* why;
    // The data held in the state counts as much as its kind. PausedCompiling{kCompiling} must come
    // back with the same addresses when it is interrupted, or the publisher would no longer know
    // which compiles to wait for.
    PublisherState state;
    // One event can be answered differently according to the state's data. With newNotBegun,
    // compiled on Beside{kNew} sets the lists up again and counts it, giving Beside{kNew, false,
    // 1}; at a count of 3 the same event and fact end in Idle with listNew, so the set-ups cannot
    // go on for ever.
    E event;
    // Kept as text and parsed only when the test runs. An unknown word therefore throws inside the
    // test, where GoogleTest can report it, and not while the table is initialised before main.
    const char* facts;
    // Both halves are compared, so a step that asks for nothing must say so with an empty list. A
    // change may be spread over two rows: switching off during a compile expects
    // Leaving{kCompiling} without unlist, and unlist comes only in the row where Leaving receives
    // compiled. Asking for it in the first step would take the entry out while the compile still
    // runs.
    PublisherStep expected;
};

// One row per transition of the publisher's machine: where it stands with what it holds,
// what happened and what it sees, then where it goes with what it holds and what it asks
// for, in order.
const Transition kTransitions[] = {
    // A request or a switch: only a change of GNOME Web's list waits for its compiles.
    {"a new list waits until GNOME Web has compiled ours", Idle{}, E::asked, "on adblockOn uncompiled",
     {WaitingForCompile{kCompiling}, {A::awaitCompiled}}},
    {"on again waits for a compile begun before ad blocking went off", Idle{}, E::asked, "on givenCompiling",
     {WaitingToResume{kCompiling}, {A::awaitResumable}}},
    {"protection off does not wait for a compile", Idle{}, E::asked, "on pauses adblockOn uncompiled",
     {kLooking, {A::startServing}}},
    {"the switch off does not wait for a compile", Idle{}, E::asked, "adblockOn uncompiled givenCompiling",
     {kLooking, {A::startServing}}},
    {"protection off does not wait to pause again", Idle{}, E::asked, "on pauses givenCompiling",
     {kLooking, {A::startServing}}},
    {"switched on by hand while paused: the list that blocks nothing waits as any list", Idle{}, E::asked,
     "on pauses adblockOn pausedByUs uncompiled", {WaitingForCompile{kCompiling}, {A::awaitCompiled}}},
    {"without GNOME Web nothing waits", Idle{}, E::asked, "notInstalled on adblockOn uncompiled",
     {kLooking, {A::startServing}}},
    {"an update under way holds the publish back", Idle{}, E::asked, "on adblockOn heldByUpdate",
     {Idle{}, {A::restartRound}}},
    {"during an update a compile of ours is not waited for: no list changes", Idle{}, E::asked,
     "on adblockOn uncompiled heldByUpdate", {Idle{}, {A::restartRound}}},
    {"on again in the middle of a compile with nothing compiled: waits for its end", Idle{}, E::asked,
     "on pausedByUs givenCompiling", {WaitingToResume{kCompiling}, {A::awaitResumable}}},
    {"a request while a list is held back publishes", HeldBack{kNew}, E::asked, "on adblockOn oursBlockListed",
     {kLooking, {A::startServing}}},
    {"a request while paused over a compile publishes", PausedCompiling{kCompiling}, E::asked, "on pauses",
     {kLooking, {A::startServing}}},

    // Every "on", whoever switches it, is one transition: GNOME Web filters at once with
    // what it compiled, before the blockers are joined and whatever else waits.
    {"protection back", Idle{}, E::asked, "on pausedByUs compiledToResume", {kResumed, {A::resume}}},
    {"the product's switch on, GNOME Web's ad blocking off", Idle{}, E::asked, "on switchOnPending compiledToResume",
     {kResumed, {A::resume}}},
    {"the product's switch on, GNOME Web's ad blocking on for the user's own lists", Idle{}, E::asked,
     "on adblockOn switchOnPending compiledToResume", {kResumed, {A::resume}}},
    {"GNOME Web's ad blocking on by hand beside the list that blocks nothing", Idle{}, E::asked,
     "on adblockOn pausedByUs oursListed compiledToResume", {kResumed, {A::resume}}},
    {"protection back during an update", Idle{}, E::asked, "on pausedByUs heldByUpdate compiledToResume",
     {kResumed, {A::resume}}},
    {"on again in the middle of a compile", Idle{}, E::asked, "on pausedByUs givenCompiling compiledToResume",
     {kResumed, {A::resume}}},
    {"on again in the middle of a compile during an update", Idle{}, E::asked,
     "on pausedByUs givenCompiling heldByUpdate compiledToResume", {kResumed, {A::resume}}},
    {"on again while paused over a compile", PausedCompiling{kCompiling}, E::asked,
     "on pausedByUs givenCompiling compiledToResume", {kResumed, {A::resume}}},
    {"the compile begun before off ended", WaitingToResume{kCompiling}, E::compiled, "on pausedByUs compiledToResume",
     {kResumed, {A::resume}}},
    {"GNOME Web ended before on again", WaitingToResume{kCompiling}, E::notRunning, "on pausedByUs compiledToResume",
     {kResumed, {A::resume}}},
    {"the compile before a change ended", WaitingForCompile{kCompiling}, E::compiled, "on pausedByUs compiledToResume",
     {kResumed, {A::tellFiltering, A::resume}}},
    {"not when GNOME Web already filters with a list of ours that blocks", Idle{}, E::asked,
     "on adblockOn oursBlockListed switchOnPending compiledToResume", {kLooking, {A::startServing}}},
    {"not when the user switched GNOME Web's ad blocking off", Idle{}, E::asked, "on oursListed compiledToResume",
     {kLooking, {A::startServing}}},
    {"not while the blockers block nothing", Idle{}, E::asked, "on pauses pausedByUs compiledToResume",
     {kLooking, {A::startServing}}},
    {"not with nothing compiled to filter with", Idle{}, E::asked, "on pausedByUs", {kLooking, {A::startServing}}},
    {"not when GNOME Web's compiles are not watched", Idle{}, E::asked, "untracked on pausedByUs compiledToResume",
     {kLooking, {A::startServing}}},
    {"not while a change waits for GNOME Web to compile the listed list", Idle{}, E::asked,
     "on adblockOn uncompiled switchOnPending compiledToResume", {WaitingForCompile{kCompiling}, {A::awaitCompiled}}},
    // Then the publish looks again, with GNOME Web filtering.
    {"back on: served", kResumed, E::serving, "on adblockOn oursBlockListed", {kResumed, {A::startServing}}},
    {"back on during an update: the list follows the update", kResumed, E::serving,
     "on adblockOn oursBlockListed heldByUpdate", {Idle{}, {A::restartRound}}},
    {"back on while GNOME Web compiles a list of ours: a change waits for it", kResumed, E::serving,
     "on adblockOn oursBlockListed givenCompiling uncompiled", {WaitingForCompile{kCompiling}, {A::awaitCompiled}}},
    {"back on while GNOME Web compiles during an update: the same", kResumed, E::serving,
     "on adblockOn oursBlockListed givenCompiling uncompiled heldByUpdate",
     {WaitingForCompile{kCompiling}, {A::awaitCompiled}}},
    {"ad blocking could not be switched on: served, never resumed twice", kResumed, E::serving,
     "on pausedByUs givenCompiling compiledToResume", {kResumed, {A::startServing}}},

    // While an update holds the list only what may let GNOME Web filter again is looked at.
    {"held, GNOME Web's ad blocking off", Idle{}, E::askedWhileHeld, "on", {Idle{}, {A::lookAtAll}}},
    {"held, GNOME Web filters with no list of ours that blocks", HeldBack{kNew}, E::askedWhileHeld, "on adblockOn",
     {HeldBack{kNew}, {A::lookAtAll}}},
    {"held, GNOME Web filters with ours", Idle{}, E::askedWhileHeld, "on adblockOn oursBlockListed", {Idle{}, {}}},
    {"held, switched off", Idle{}, E::askedWhileHeld, "", {Idle{}, {}}},
    {"held, GNOME Web's compiles not watched", Idle{}, E::askedWhileHeld, "untracked on", {Idle{}, {}}},

    // The waits before a change.
    {"compiled: told, then served", WaitingForCompile{kCompiling}, E::compiled, "",
     {kLooking, {A::tellFiltering, A::startServing}}},
    {"compiled while an update began: looked at again", WaitingForCompile{kCompiling}, E::compiled, "heldByUpdate",
     {Idle{}, {A::tellFiltering, A::restartRound}}},
    {"GNOME Web ended: served", WaitingForCompile{kCompiling}, E::notRunning, "", {kLooking, {A::startServing}}},
    {"the wait ended though GNOME Web never mapped the list: served, not waited for again",
     WaitingForCompile{kCompiling}, E::compiled, "on adblockOn uncompiled", {kLooking, {A::tellFiltering, A::startServing}}},
    {"asked meanwhile: looked at again at once", WaitingForCompile{kCompiling}, E::interrupted, "",
     {Idle{}, {A::restartRound}}},
    {"the compile begun before off ended: served", WaitingToResume{kCompiling}, E::compiled, "",
     {kLooking, {A::startServing}}},
    {"GNOME Web ended before on again: served", WaitingToResume{kCompiling}, E::notRunning, "",
     {kLooking, {A::startServing}}},
    {"asked while on again waits: looked at again", WaitingToResume{kCompiling}, E::interrupted, "",
     {Idle{}, {A::restartRound}}},
    {"asked after the round looked: nothing served, looked at again", kLooking, E::interrupted, "",
     {Idle{}, {A::restartRound}}},

    // Publishing without GNOME Web.
    {"switched on without GNOME Web: told", serving(kOn), E::serving, "notInstalled", {Idle{}, {A::tellNotInstalled}}},
    {"switched off without GNOME Web: nothing", serving(kOff), E::serving, "notInstalled", {Idle{}, {}}},

    // The switch off: GNOME Web's own switch at once, then the entry leaves.
    {"switch off", serving(kOff), E::serving, "adblockOn oursListed",
     {Idle{}, {A::switchAdblockOff, A::serveSwitch, A::unlist, A::removeUnnamedFiles}}},
    {"switch off beside the user's lists: they filter again, GNOME Web's copy of ours kept", serving(kOff),
     E::serving, "adblockOn oursListed usersOwnLists",
     {Idle{}, {A::switchAdblockOff, A::serveSwitch, A::unlist, A::removeUnnamedFiles, A::switchAdblockOnForOwnLists}}},
    {"switch off while GNOME Web compiles ours: the entry stays until it ends", serving(kOff), E::serving,
     "adblockOn oursListed givenCompiling",
     {Leaving{kCompiling}, {A::switchAdblockOff, A::serveSwitch, A::awaitLeavable}}},
    {"switch off after ad blocking was switched on by hand: the switch is the user's again", serving(kOff),
     E::serving, "adblockOn pausedByUs oursListed",
     {Idle{}, {A::releaseByHand, A::switchAdblockOff, A::serveSwitch, A::unlist, A::removeUnnamedFiles}}},
    {"switch off while ad blocking is off by hand: it stays off, also beside the user's lists", serving(kOff),
     E::serving, "oursListed usersOwnLists", {Idle{}, {A::serveSwitch, A::unlist, A::removeUnnamedFiles}}},
    {"switch off while paused beside the user's lists", serving(kOff), E::serving,
     "pausedByUs oursListed usersOwnLists",
     {Idle{}, {A::serveSwitch, A::unlist, A::removeUnnamedFiles, A::switchAdblockOnForOwnLists}}},

    // Protection off: GNOME Web's own switch alone, the entry stays.
    {"pause", serving(kPausing), E::serving, "adblockOn oursListed oursOnDisk", {Idle{}, {A::pauseAdblock}}},
    {"pause while GNOME Web compiles ours: what it puts in force is dropped later", serving(kPausing), E::serving,
     "adblockOn oursListed oursOnDisk givenCompiling", {PausedCompiling{kCompiling}, {A::pauseAdblock}}},
    {"pause with no file of ours listed: the list that blocks nothing goes in", serving(kPausing), E::serving,
     "adblockOn", {Idle{}, {A::pauseAdblock, A::writeList, A::listNew, A::removeUnnamedFiles}}},
    {"protection off while ad blocking is off by hand: nothing to switch or drop", serving(kPausing), E::serving,
     "oursListed oursOnDisk givenCompiling", {Idle{}, {}}},
    {"the switch on while protection is off undoes an off by hand: protection back turns it on",
     serving(Round{true, true, true, kNothing}), E::serving, "",
     {Idle{}, {A::claimPause, A::writeList, A::listNew, A::removeUnnamedFiles}}},
    {"the switch on while protection is off and GNOME Web compiles: the claimed pause drops what it puts in force",
     serving(Round{true, true, true, kNothing}), E::serving, "oursListed oursOnDisk givenCompiling",
     {PausedCompiling{kCompiling}, {A::claimPause}}},
    {"paused again: a compile GNOME Web is in is awaited again", serving(kPausing), E::serving,
     "pausedByUs oursListed oursOnDisk givenCompiling", {PausedCompiling{kCompiling}, {}}},
    {"switched on by hand while paused: the list that blocks nothing, never held back", serving(kPausing),
     E::serving, "adblockOn pausedByUs oursListed canHoldBack",
     {Idle{}, {A::takeOverByHand, A::writeList, A::listNew, A::removeUnnamedFiles}}},
    {"switched on by hand while paused, beside the compiled list", serving(kPausing), E::serving,
     "adblockOn pausedByUs oursListed compiledBeside",
     {Beside{kNothing, true}, {A::takeOverByHand, A::writeList, A::listBeside, A::awaitNewCompiled}}},

    // A list that blocks.
    {"a list, nothing compiled beside it", serving(kOn), E::serving, "adblockOn oursListed oursBlockListed",
     {Idle{}, {A::writeList, A::listNew, A::removeUnnamedFiles}}},
    {"a list beside the compiled one", serving(kOn), E::serving, "adblockOn oursListed oursBlockListed compiledBeside",
     {Beside{kNew}, {A::writeList, A::listBeside, A::awaitNewCompiled}}},
    {"a list while no GNOME Web filters: held back", serving(kOn), E::serving,
     "adblockOn oursListed oursBlockListed canHoldBack",
     {HeldBack{kNew}, {A::writeList, A::holdBack, A::removeUnnamedFiles}}},
    {"back on after the round looked: GNOME Web filters with what it compiled first", serving(kOn), E::serving,
     "pausedByUs oursListed compiledToResume", {serving(kOn, true), {A::resume}}},
    {"switched on with a kept copy: put back and listed first", serving(kSwitchedOn), E::serving, "compiledToResume",
     {serving(kSwitchedOn, true), {A::resume}}},
    {"back on: the new list beside the one it filters with again, never resumed twice", serving(kOn, true),
     E::serving, "adblockOn oursListed oursBlockListed compiledBeside compiledToResume",
     {Beside{kNew}, {A::writeList, A::listBeside, A::awaitNewCompiled}}},
    {"protection on, nothing of ours compiled: the list made final, then ad blocking back on", serving(kOn),
     E::serving, "pausedByUs oursListed", {Idle{}, {A::writeList, A::listNew, A::removeUnnamedFiles, A::switchAdblockOn}}},
    {"switched on while no GNOME Web filters: held back, then ad blocking on", serving(kSwitchedOn), E::serving,
     "oursListed canHoldBack",
     {HeldBack{kNew}, {A::writeList, A::holdBack, A::removeUnnamedFiles, A::switchAdblockOn}}},
    {"ad blocking off by hand, nothing compiled: the list is listed, the switch stays off", serving(kOn), E::serving,
     "oursListed compiledBeside", {Idle{}, {A::writeList, A::listNew, A::removeUnnamedFiles}}},
    {"ad blocking off by hand: the new list after the compiled one, which filters once it is on", serving(kOn),
     E::serving, "oursListed compiledListed compiledBeside compiledToResume",
     {Idle{}, {A::writeList, A::listAfterCompiled, A::removeUnnamedFiles}}},
    {"ad blocking off by hand, no GNOME Web filters: the compiled list alone, the new one held back", serving(kOn),
     E::serving, "oursListed compiledListed canHoldBack",
     {HeldBack{kNew}, {A::writeList, A::holdBack, A::removeUnnamedFiles}}},
    {"switched back on by the product with a compiled list it could not resume: the list made final",
     serving(kOn, true), E::serving, "pausedByUs oursListed compiledListed compiledToResume",
     {Idle{}, {A::writeList, A::listNew, A::removeUnnamedFiles, A::switchAdblockOn}}},

    // The new list beside the compiled one.
    {"the new list never begun by a GNOME Web that filters: its lists set up again, the compiled one kept",
     Beside{kNew}, E::compiled, "newNotBegun", {Beside{kNew, false, 1}, {A::resyncForMissed, A::awaitNewCompiled}}},
    {"never begun after three set-ups: left as it is, as if compiled", Beside{kNew, false, 3}, E::compiled,
     "newNotBegun", {Idle{}, {A::tellFiltering, A::listNew, A::removeUnnamedFiles}}},
    {"the new list compiled: it stays alone", Beside{kNew}, E::compiled, "",
     {Idle{}, {A::tellFiltering, A::listNew, A::removeUnnamedFiles}}},
    {"GNOME Web ended before it compiled the new list: the compiled one alone again", Beside{kNew}, E::notRunning,
     "canHoldBack", {HeldBack{kNew}, {A::holdBack, A::removeUnnamedFiles}}},
    {"the list that blocks nothing is never held back", Beside{kNothing, true}, E::notRunning, "canHoldBack",
     {Idle{}, {A::listNew, A::removeUnnamedFiles}}},
    {"asked meanwhile: both stay listed", Beside{kNew}, E::interrupted, "", {Idle{}, {}}},

    // The entry leaving after the switch off.
    {"GNOME Web's compile ended: dropped, and the entry leaves", Leaving{kCompiling}, E::compiled, "",
     {Idle{}, {A::toggleAdblock, A::unlist, A::removeUnnamedFiles}}},
    {"the entry leaves beside the user's lists: they filter again", Leaving{kCompiling}, E::compiled,
     "pausedByUs usersOwnLists",
     {Idle{}, {A::toggleAdblock, A::unlist, A::removeUnnamedFiles, A::switchAdblockOnForOwnLists}}},
    {"GNOME Web ended: the entry stays", Leaving{kCompiling}, E::notRunning, "", {Idle{}, {}}},
    {"a switch meanwhile: the entry stays", Leaving{kCompiling}, E::interrupted, "", {Idle{}, {}}},

    // Resting.
    {"nothing asked, nothing to wait for", Idle{}, E::quiet, "", {Idle{}, {}}},
    {"a list of ours left lately: watched until it is out of force", Idle{}, E::quiet, "watchesLeft",
     {Idle{}, {A::awaitSettled}}},
    {"a list that left still in force: set up again, and watched", Idle{}, E::outOfStep, "",
     {Idle{}, {A::resyncAdblock, A::awaitSettled}}},
    {"the lists that left are out of force", Idle{}, E::settled, "", {Idle{}, {}}},
    {"held back, a list that left lately: the held back list's wait comes first", HeldBack{kNew}, E::quiet,
     "watchesLeft", {HeldBack{kNew}, {A::awaitFiltering}}},
    {"held back: waits for a filtering GNOME Web", HeldBack{kNew}, E::quiet, "", {HeldBack{kNew}, {A::awaitFiltering}}},
    {"a GNOME Web filters: published again", HeldBack{kNew}, E::filtering, "", {Idle{}, {A::publishAgain}}},
    {"held back, asked meanwhile", HeldBack{kNew}, E::interrupted, "", {HeldBack{kNew}, {}}},
    {"paused over a compile: waits for its end", PausedCompiling{kCompiling}, E::quiet, "",
     {PausedCompiling{kCompiling}, {A::awaitCompilesAtOff}}},
    {"the compile ended while paused: dropped", PausedCompiling{kCompiling}, E::compiled, "",
     {Idle{}, {A::toggleAdblock}}},
    {"GNOME Web ended while paused", PausedCompiling{kCompiling}, E::notRunning, "", {Idle{}, {}}},
    {"paused over a compile, asked meanwhile", PausedCompiling{kCompiling}, E::interrupted, "",
     {PausedCompiling{kCompiling}, {}}},

    // A list that could not be written: GNOME Web keeps its present list.
    {"write failed", serving(kOn), E::writeFailed, "", {Idle{}, {}}},
    {"write failed while held back", HeldBack{kNew}, E::writeFailed, "", {Idle{}, {}}},
    {"write failed while paused over a compile", PausedCompiling{kCompiling}, E::writeFailed, "",
     {PausedCompiling{kCompiling}, {}}},
};

// Runs the whole table in one test. A mismatch in one row does not stop the others, since
// EXPECT_EQ records it and goes on; an exception from facts() does end the loop.
TEST(GnomeWebPublisherStatesTest, EachTransitionGoesWhereItShouldWithItsDataAndAsksForItsActionsInOrder) {
    for (const auto& t : kTransitions) {
        // The state is written out through its stream operator, so the message shows the data it
        // held and not only its kind.
        std::ostringstream from;
        from << t.state;
        // Stays in force until the end of this turn of the loop, so it must come before the check.
        // Without it a failure would point at the same source line for any row.
        SCOPED_TRACE(std::string(t.why) + " (" + from.str() + ", " + nameOf(t.event) + ", " + t.facts + ")");
        // The actions are compared in order, so swapping two of them fails. In rows that have
        // both, writeList comes before the action that lists the new file, and removeUnnamedFiles
        // comes after the entry has changed. Rows that go to Beside have no removeUnnamedFiles,
        // because the compiled list is still needed until the new one is compiled.
        EXPECT_EQ(nextStep(t.state, t.event, facts(t.facts)), t.expected);
    }
}

// What a start finds on disk decides where it resumes from.
TEST(GnomeWebPublisherStatesTest, AStartResumesFromWhatTheLastRunLeftOnDisk) {
    struct Case {
        const char* why;
        StartFacts found;
        // Read as wantedOn, servePending, pausedByUs; values left out keep their defaults. So
        // {false, true} means wanted off, with the switch still to be served, and not a pause of
        // the product.
        StartPoint expected;
    };
    // Builds the facts of one row from the defaults and lets the row change just the fields it is
    // about. The setter gets them by reference; one that took a copy would leave the row at the
    // defaults.
    const auto found = [](auto&& set) {
        StartFacts f;
        set(f);
        return f;
    };
    const Case cases[] = {
        {"nothing of ours: as GNOME Web's setting says", found([](StartFacts&) {}), {}},
        {"an entry of ours listed: on", found([](StartFacts& f) { f.oursListed = true; }), {true}},
        {"the entry taken out by hand, its file left: on",
         found([](StartFacts& f) { f.publishedFile = true; }), {true}},
        {"a switch on a stop cut short: served again", found([](StartFacts& f) { f.pendingSwitch = true; }),
         {true, true}},
        {"a switch off a stop cut short, the entry still listed: served again",
         found([](StartFacts& f) {
             // An explicit false is not the same as leaving this unset. With oursListed alone the
             // start wants on and serves nothing; with false added it wants off and has a switch
             // to serve, so the pending switch outweighs the listed entry.
             f.pendingSwitch = false;
             f.oursListed = true;
         }),
         {false, true}},
        {"ad blocking off with the product's mark: the product's pause",
         found([](StartFacts& f) {
             f.oursListed = true;
             // The mark counts as a pause here because adblockOn is left at its default.
             f.pausedMark = true;
         }),
         {true, false, true}},
        {"a switch off cut short after the entry left: still the product's pause",
         found([](StartFacts& f) {
             f.pendingSwitch = false;
             // The mark is enough without a listed entry, and it holds beside a pending switch:
             // the start wants off and still knows that the pause is the product's.
             f.pausedMark = true;
         }),
         {false, true, true}},
        {"ad blocking on again, the mark left: the mark goes",
         found([](StartFacts& f) {
             f.oursListed = true;
             // This one fact turns the result round: with the same entry and mark but ad blocking
             // off, pausedByUs is expected to be true.
             f.adblockOn = true;
             f.pausedMark = true;
         }),
         {true, false, false}},
        {"ad blocking off beside ours without a mark while the blockers block nothing: an older pause",
         found([](StartFacts& f) {
             f.oursListed = true;
             // Decides only because the mark is missing. The next row has the same facts without
             // this one and expects pausedByUs to be false, so the blockers alone tell a pause
             // from an off by hand.
             f.blockersPause = true;
         }),
         {true, false, true}},
        {"ad blocking off beside ours without a mark while the blockers block: off by hand",
         found([](StartFacts& f) { f.oursListed = true; }), {true, false, false}},
        {"without GNOME Web nothing is resumed",
         found([](StartFacts& f) {
             // Outweighs the two facts set below it, which would otherwise give a switch to serve
             // and a pause.
             f.installed = false;
             f.pendingSwitch = true;
             f.pausedMark = true;
         }),
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto start = startFrom(c.found);
        // The fields are compared one by one, so that a failure names the one that is wrong.
        EXPECT_EQ(start.wantedOn, c.expected.wantedOn);
        EXPECT_EQ(start.servePending, c.expected.servePending);
        EXPECT_EQ(start.pausedByUs, c.expected.pausedByUs);
        // The blockers are read (which costs) only where they decide.
        if (!needsBlockersPause(c.found)) {
            auto other = c.found;
            // Turns round the one fact that needsBlockersPause called irrelevant. For the row with
            // only oursListed, the flip would change pausedByUs from false to true, so a
            // needsBlockersPause that answered false there would fail the next check.
            other.blockersPause = !other.blockersPause;
            // Compares the whole start point, so the unread fact may not influence any part of it.
            EXPECT_EQ(startFrom(other), start);
        }
    }
}

}  // namespace publisher_states_test
