// What the publisher's state machine asks for, done against GNOME Web's settings, the
// published files and GNOME Web's compiles.
#include <algorithm>

#include "platform/contentblocker/gnomeweb/GnomeWebPublisher.h"
#include "shared/logger/Logger.h"

namespace tessiva::platform {

using gnomeweb::PublisherAction;
using gnomeweb::PublisherEvent;

namespace {

// The new list the actions of a publish write, list or wait for: the round's, or the one
// that waited beside the compiled one.
std::string newListOf(const gnomeweb::PublisherState& from) {
    if (const auto* publishing = std::get_if<gnomeweb::Publishing>(&from); publishing && publishing->round)
        return publishing->round->url;
    if (const auto* beside = std::get_if<gnomeweb::Beside>(&from)) return beside->url;
    return {};
}

// The entries the wait before the state's next step waits for.
const std::vector<std::string>& awaitedOf(const gnomeweb::PublisherState& state) {
    static const std::vector<std::string> none;
    if (const auto* waiting = std::get_if<gnomeweb::WaitingForCompile>(&state)) return waiting->awaited;
    if (const auto* resuming = std::get_if<gnomeweb::WaitingToResume>(&state)) return resuming->compiling;
    if (const auto* leaving = std::get_if<gnomeweb::Leaving>(&state)) return leaving->compiling;
    if (const auto* paused = std::get_if<gnomeweb::PausedCompiling>(&state)) return paused->compilingAtOff;
    return none;
}

}  // namespace

std::optional<PublisherEvent> GnomeWebPublisher::perform(const std::vector<PublisherAction>& actions,
                                                         const gnomeweb::PublisherState& from, std::stop_token stop) {
    for (const auto action : actions) {
        if (stop.stop_requested()) return std::nullopt;
        if (auto event = performOne(action, from, stop)) return event;
    }
    return std::nullopt;
}

std::optional<PublisherEvent> GnomeWebPublisher::performOne(PublisherAction action,
                                                            const gnomeweb::PublisherState& from, std::stop_token stop) {
    const auto& compiles = options_.compiles;
    const auto url = newListOf(from);
    switch (action) {
        case PublisherAction::restartRound:
            break;  // nothing served: run() looks at what is asked again
        case PublisherAction::lookAtAll:
            return PublisherEvent::asked;
        case PublisherAction::startServing: {
            auto round = startServing();
            if (!round) return PublisherEvent::interrupted;
            // What the publish serves is what its state decides on from now.
            std::get<gnomeweb::Publishing>(state_).round = std::move(*round);
            break;
        }
        case PublisherAction::serveSwitch:
            switchServed();
            break;
        case PublisherAction::tellNotInstalled:
            LogError(std::string(kLog) + "not installed; nothing is published");
            break;
        case PublisherAction::tellFiltering: {
            const auto& awaited = url.empty() ? awaitedOf(from) : std::vector<std::string>{url};
            if (!awaited.empty() && compiles && compiles->isCompiled(awaited.back()))
                LogInfo(std::string(kLog) + "filters with " + awaited.back());
            break;
        }
        case PublisherAction::awaitCompiled:
            // No time limit: however busy the machine, an entry leaves the list only once no
            // running GNOME Web compiles it any more.
            if (awaitedOf(state_).empty()) return PublisherEvent::compiled;
            return awaitUnlessAsked(awaitedOf(state_), /*compilingOnly=*/false, /*shown=*/true, stop);
        case PublisherAction::awaitResumable:
            return awaitUnlessAsked(awaitedOf(state_), /*compilingOnly=*/true, /*shown=*/true, stop);
        case PublisherAction::awaitLeavable:
            // Not shown: off has taken effect.
            return awaitUnlessAsked(awaitedOf(state_), /*compilingOnly=*/true, /*shown=*/false, stop);
        case PublisherAction::awaitNewCompiled:
            return awaitUnlessAsked({std::get<gnomeweb::Beside>(state_).url}, /*compilingOnly=*/false, /*shown=*/true, stop);
        case PublisherAction::awaitFiltering:
            return awaitWhileQuiet(
                [&](std::stop_token interrupt) {
                    return compiles && compiles->waitUntilFiltering(interrupt) ? PublisherEvent::filtering
                                                                              : PublisherEvent::interrupted;
                },
                stop);
        case PublisherAction::awaitCompilesAtOff:
            if (!compiles || awaitedOf(state_).empty()) return PublisherEvent::notRunning;
            return awaitWhileQuiet(
                [&](std::stop_token interrupt) {
                    return eventOf(compiles->waitUntilNotCompiling(awaitedOf(state_), interrupt, {}));
                },
                stop);
        case PublisherAction::pauseAdblock:
            setAdblock(false, " while the blockers block nothing");
            break;
        case PublisherAction::claimPause: {
            std::lock_guard guard(adblockMutex_);
            if (settings_->adblockEnabled() || pausedByUs_) break;
            notePaused(true);
            LogInfo(std::string(kLog) + "its ad blocking, switched off by hand, is switched on again once the blockers "
                                        "block again");
            break;
        }
        case PublisherAction::switchAdblockOff:
            setAdblock(false, "");
            break;
        case PublisherAction::switchAdblockOn:
            setAdblock(true, "");
            break;
        case PublisherAction::switchAdblockOnForOwnLists:
            setAdblock(true, " for its own lists");
            break;
        case PublisherAction::toggleAdblock:
            dropListsCompiledWhileOff();
            break;
        case PublisherAction::releaseByHand:
            notePaused(false);
            break;
        case PublisherAction::takeOverByHand:
            notePaused(false);
            LogInfo(std::string(kLog) + "its ad blocking was switched on by hand while the blockers block nothing: it "
                                        "gets the list that blocks nothing");
            break;
        case PublisherAction::writeList:
            if (!writeList(served_.joined.rules)) return PublisherEvent::writeFailed;
            break;
        case PublisherAction::listNew:
            replaceOurs({url});
            break;
        case PublisherAction::listBeside: {
            std::vector<std::string> beside;
            if (compiles && compiles->isBrowserRunning()) {
                for (const auto& old : ourEntries())
                    if (old != url && filtersWith(old)) beside.push_back(old);
            }
            beside.push_back(url);
            replaceOurs(beside);
            break;
        }
        case PublisherAction::listAfterCompiled:
            if (const auto compiled = compiledBlockingListed(); compiled && *compiled != url)
                replaceOurs({*compiled, url});
            else
                replaceOurs({url});
            break;
        case PublisherAction::holdBack:
            holdBackFor(url);
            break;
        case PublisherAction::resume:
            resumeWithCompiled();
            break;
        case PublisherAction::unlist:
            // Switched on again meanwhile: the entry stays for that "on" to filter with.
            if (switchedSinceLook()) return PublisherEvent::interrupted;
            replaceOurs({});
            break;
        case PublisherAction::removeUnnamedFiles: {
            const auto* held = std::get_if<gnomeweb::HeldBack>(&state_);
            removeFilesNotNamedBy(settings_->contentFilters(), held ? held->url : std::string());
            break;
        }
        case PublisherAction::publishAgain:
            publishAgain();
            break;
        case PublisherAction::awaitSettled:
            return awaitWhileQuiet([&](std::stop_token interrupt) { return watchLeftLists(interrupt); }, stop);
        case PublisherAction::resyncAdblock:
            resyncAdblock(stop);
            break;
        case PublisherAction::resyncForMissed:
            setUpListsAgain("it had not begun compiling " + url + ", listed beside the one it filters with", stop);
            break;
    }
    return std::nullopt;
}

void GnomeWebPublisher::resumeWithCompiled() {
    // The newest list that blocks that GNOME Web has compiled, listed, else the one kept
    // when it left the list (put back where GNOME Web deleted it).
    auto compiled = compiledBlockingListed();
    const bool listed = compiled.has_value();
    if (!compiled) compiled = putBackKept();
    if (compiled && !listed) {
        // Beside what is listed: nothing leaves GNOME Web's list until a newer list of ours
        // has been compiled with its ad blocking on, or an open tab keeps the one that left.
        auto ours = ourEntries();
        ours.push_back(*compiled);
        replaceOurs(ours);
        reached("listed");
        const auto now = ourEntries();
        if (std::find(now.begin(), now.end(), *compiled) != now.end()) discardKept();
    }
    if (!settings_->adblockEnabled() && (pausedByUs_ || switchPending())) {
        setAdblock(true, compiled ? " with " + *compiled + ", which it compiled before" : std::string());
        reached("ad blocking on");
    }
}

void GnomeWebPublisher::holdBackFor(const std::string& url) {
    // The new list goes beside the kept one once a GNOME Web filters with that, and is
    // compiled there while that one filters its pages.
    const auto kept = options_.compiles ? keptCompiled(url) : std::nullopt;
    if (!kept) return replaceOurs({url});
    replaceOurs({*kept});
    if (std::exchange(toldHeldBack_, url) != url)
        LogInfo(std::string(kLog) + "keeps " + *kept + ", which it has compiled, until it runs and filters with it; " + url +
                " then goes beside it");
}

}  // namespace tessiva::platform
