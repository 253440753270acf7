#include "platform/contentblocker/gnomeweb/GnomeWebPublisherStates.h"

namespace tessiva::platform::gnomeweb {
namespace {

using State = PublisherState;
using Event = PublisherEvent;
using Action = PublisherAction;

// Resting states wait there for the next request; the others last one publish.
bool isResting(State state) { return state == State::idle || state == State::heldBack || state == State::pausedCompiling; }

// Takes what was asked, unless an update that started meanwhile holds it back. Back on,
// GNOME Web filters at once with the list it compiled before: before the blockers are
// joined (which takes seconds), and while an update holds the new list back.
PublisherStep startPublish(const PublisherFacts& f, std::vector<Action> actions = {}) {
    if (f.resumable) actions.push_back(Action::resume);
    if (f.heldByUpdate) {
        actions.push_back(Action::restartRound);
        return {State::idle, actions};
    }
    actions.push_back(Action::startServing);
    return {State::publishing, actions};
}

// GNOME Web crashes when its list changes while it compiles, but nothing waits when only
// its own switch changes (off, or a pause), which takes effect at once whatever it compiles.
PublisherStep ask(const PublisherFacts& f) {
    if (f.installed && f.on) {
        if (!f.adblockOn) {
            // It heeds no change of its list while off. On again in the middle of a compile
            // it began before: it filters at once with the list it compiled, the list left as
            // it is, and a change of the list waits for that compile; with nothing compiled
            // to filter with, ad blocking waits for the compile's end.
            if (!f.pauses && f.givenCompiling) {
                if (f.resumable) return {State::waitingForCompile, {Action::resume, Action::awaitCompiled}};
                return {State::waitingToResume, {Action::awaitResumable}};
            }
        } else if ((!f.pauses || f.onByHand()) && f.oursUncompiled) {
            // A change of its list waits for the compile; during an update there is none yet.
            if (f.heldByUpdate) return {State::idle, {Action::restartRound}};
            return {State::waitingForCompile, {Action::awaitCompiled}};
        }
    }
    return startPublish(f);
}

PublisherStep switchOff(const PublisherFacts& f) {
    std::vector<Action> actions;
    bool pausedByUs = f.pausedByUs;
    bool adblockOn = f.adblockOn;
    if (f.onByHand()) {
        actions.push_back(Action::releaseByHand);
        pausedByUs = false;
    }
    // GNOME Web's own switch goes off at once, keeping what it compiled, so on again
    // filters at once; the switch is served with that.
    if (f.oursListed && f.adblockOn) {
        actions.push_back(Action::switchAdblockOff);
        pausedByUs = true;
        adblockOn = false;
    }
    actions.push_back(Action::serveSwitch);
    // The entry leaves (heeded once GNOME Web filters again) once no GNOME Web compiles it.
    if (f.givenCompiling) {
        actions.push_back(Action::awaitLeavable);
        return {State::leaving, actions};
    }
    actions.insert(actions.end(), {Action::unlist, Action::removeUnnamedFiles});
    // The user's own lists filter again (GNOME Web drops what it had of ours then, which
    // the unlisting kept, so that on again filters without a compile).
    if (f.usersOwnLists && !adblockOn && pausedByUs) actions.push_back(Action::switchAdblockOnForOwnLists);
    return {State::idle, actions};
}

// The blockers block nothing: GNOME Web's own switch goes off, which keeps the lists it
// compiled, and the entry stays, so the same list filters again the moment protection is
// back. Only when no file of ours is listed does the list that blocks nothing go in.
PublisherStep pause(const PublisherFacts& f) {
    std::vector<Action> actions;
    if (f.adblockOn) actions.push_back(Action::pauseAdblock);
    // The product's switch on overrides GNOME Web's ad blocking switched off by hand, also
    // while the blockers block nothing: their pause holds it off, and their coming back
    // switches it on.
    else if (f.switchAsked && !f.pausedByUs) actions.push_back(Action::claimPause);
    const bool pausedByUs = f.adblockOn || f.pausedByUs || f.switchAsked;
    // What GNOME Web compiles now it puts in force when done, off or not: dropped then.
    State rest = State::idle;
    if (pausedByUs && f.givenCompiling) {
        actions.push_back(Action::rememberCompilesAtOff);
        rest = State::pausedCompiling;
    }
    if (!f.oursOnDisk) actions.insert(actions.end(), {Action::writeList, Action::listNew, Action::removeUnnamedFiles});
    return {rest, actions};
}

// A list that blocks (or the one that blocks nothing, GNOME Web's switch being the user's).
PublisherStep publishList(const PublisherFacts& f) {
    std::vector<Action> actions;
    // Back on: GNOME Web filters at once with the list it compiled before, then the new one
    // goes beside it as for any filtering GNOME Web (looked at again once it is back).
    if (f.resumable && !f.pauses) return {State::publishing, {Action::resume}};
    if (f.pauses) actions.push_back(Action::takeOverByHand);
    actions.push_back(Action::writeList);
    // What blocks nothing takes effect at once; only a list that blocks waits for a start.
    const bool holdBack = f.canHoldBack && !f.pauses;
    if (!f.adblockOn) {
        // It heeds no change of its list while off. Switched off by the user, GNOME Web's
        // ad blocking stays off until they switch it on, and whenever they do it filters at
        // once with the list it compiled, listed first, and compiles the new one after it.
        // Switched on by the product with no list of ours compiled to filter with meanwhile,
        // the list is made final first.
        const bool switchesOn = f.pausedByUs || f.switchAsked;
        Action list = holdBack ? Action::holdBack : Action::listNew;
        if (!switchesOn && !holdBack && f.compiledListed) list = Action::listAfterCompiled;
        actions.insert(actions.end(), {list, Action::removeUnnamedFiles});
        if (switchesOn) actions.push_back(Action::switchAdblockOn);
        return {holdBack ? State::heldBack : State::idle, actions};
    }
    if (holdBack) {
        actions.insert(actions.end(), {Action::holdBack, Action::removeUnnamedFiles});
        return {State::heldBack, actions};
    }
    // GNOME Web drops a list it no longer names at once: the one it filters with stays
    // beside the new one until that is compiled.
    if (f.compiledBeside) {
        actions.insert(actions.end(), {Action::listBeside, Action::awaitNewCompiled});
        return {State::beside, actions};
    }
    actions.insert(actions.end(), {Action::listNew, Action::removeUnnamedFiles});
    return {State::idle, actions};
}

PublisherStep publish(const PublisherFacts& f) {
    if (!f.installed) return {State::idle, f.on ? std::vector{Action::tellNotInstalled} : std::vector<Action>{}};
    if (!f.on) return switchOff(f);
    if (f.pauses && !f.onByHand()) return pause(f);
    return publishList(f);
}

// The new list compiled, or every GNOME Web ended before: the next to start gets the new
// list alone, unless none filters and the compiled one is to stay alone.
PublisherStep settleBeside(const PublisherFacts& f, std::vector<Action> actions) {
    if (f.canHoldBack && !f.pauses) {
        actions.insert(actions.end(), {Action::holdBack, Action::removeUnnamedFiles});
        return {State::heldBack, actions};
    }
    actions.insert(actions.end(), {Action::listNew, Action::removeUnnamedFiles});
    return {State::idle, actions};
}

PublisherStep leave(const PublisherFacts& f) {
    std::vector<Action> actions{Action::toggleAdblock, Action::unlist, Action::removeUnnamedFiles};
    if (f.usersOwnLists && !f.adblockOn && f.pausedByUs) actions.push_back(Action::switchAdblockOnForOwnLists);
    return {State::idle, actions};
}

PublisherStep fromResting(State state, Event event, const PublisherFacts& f) {
    switch (event) {
        case Event::asked:
            return ask(f);
        case Event::quiet:
            if (state == State::heldBack) return {state, {Action::awaitFiltering}};
            if (state == State::pausedCompiling) return {state, {Action::awaitCompilesAtOff}};
            // GNOME Web now and then keeps a list that left in force in its views; off and on
            // again sets up exactly its list.
            if (f.watchesLeft) return {state, {Action::awaitSettled}};
            return {state, {}};
        case Event::outOfStep:
            return {state, {Action::resyncAdblock, Action::awaitSettled}};
        case Event::filtering:
            if (state == State::heldBack) return {State::idle, {Action::publishAgain}};
            break;
        case Event::compiled:
            if (state == State::pausedCompiling) return {State::idle, {Action::toggleAdblock}};
            break;
        case Event::notRunning:
            if (state == State::pausedCompiling) return {State::idle, {Action::forgetCompilesAtOff}};
            break;
        default:
            break;
    }
    return {state, {}};
}

}  // namespace

PublisherStep nextStep(PublisherState state, PublisherEvent event, const PublisherFacts& f) {
    if (event == Event::writeFailed) return {state == State::pausedCompiling ? state : State::idle, {}};
    if (isResting(state)) return fromResting(state, event, f);
    switch (state) {
        case State::waitingForCompile:
        case State::waitingToResume:
            if (event == Event::interrupted) return {State::idle, {Action::restartRound}};
            if (event == Event::compiled && state == State::waitingForCompile) return startPublish(f, {Action::tellFiltering});
            if (event == Event::compiled || event == Event::notRunning) return startPublish(f);
            break;
        case State::publishing:
            if (event == Event::serving) return publish(f);
            // Asked after the round looked: it serves nothing and looks again.
            if (event == Event::interrupted) return {State::idle, {Action::restartRound}};
            break;
        case State::beside:
            if (event == Event::interrupted) return {State::idle, {}};
            // Never begun: GNOME Web sets its lists up again, and the compiled one stays beside.
            if (event == Event::compiled && f.newMissed)
                return {State::beside, {Action::resyncForMissed, Action::awaitNewCompiled}};
            if (event == Event::compiled) return settleBeside(f, {Action::tellFiltering});
            if (event == Event::notRunning) return settleBeside(f, {});
            break;
        case State::leaving:
            // A switch meanwhile ends the wait and leaves the entry.
            if (event == Event::compiled) return leave(f);
            if (event == Event::notRunning || event == Event::interrupted) return {State::idle, {}};
            break;
        default:
            break;
    }
    return {state, {}};
}

const char* nameOf(PublisherState state) {
    switch (state) {
        case State::idle: return "idle";
        case State::waitingForCompile: return "waitingForCompile";
        case State::waitingToResume: return "waitingToResume";
        case State::publishing: return "publishing";
        case State::beside: return "beside";
        case State::leaving: return "leaving";
        case State::heldBack: return "heldBack";
        case State::pausedCompiling: return "pausedCompiling";
    }
    return "?";
}

const char* nameOf(PublisherEvent event) {
    switch (event) {
        case Event::asked: return "asked";
        case Event::serving: return "serving";
        case Event::quiet: return "quiet";
        case Event::compiled: return "compiled";
        case Event::notRunning: return "notRunning";
        case Event::filtering: return "filtering";
        case Event::interrupted: return "interrupted";
        case Event::writeFailed: return "writeFailed";
        case Event::outOfStep: return "outOfStep";
        case Event::settled: return "settled";
    }
    return "?";
}

const char* nameOf(PublisherAction action) {
    switch (action) {
        case Action::restartRound: return "restartRound";
        case Action::startServing: return "startServing";
        case Action::serveSwitch: return "serveSwitch";
        case Action::tellNotInstalled: return "tellNotInstalled";
        case Action::tellFiltering: return "tellFiltering";
        case Action::awaitCompiled: return "awaitCompiled";
        case Action::awaitResumable: return "awaitResumable";
        case Action::awaitLeavable: return "awaitLeavable";
        case Action::awaitNewCompiled: return "awaitNewCompiled";
        case Action::awaitFiltering: return "awaitFiltering";
        case Action::awaitCompilesAtOff: return "awaitCompilesAtOff";
        case Action::pauseAdblock: return "pauseAdblock";
        case Action::claimPause: return "claimPause";
        case Action::switchAdblockOff: return "switchAdblockOff";
        case Action::switchAdblockOn: return "switchAdblockOn";
        case Action::switchAdblockOnForOwnLists: return "switchAdblockOnForOwnLists";
        case Action::toggleAdblock: return "toggleAdblock";
        case Action::releaseByHand: return "releaseByHand";
        case Action::takeOverByHand: return "takeOverByHand";
        case Action::rememberCompilesAtOff: return "rememberCompilesAtOff";
        case Action::forgetCompilesAtOff: return "forgetCompilesAtOff";
        case Action::writeList: return "writeList";
        case Action::listNew: return "listNew";
        case Action::listBeside: return "listBeside";
        case Action::listAfterCompiled: return "listAfterCompiled";
        case Action::holdBack: return "holdBack";
        case Action::resume: return "resume";
        case Action::unlist: return "unlist";
        case Action::removeUnnamedFiles: return "removeUnnamedFiles";
        case Action::publishAgain: return "publishAgain";
        case Action::awaitSettled: return "awaitSettled";
        case Action::resyncAdblock: return "resyncAdblock";
        case Action::resyncForMissed: return "resyncForMissed";
    }
    return "?";
}

std::ostream& operator<<(std::ostream& out, PublisherState state) { return out << nameOf(state); }
std::ostream& operator<<(std::ostream& out, PublisherAction action) { return out << nameOf(action); }
std::ostream& operator<<(std::ostream& out, const PublisherStep& step) {
    out << nameOf(step.next) << " {";
    for (std::size_t i = 0; i < step.actions.size(); ++i) out << (i ? ", " : "") << nameOf(step.actions[i]);
    return out << "}";
}

}  // namespace tessiva::platform::gnomeweb
