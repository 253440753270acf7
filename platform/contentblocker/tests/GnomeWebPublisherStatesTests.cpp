#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <stdexcept>
#include <string>

#include "platform/contentblocker/gnomeweb/GnomeWebPublisherStates.h"

namespace publisher_states_test {

using namespace tessiva::platform::gnomeweb;
using S = PublisherState;
using E = PublisherEvent;
using A = PublisherAction;

// The facts named, as "on adblockOn oursUncompiled"; GNOME Web is installed unless
// "notInstalled" is named.
PublisherFacts facts(const std::string& names) {
    static const std::map<std::string, bool PublisherFacts::*> fields{
        {"on", &PublisherFacts::on},
        {"switchAsked", &PublisherFacts::switchAsked},
        {"pauses", &PublisherFacts::pauses},
        {"adblockOn", &PublisherFacts::adblockOn},
        {"pausedByUs", &PublisherFacts::pausedByUs},
        {"heldByUpdate", &PublisherFacts::heldByUpdate},
        {"oursListed", &PublisherFacts::oursListed},
        {"oursOnDisk", &PublisherFacts::oursOnDisk},
        {"oursUncompiled", &PublisherFacts::oursUncompiled},
        {"givenCompiling", &PublisherFacts::givenCompiling},
        {"compiledBeside", &PublisherFacts::compiledBeside},
        {"canHoldBack", &PublisherFacts::canHoldBack},
        {"compiledListed", &PublisherFacts::compiledListed},
        {"usersOwnLists", &PublisherFacts::usersOwnLists},
        {"resumable", &PublisherFacts::resumable},
        {"watchesLeft", &PublisherFacts::watchesLeft},
        {"newMissed", &PublisherFacts::newMissed},
    };
    PublisherFacts f;
    std::istringstream words(names);
    for (std::string name; words >> name;) {
        if (name == "notInstalled") {
            f.installed = false;
            continue;
        }
        const auto field = fields.find(name);
        if (field == fields.end()) throw std::invalid_argument("no fact " + name);
        f.*(field->second) = true;
    }
    return f;
}

struct Transition {
    const char* why;
    S state;
    E event;
    const char* facts;
    PublisherStep expected;
};

// One row per transition of the publisher's machine: where it stands, what happened and
// what it sees, then where it goes and what it asks for, in order.
const Transition kTransitions[] = {
    // A request or a switch: only a change of GNOME Web's list waits for its compiles.
    {"a new list waits until GNOME Web has compiled ours", S::idle, E::asked, "on adblockOn oursUncompiled",
     {S::waitingForCompile, {A::awaitCompiled}}},
    {"on again waits for a compile begun before ad blocking went off", S::idle, E::asked, "on givenCompiling",
     {S::waitingToResume, {A::awaitResumable}}},
    {"protection off does not wait for a compile", S::idle, E::asked, "on pauses adblockOn oursUncompiled",
     {S::publishing, {A::startServing}}},
    {"the switch off does not wait for a compile", S::idle, E::asked, "adblockOn oursUncompiled givenCompiling",
     {S::publishing, {A::startServing}}},
    {"protection off does not wait to pause again", S::idle, E::asked, "on pauses givenCompiling",
     {S::publishing, {A::startServing}}},
    {"switched on by hand while paused: the list that blocks nothing waits as any list", S::idle, E::asked,
     "on pauses adblockOn pausedByUs oursUncompiled", {S::waitingForCompile, {A::awaitCompiled}}},
    {"without GNOME Web nothing waits", S::idle, E::asked, "notInstalled on adblockOn oursUncompiled",
     {S::publishing, {A::startServing}}},
    {"an update under way holds the publish back", S::idle, E::asked, "on adblockOn heldByUpdate",
     {S::idle, {A::restartRound}}},
    {"on again: GNOME Web filters at once with what it compiled, before the blockers are joined", S::idle, E::asked,
     "on pausedByUs resumable", {S::publishing, {A::resume, A::startServing}}},
    {"protection on during the update: GNOME Web filters at once with what it compiled, the list follows the update",
     S::idle, E::asked, "on pausedByUs heldByUpdate resumable", {S::idle, {A::resume, A::restartRound}}},
    {"during an update a compile of ours is not waited for: no list changes", S::idle, E::asked,
     "on adblockOn oursUncompiled heldByUpdate", {S::idle, {A::restartRound}}},
    {"on again in the middle of a compile: filters at once with the compiled list, a change waits for the compile",
     S::idle, E::asked, "on pausedByUs givenCompiling resumable", {S::waitingForCompile, {A::resume, A::awaitCompiled}}},
    {"on again in the middle of a compile during an update: the same", S::idle, E::asked,
     "on pausedByUs givenCompiling heldByUpdate resumable", {S::waitingForCompile, {A::resume, A::awaitCompiled}}},
    {"on again in the middle of a compile with nothing compiled: waits for its end", S::idle, E::asked,
     "on pausedByUs givenCompiling", {S::waitingToResume, {A::awaitResumable}}},
    {"a request while a list is held back publishes", S::heldBack, E::asked, "on adblockOn",
     {S::publishing, {A::startServing}}},
    {"a request while paused over a compile publishes", S::pausedCompiling, E::asked, "on pauses",
     {S::publishing, {A::startServing}}},

    // The waits before a change.
    {"compiled: told, then served", S::waitingForCompile, E::compiled, "",
     {S::publishing, {A::tellFiltering, A::startServing}}},
    {"compiled while an update began: looked at again", S::waitingForCompile, E::compiled, "heldByUpdate",
     {S::idle, {A::tellFiltering, A::restartRound}}},
    {"GNOME Web ended: served", S::waitingForCompile, E::notRunning, "", {S::publishing, {A::startServing}}},
    {"asked meanwhile: looked at again at once", S::waitingForCompile, E::interrupted, "",
     {S::idle, {A::restartRound}}},
    {"the compile begun before off ended: served", S::waitingToResume, E::compiled, "",
     {S::publishing, {A::startServing}}},
    {"GNOME Web ended before on again: served", S::waitingToResume, E::notRunning, "",
     {S::publishing, {A::startServing}}},
    {"the compile begun before off ended during an update: filters again at once", S::waitingToResume, E::compiled,
     "heldByUpdate resumable", {S::idle, {A::resume, A::restartRound}}},
    {"the compile begun before off ended: filters again at once, then served", S::waitingToResume, E::compiled,
     "resumable", {S::publishing, {A::resume, A::startServing}}},
    {"GNOME Web ended before on again: filters again at once when it starts, then served", S::waitingToResume,
     E::notRunning, "resumable", {S::publishing, {A::resume, A::startServing}}},
    {"compiled, with a list of ours it compiled before to filter with: told, filters again, served",
     S::waitingForCompile, E::compiled, "resumable", {S::publishing, {A::tellFiltering, A::resume, A::startServing}}},
    {"asked while on again waits: looked at again", S::waitingToResume, E::interrupted, "",
     {S::idle, {A::restartRound}}},

    {"asked after the round looked: nothing served, looked at again", S::publishing, E::interrupted, "",
     {S::idle, {A::restartRound}}},

    // Publishing without GNOME Web.
    {"switched on without GNOME Web: told", S::publishing, E::serving, "notInstalled on",
     {S::idle, {A::tellNotInstalled}}},
    {"switched off without GNOME Web: nothing", S::publishing, E::serving, "notInstalled", {S::idle, {}}},

    // The switch off: GNOME Web's own switch at once, then the entry leaves.
    {"switch off", S::publishing, E::serving, "adblockOn oursListed",
     {S::idle, {A::switchAdblockOff, A::serveSwitch, A::unlist, A::removeUnnamedFiles}}},
    {"switch off beside the user's lists: they filter again, GNOME Web's copy of ours kept", S::publishing, E::serving,
     "adblockOn oursListed usersOwnLists",
     {S::idle,
      {A::switchAdblockOff, A::serveSwitch, A::unlist, A::removeUnnamedFiles,
       A::switchAdblockOnForOwnLists}}},
    {"switch off while GNOME Web compiles ours: the entry stays until it ends", S::publishing, E::serving,
     "adblockOn oursListed givenCompiling", {S::leaving, {A::switchAdblockOff, A::serveSwitch, A::awaitLeavable}}},
    {"switch off after ad blocking was switched on by hand: the switch is the user's again", S::publishing,
     E::serving, "adblockOn pausedByUs oursListed",
     {S::idle,
      {A::releaseByHand, A::switchAdblockOff, A::serveSwitch, A::unlist,
       A::removeUnnamedFiles}}},
    {"switch off while ad blocking is off by hand: it stays off, also beside the user's lists", S::publishing,
     E::serving, "oursListed usersOwnLists",
     {S::idle, {A::serveSwitch, A::unlist, A::removeUnnamedFiles}}},
    {"switch off while paused beside the user's lists", S::publishing, E::serving,
     "pausedByUs oursListed usersOwnLists",
     {S::idle, {A::serveSwitch, A::unlist, A::removeUnnamedFiles, A::switchAdblockOnForOwnLists}}},

    // Protection off: GNOME Web's own switch alone, the entry stays.
    {"pause", S::publishing, E::serving, "on pauses adblockOn oursListed oursOnDisk", {S::idle, {A::pauseAdblock}}},
    {"pause while GNOME Web compiles ours: what it puts in force is dropped later", S::publishing, E::serving,
     "on pauses adblockOn oursListed oursOnDisk givenCompiling",
     {S::pausedCompiling, {A::pauseAdblock, A::rememberCompilesAtOff}}},
    {"pause with no file of ours listed: the list that blocks nothing goes in", S::publishing, E::serving,
     "on pauses adblockOn", {S::idle, {A::pauseAdblock, A::writeList, A::listNew, A::removeUnnamedFiles}}},
    {"protection off while ad blocking is off by hand: nothing to switch or drop", S::publishing, E::serving,
     "on pauses oursListed oursOnDisk givenCompiling", {S::idle, {}}},
    {"the switch on while protection is off undoes an off by hand: protection back turns it on",
     S::publishing, E::serving, "on switchAsked pauses",
     {S::idle, {A::claimPause, A::writeList, A::listNew, A::removeUnnamedFiles}}},
    {"paused again: a compile GNOME Web is in is awaited again", S::publishing, E::serving,
     "on pauses pausedByUs oursListed oursOnDisk givenCompiling",
     {S::pausedCompiling, {A::rememberCompilesAtOff}}},

    // A list that blocks.
    {"a list, nothing compiled beside it", S::publishing, E::serving, "on adblockOn oursListed",
     {S::idle, {A::writeList, A::listNew, A::removeUnnamedFiles}}},
    {"a list beside the compiled one", S::publishing, E::serving, "on adblockOn oursListed compiledBeside",
     {S::beside, {A::writeList, A::listBeside, A::awaitNewCompiled}}},
    {"a list while no GNOME Web filters: held back", S::publishing, E::serving, "on adblockOn oursListed canHoldBack",
     {S::heldBack, {A::writeList, A::holdBack, A::removeUnnamedFiles}}},
    {"back on with a list GNOME Web compiled: it filters with that first, then looked at again", S::publishing,
     E::serving, "on pausedByUs oursListed resumable", {S::publishing, {A::resume}}},
    {"switched on with a kept copy: put back and listed first", S::publishing, E::serving, "on switchAsked resumable",
     {S::publishing, {A::resume}}},
    {"back on: the new list beside the one it filters with again", S::publishing, E::serving,
     "on adblockOn oursListed compiledBeside", {S::beside, {A::writeList, A::listBeside, A::awaitNewCompiled}}},
    {"protection on, nothing of ours compiled: the list made final, then ad blocking back on", S::publishing,
     E::serving, "on pausedByUs oursListed",
     {S::idle, {A::writeList, A::listNew, A::removeUnnamedFiles, A::switchAdblockOn}}},
    {"switched on while no GNOME Web filters: held back, then ad blocking on", S::publishing, E::serving,
     "on switchAsked oursListed canHoldBack",
     {S::heldBack, {A::writeList, A::holdBack, A::removeUnnamedFiles, A::switchAdblockOn}}},
    {"ad blocking off by hand, nothing compiled: the list is listed, the switch stays off", S::publishing, E::serving,
     "on oursListed compiledBeside", {S::idle, {A::writeList, A::listNew, A::removeUnnamedFiles}}},
    {"ad blocking off by hand: the new list after the compiled one, which filters once it is on", S::publishing,
     E::serving, "on oursListed compiledListed compiledBeside",
     {S::idle, {A::writeList, A::listAfterCompiled, A::removeUnnamedFiles}}},
    {"ad blocking off by hand, no GNOME Web filters: the compiled list alone, the new one held back", S::publishing,
     E::serving, "on oursListed compiledListed canHoldBack", {S::heldBack, {A::writeList, A::holdBack, A::removeUnnamedFiles}}},
    {"switched back on by the product with a compiled list it could not resume: the list made final", S::publishing,
     E::serving, "on pausedByUs oursListed compiledListed",
     {S::idle, {A::writeList, A::listNew, A::removeUnnamedFiles, A::switchAdblockOn}}},
    {"switched on by hand while paused: the list that blocks nothing, never held back", S::publishing, E::serving,
     "on pauses adblockOn pausedByUs oursListed canHoldBack",
     {S::idle, {A::takeOverByHand, A::writeList, A::listNew, A::removeUnnamedFiles}}},

    // The new list beside the compiled one.
    {"the new list never begun by a GNOME Web that filters: its lists set up again, the compiled one kept",
     S::beside, E::compiled, "newMissed", {S::beside, {A::resyncForMissed, A::awaitNewCompiled}}},
    {"the new list compiled: it stays alone", S::beside, E::compiled, "",
     {S::idle, {A::tellFiltering, A::listNew, A::removeUnnamedFiles}}},
    {"GNOME Web ended before it compiled the new list: the compiled one alone again", S::beside, E::notRunning,
     "canHoldBack", {S::heldBack, {A::holdBack, A::removeUnnamedFiles}}},
    {"asked meanwhile: both stay listed", S::beside, E::interrupted, "", {S::idle, {}}},

    // The entry leaving after the switch off.
    {"GNOME Web's compile ended: dropped, and the entry leaves", S::leaving, E::compiled, "",
     {S::idle, {A::toggleAdblock, A::unlist, A::removeUnnamedFiles}}},
    {"the entry leaves beside the user's lists: they filter again", S::leaving, E::compiled,
     "pausedByUs usersOwnLists",
     {S::idle, {A::toggleAdblock, A::unlist, A::removeUnnamedFiles, A::switchAdblockOnForOwnLists}}},
    {"GNOME Web ended: the entry stays", S::leaving, E::notRunning, "", {S::idle, {}}},
    {"a switch meanwhile: the entry stays", S::leaving, E::interrupted, "", {S::idle, {}}},

    // Resting.
    {"nothing asked, nothing to wait for", S::idle, E::quiet, "", {S::idle, {}}},
    {"a list of ours left lately: watched until it is out of force", S::idle, E::quiet, "watchesLeft",
     {S::idle, {A::awaitSettled}}},
    {"a list that left still in force: set up again, and watched", S::idle, E::outOfStep, "",
     {S::idle, {A::resyncAdblock, A::awaitSettled}}},
    {"the lists that left are out of force", S::idle, E::settled, "", {S::idle, {}}},
    {"held back: waits for a filtering GNOME Web", S::heldBack, E::quiet, "", {S::heldBack, {A::awaitFiltering}}},
    {"a GNOME Web filters: published again", S::heldBack, E::filtering, "", {S::idle, {A::publishAgain}}},
    {"held back, asked meanwhile", S::heldBack, E::interrupted, "", {S::heldBack, {}}},
    {"paused over a compile: waits for its end", S::pausedCompiling, E::quiet, "",
     {S::pausedCompiling, {A::awaitCompilesAtOff}}},
    {"the compile ended while paused: dropped", S::pausedCompiling, E::compiled, "", {S::idle, {A::toggleAdblock}}},
    {"GNOME Web ended while paused", S::pausedCompiling, E::notRunning, "", {S::idle, {A::forgetCompilesAtOff}}},
    {"paused over a compile, asked meanwhile", S::pausedCompiling, E::interrupted, "", {S::pausedCompiling, {}}},

    // A list that could not be written: GNOME Web keeps its present list.
    {"write failed", S::heldBack, E::writeFailed, "", {S::idle, {}}},
    {"write failed while paused over a compile", S::pausedCompiling, E::writeFailed, "", {S::pausedCompiling, {}}},
};

TEST(GnomeWebPublisherStatesTest, EachTransitionGoesWhereItShouldAndAsksForItsActionsInOrder) {
    for (const auto& t : kTransitions) {
        SCOPED_TRACE(std::string(t.why) + " (" + nameOf(t.state) + ", " + nameOf(t.event) + ", " + t.facts + ")");
        EXPECT_EQ(nextStep(t.state, t.event, facts(t.facts)), t.expected);
    }
}

}  // namespace publisher_states_test
