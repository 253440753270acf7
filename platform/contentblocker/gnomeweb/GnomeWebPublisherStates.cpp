#include "platform/contentblocker/gnomeweb/GnomeWebPublisherStates.h"

namespace tessiva::platform::gnomeweb {
namespace {

using State = PublisherState;
using Event = PublisherEvent;
using Action = PublisherAction;
using Actions = std::vector<Action>;

// How often GNOME Web's lists are set up again for one new list it never begins.
constexpr int kMostMissedResyncs = 3;

bool isResting(const State& state) {
    return std::holds_alternative<Idle>(state) || std::holds_alternative<HeldBack>(state) ||
           std::holds_alternative<PausedCompiling>(state);
}

// GNOME Web can filter at once with a list of ours that blocks that it compiled before:
// the blockers block, and its ad blocking is on without a list of ours that blocks, or off
// and the product's to switch on (not the user's, by hand).
bool canResume(const PublisherFacts& f, bool switchAsked) {
    if (!f.tracksCompiles || !f.installed || !f.on || f.pauses || !f.compiledToResume) return false;
    if (f.adblockOn) return !f.oursBlockListed;
    return f.pausedByUs || switchAsked;
}

// Every way to "on" comes here: protection back, the product's switch, GNOME Web's ad
// blocking switched on by hand, on again while GNOME Web compiles, on during an update.
// GNOME Web filters at once with the newest list of ours it compiled (listed, or its kept
// copy put back) and its ad blocking on, before anything else; what the publish looks at
// next is seen with that done, and the new list then goes beside it.
std::optional<PublisherStep> turnOn(const PublisherFacts& f, bool switchAsked, Actions before = {}) {
    if (!canResume(f, switchAsked)) return std::nullopt;
    before.push_back(Action::resume);
    return PublisherStep{Publishing{std::nullopt, true}, before};
}

// What a publish does before it takes what was asked: GNOME Web crashes when its list
// changes while it compiles, so a change waits for that, and an update that started
// meanwhile holds it back. Nothing waits when only its own switch changes (off, or a
// pause), which takes effect at once whatever it compiles.
// `waited`: a wait for GNOME Web has just ended, and what it waited for is not waited for
// again (a GNOME Web that never begins a list would otherwise be waited for in a loop).
PublisherStep beforeServing(const PublisherFacts& f, bool resumed, Actions actions = {}, bool waited = false) {
    if (f.installed && f.on && !waited) {
        if (resumed) {
            // Just back on with what it compiled: a list of ours GNOME Web still compiles
            // keeps the list as it is until that compile ends.
            if (!f.givenCompiling.empty() && !f.uncompiled.empty()) {
                actions.push_back(Action::awaitCompiled);
                return {WaitingForCompile{f.uncompiled}, actions};
            }
        } else if (!f.adblockOn) {
            // It heeds no change of its list while off. On again in the middle of a compile it
            // began before, with nothing compiled to filter with: ad blocking waits for its end.
            if (!f.pauses && !f.givenCompiling.empty()) {
                actions.push_back(Action::awaitResumable);
                return {WaitingToResume{f.givenCompiling}, actions};
            }
        } else if ((!f.pauses || f.onByHand()) && !f.uncompiled.empty()) {
            // During an update there is no change yet.
            if (!f.heldByUpdate) {
                actions.push_back(Action::awaitCompiled);
                return {WaitingForCompile{f.uncompiled}, actions};
            }
        }
    }
    if (f.heldByUpdate) {
        actions.push_back(Action::restartRound);
        return {Idle{}, actions};
    }
    actions.push_back(Action::startServing);
    return {Publishing{std::nullopt, resumed}, actions};
}

// Asked, or a wait before the publish ended: on first, then the rest.
PublisherStep look(const PublisherFacts& f, Actions actions = {}, bool waited = false) {
    const bool waitsForCompile = f.installed && f.on && f.adblockOn && (!f.pauses || f.onByHand()) && !f.uncompiled.empty();
    if (!waitsForCompile || waited) {
        if (auto on = turnOn(f, f.switchOnPending, actions)) return *on;
    }
    return beforeServing(f, false, actions, waited);
}

PublisherStep switchOff(const PublisherFacts& f) {
    Actions actions;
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
    if (!f.givenCompiling.empty()) {
        actions.push_back(Action::awaitLeavable);
        return {Leaving{f.givenCompiling}, actions};
    }
    actions.insert(actions.end(), {Action::unlist, Action::removeUnnamedFiles});
    // The user's own lists filter again (GNOME Web drops what it had of ours then, which
    // the unlisting kept, so that on again filters without a compile).
    if (f.usersOwnLists && !adblockOn && pausedByUs) actions.push_back(Action::switchAdblockOnForOwnLists);
    return {Idle{}, actions};
}

// The blockers block nothing: GNOME Web's own switch goes off, which keeps the lists it
// compiled, and the entry stays, so the same list filters again the moment protection is
// back. Only when no file of ours is listed does the list that blocks nothing go in.
PublisherStep pause(const PublisherFacts& f, bool switchAsked) {
    Actions actions;
    if (f.adblockOn) actions.push_back(Action::pauseAdblock);
    // The product's switch on overrides GNOME Web's ad blocking switched off by hand, also
    // while the blockers block nothing: their pause holds it off, and their coming back
    // switches it on.
    else if (switchAsked && !f.pausedByUs) actions.push_back(Action::claimPause);
    const bool pausedByUs = f.adblockOn || f.pausedByUs || switchAsked;
    if (!f.oursOnDisk) actions.insert(actions.end(), {Action::writeList, Action::listNew, Action::removeUnnamedFiles});
    // What GNOME Web compiles now it puts in force when done, off or not: dropped then.
    if (pausedByUs && !f.givenCompiling.empty()) return {PausedCompiling{f.givenCompiling}, actions};
    return {Idle{}, actions};
}

// A list that blocks (or the one that blocks nothing, GNOME Web's switch being the user's).
PublisherStep publishList(const Publishing& publishing, const PublisherFacts& f) {
    const Round& round = *publishing.round;
    // Back on: GNOME Web filters at once with the list it compiled before, then the new one
    // goes beside it as for any filtering GNOME Web (looked at again once it is back).
    if (!publishing.resumed) {
        if (auto on = turnOn(f, round.switchAsked)) return {Publishing{round, true}, on->actions};
    }
    Actions actions;
    if (f.pauses) actions.push_back(Action::takeOverByHand);
    actions.push_back(Action::writeList);
    // What blocks nothing takes effect at once; only a list that blocks waits for a start.
    const bool holdBack = f.canHoldBack && !f.pauses;
    const State held = holdBack ? State{HeldBack{round.url}} : State{Idle{}};
    if (!f.adblockOn) {
        // It heeds no change of its list while off. Switched off by the user, GNOME Web's
        // ad blocking stays off until they switch it on, and whenever they do it filters at
        // once with the list it compiled, listed first, and compiles the new one after it.
        // Switched on by the product with no list of ours compiled to filter with meanwhile,
        // the list is made final first.
        const bool switchesOn = f.pausedByUs || round.switchAsked;
        Action list = holdBack ? Action::holdBack : Action::listNew;
        if (!switchesOn && !holdBack && f.compiledListed) list = Action::listAfterCompiled;
        actions.insert(actions.end(), {list, Action::removeUnnamedFiles});
        if (switchesOn) actions.push_back(Action::switchAdblockOn);
        return {held, actions};
    }
    if (holdBack) {
        actions.insert(actions.end(), {Action::holdBack, Action::removeUnnamedFiles});
        return {held, actions};
    }
    // GNOME Web drops a list it no longer names at once: the one it filters with stays
    // beside the new one until that is compiled.
    if (f.compiledBeside) {
        actions.insert(actions.end(), {Action::listBeside, Action::awaitNewCompiled});
        return {Beside{round.url, round.pauses}, actions};
    }
    actions.insert(actions.end(), {Action::listNew, Action::removeUnnamedFiles});
    return {Idle{}, actions};
}

PublisherStep publish(const Publishing& publishing, const PublisherFacts& seen) {
    const Round& round = *publishing.round;
    // The publish serves what its round took, whatever was seen before.
    PublisherFacts f = seen;
    f.on = round.on;
    f.pauses = round.pauses;
    if (!f.installed) return {Idle{}, round.on ? Actions{Action::tellNotInstalled} : Actions{}};
    if (!round.on) return switchOff(f);
    if (round.pauses && !f.onByHand()) return pause(f, round.switchAsked);
    return publishList(publishing, f);
}

// The new list compiled, or every GNOME Web ended before: the next to start gets the new
// list alone, unless none filters and the compiled one is to stay alone.
PublisherStep settleBeside(const Beside& beside, const PublisherFacts& f, Actions actions) {
    if (f.canHoldBack && !beside.pauses) {
        actions.insert(actions.end(), {Action::holdBack, Action::removeUnnamedFiles});
        return {HeldBack{beside.url}, actions};
    }
    actions.insert(actions.end(), {Action::listNew, Action::removeUnnamedFiles});
    return {Idle{}, actions};
}

PublisherStep leave(const PublisherFacts& f) {
    Actions actions{Action::toggleAdblock, Action::unlist, Action::removeUnnamedFiles};
    if (f.usersOwnLists && !f.adblockOn && f.pausedByUs) actions.push_back(Action::switchAdblockOnForOwnLists);
    return {Idle{}, actions};
}

PublisherStep fromResting(const State& state, Event event, const PublisherFacts& f) {
    switch (event) {
        case Event::asked:
            return look(f);
        case Event::askedWhileHeld:
            // While an update holds the list, only a GNOME Web that filters with no list of
            // ours that blocks is worth the full look (joining the blockers costs seconds).
            if (f.tracksCompiles && f.installed && f.on && (!f.adblockOn || !f.oursBlockListed))
                return {state, {Action::lookAtAll}};
            return {state, {}};
        case Event::quiet:
            if (std::holds_alternative<HeldBack>(state)) return {state, {Action::awaitFiltering}};
            if (std::holds_alternative<PausedCompiling>(state)) return {state, {Action::awaitCompilesAtOff}};
            // GNOME Web now and then keeps a list that left in force in its views; off and on
            // again sets up exactly its list.
            if (f.watchesLeft) return {state, {Action::awaitSettled}};
            return {state, {}};
        case Event::outOfStep:
            return {state, {Action::resyncAdblock, Action::awaitSettled}};
        case Event::filtering:
            if (std::holds_alternative<HeldBack>(state)) return {Idle{}, {Action::publishAgain}};
            break;
        case Event::compiled:
            if (std::holds_alternative<PausedCompiling>(state)) return {Idle{}, {Action::toggleAdblock}};
            break;
        case Event::notRunning:
            if (std::holds_alternative<PausedCompiling>(state)) return {Idle{}, {}};
            break;
        default:
            break;
    }
    return {state, {}};
}

}  // namespace

PublisherStep nextStep(const PublisherState& state, PublisherEvent event, const PublisherFacts& f) {
    if (event == Event::writeFailed)
        return {std::holds_alternative<PausedCompiling>(state) ? state : State{Idle{}}, {}};
    if (isResting(state)) return fromResting(state, event, f);
    if (const auto* waiting = std::get_if<WaitingForCompile>(&state)) {
        (void)waiting;
        if (event == Event::interrupted) return {Idle{}, {Action::restartRound}};
        if (event == Event::compiled) return look(f, {Action::tellFiltering}, /*waited=*/true);
        if (event == Event::notRunning) return look(f, {}, /*waited=*/true);
    } else if (std::holds_alternative<WaitingToResume>(state)) {
        if (event == Event::interrupted) return {Idle{}, {Action::restartRound}};
        if (event == Event::compiled || event == Event::notRunning) return look(f, {}, /*waited=*/true);
    } else if (const auto* publishing = std::get_if<Publishing>(&state)) {
        // Asked after the round looked: it serves nothing and looks again.
        if (event == Event::interrupted) return {Idle{}, {Action::restartRound}};
        if (event != Event::serving) return {state, {}};
        if (!publishing->round) return beforeServing(f, publishing->resumed);
        return publish(*publishing, f);
    } else if (const auto* beside = std::get_if<Beside>(&state)) {
        if (event == Event::interrupted) return {Idle{}, {}};
        // Never begun: GNOME Web sets its lists up again, and the compiled one stays beside.
        if (event == Event::compiled && f.newNotBegun && beside->missedResyncs < kMostMissedResyncs) {
            Beside again = *beside;
            ++again.missedResyncs;
            return {again, {Action::resyncForMissed, Action::awaitNewCompiled}};
        }
        if (event == Event::compiled) return settleBeside(*beside, f, {Action::tellFiltering});
        if (event == Event::notRunning) return settleBeside(*beside, f, {});
    } else if (std::holds_alternative<Leaving>(state)) {
        // A switch meanwhile ends the wait and leaves the entry.
        if (event == Event::compiled) return leave(f);
        if (event == Event::notRunning || event == Event::interrupted) return {Idle{}, {}};
    }
    return {state, {}};
}

bool needsBlockersPause(const StartFacts& f) {
    return f.installed && !f.adblockOn && f.oursListed && !f.pausedMark;
}

StartPoint startFrom(const StartFacts& f) {
    StartPoint start;
    if (!f.installed) return start;
    if (f.oursListed || f.publishedFile) start.wantedOn = true;
    // A switch a stop cut short is served again: the user's last choice is what GNOME Web ends with.
    if (f.pendingSwitch) {
        start.wantedOn = *f.pendingSwitch;
        start.servePending = true;
    }
    // GNOME Web's ad blocking off: the product paused it when it left its mark (it turns it
    // on whenever it publishes a list that blocks), also when a stop cut its switch off
    // short after the entry left. A build before the mark paused it the same way without
    // one: off beside an entry of ours while the blockers block nothing is that pause,
    // which protection coming back ends. Else, beside an entry of ours, it was switched off
    // by hand. Switched on again, the mark goes.
    if (!f.adblockOn) start.pausedByUs = f.pausedMark || (needsBlockersPause(f) && f.blockersPause);
    return start;
}

const char* nameOf(const PublisherState& state) {
    static constexpr const char* names[] = {"Idle",    "WaitingForCompile", "WaitingToResume", "Publishing",
                                            "Beside",  "Leaving",           "HeldBack",        "PausedCompiling"};
    static_assert(std::size(names) == std::variant_size_v<PublisherState>);
    return names[state.index()];
}

const char* nameOf(PublisherEvent event) {
    switch (event) {
        case Event::asked: return "asked";
        case Event::askedWhileHeld: return "askedWhileHeld";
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
        case Action::lookAtAll: return "lookAtAll";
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

namespace {

void printUrls(std::ostream& out, const Urls& urls) {
    out << "{";
    for (std::size_t i = 0; i < urls.size(); ++i) out << (i ? ", " : "") << urls[i];
    out << "}";
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const PublisherState& state) {
    out << nameOf(state);
    if (const auto* s = std::get_if<WaitingForCompile>(&state)) printUrls(out, s->awaited);
    else if (const auto* s = std::get_if<WaitingToResume>(&state)) printUrls(out, s->compiling);
    else if (const auto* s = std::get_if<Leaving>(&state)) printUrls(out, s->compiling);
    else if (const auto* s = std::get_if<PausedCompiling>(&state)) printUrls(out, s->compilingAtOff);
    else if (const auto* s = std::get_if<Beside>(&state))
        out << "{" << s->url << (s->pauses ? ", pauses" : "") << ", missed " << s->missedResyncs << "}";
    else if (const auto* s = std::get_if<HeldBack>(&state)) out << "{" << s->url << "}";
    else if (const auto* s = std::get_if<Publishing>(&state)) {
        out << "{";
        if (s->round) {
            out << (s->round->on ? "on" : "off") << (s->round->switchAsked ? ", switch" : "")
                << (s->round->pauses ? ", pauses" : "") << (s->round->url.empty() ? "" : ", " + s->round->url);
        }
        out << (s->resumed ? (s->round ? ", resumed" : "resumed") : "") << "}";
    }
    return out;
}

std::ostream& operator<<(std::ostream& out, PublisherAction action) { return out << nameOf(action); }
std::ostream& operator<<(std::ostream& out, const PublisherStep& step) {
    out << step.next << " {";
    for (std::size_t i = 0; i < step.actions.size(); ++i) out << (i ? ", " : "") << nameOf(step.actions[i]);
    return out << "}";
}

}  // namespace tessiva::platform::gnomeweb
