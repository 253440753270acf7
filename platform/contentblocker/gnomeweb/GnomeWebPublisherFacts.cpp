// What the publisher's state machine is told it sees: GNOME Web's settings, the published
// files and GNOME Web's compiles, looked at when an event comes.
#include <algorithm>

#include "platform/contentblocker/gnomeweb/GnomeWebPublisher.h"
#include "platform/contentblocker/gnomeweb/JoinedRules.h"

namespace tessiva::platform {

using gnomeweb::PublisherEvent;
using gnomeweb::PublisherFacts;
using gnomeweb::PublisherState;

PublisherFacts GnomeWebPublisher::factsFor(PublisherEvent event) {
    PublisherFacts f;
    f.watchesLeft = !leftLists_.empty();
    // The machine decides on these by the state alone.
    if (event == PublisherEvent::quiet || event == PublisherEvent::filtering || event == PublisherEvent::interrupted ||
        event == PublisherEvent::writeFailed || event == PublisherEvent::outOfStep || event == PublisherEvent::settled)
        return f;
    const auto& compiles = options_.compiles;
    f.tracksCompiles = compiles != nullptr;
    f.installed = settings_->isInstalled();
    f.adblockOn = settings_->adblockEnabled();
    f.pausedByUs = pausedByUs_;
    const auto ours = ourEntries();
    f.oursListed = !ours.empty();
    f.oursBlockListed = std::any_of(ours.begin(), ours.end(), [this](const std::string& url) { return blocks(url); });
    // Whether GNOME Web can filter at once with what it compiled, as "on" decides on it.
    const auto lookAtOn = [&] {
        f.on = wantedAsSeen();
        f.heldByUpdate = heldByUpdate();
        if (!f.installed || !f.on || !compiles) return;
        f.pauses = blockersPauseNow();
        f.compiledToResume = hasCompiledToResume();
        f.switchOnPending = switchPending();
    };
    const auto* publishing = std::get_if<gnomeweb::Publishing>(&state_);
    switch (event) {
        case PublisherEvent::askedWhileHeld:
            f.on = wantedAsSeen();
            break;
        case PublisherEvent::asked:
            lookAtOn();
            if (f.installed && f.on && compiles) {
                if (f.adblockOn) f.uncompiled = uncompiledOurs();
                else f.givenCompiling = compilingOf(givenEntries());
            }
            break;
        case PublisherEvent::serving:
            if (!publishing || !publishing->round) {
                // Back on with what it compiled, before the publish takes what was asked.
                lookAtOn();
                f.uncompiled = uncompiledOurs();
                f.givenCompiling = compilingOf(givenEntries());
                break;
            }
            f.on = publishing->round->on;
            f.pauses = publishing->round->pauses;
            f.oursOnDisk = std::any_of(ours.begin(), ours.end(), [](const std::string& url) {
                std::error_code ec;
                const auto path = pathOfUrl(url);
                return path && std::filesystem::exists(*path, ec);
            });
            {
                // Switching GNOME Web's ad blocking off remembers the entries it has then.
                const bool remembersOurs = f.adblockOn && (f.on || f.oursListed);
                f.givenCompiling = compilingOf(remembersOurs ? ours : givenEntries());
            }
            if (f.on) {
                const auto& url = publishing->round->url;
                f.compiledBeside = compiledBeside(url);
                f.canHoldBack = canHoldBack(url);
                const auto compiled = compiledBlockingListed();
                f.compiledListed = compiled && *compiled != url;
                f.compiledToResume = compiles && hasCompiledToResume();
            }
            f.usersOwnLists = userHasOwnLists();
            break;
        case PublisherEvent::compiled:
        case PublisherEvent::notRunning:
            f.heldByUpdate = heldByUpdate();
            if (std::holds_alternative<gnomeweb::WaitingForCompile>(state_) ||
                std::holds_alternative<gnomeweb::WaitingToResume>(state_))
                lookAtOn();
            if (const auto* beside = std::get_if<gnomeweb::Beside>(&state_)) {
                f.canHoldBack = canHoldBack(beside->url);
                f.newNotBegun = event == PublisherEvent::compiled && compiles && f.adblockOn && compiles->isFiltering() &&
                                !compiles->isCompiled(beside->url) && !compiles->hasCompiledCopy(beside->url) &&
                                !compiles->isCompiling(beside->url);
            }
            if (std::holds_alternative<gnomeweb::Leaving>(state_)) f.usersOwnLists = userHasOwnLists();
            break;
        default:
            break;
    }
    return f;
}

bool GnomeWebPublisher::blockersPauseNow() {
    // Without joining them: each blocker's rules are read up to their first real rule.
    const JoinedRules placeholders(options_.emptyRules);
    bool given = false;
    bool blocks = false;
    for (const auto& identifier : options_.blockerOrder) {
        const auto state = host_->getState(identifier);
        if (!state.state || !state.state->isEnabled) continue;
        const auto rules = host_->compiledRules(identifier);
        if (!rules) continue;
        given = true;
        if ((blocks = placeholders.holdsRules(*rules))) break;
    }
    const bool pauses = given && !blocks;
    if (blockersPause_.exchange(pauses) != pauses) observers_.tell();
    return pauses;
}

std::vector<std::string> GnomeWebPublisher::givenEntries() const {
    auto given = pausedWith();
    for (const auto& url : ourEntries())
        if (std::find(given.begin(), given.end(), url) == given.end()) given.push_back(url);
    return given;
}

std::vector<std::string> GnomeWebPublisher::compilingOf(const std::vector<std::string>& urls) const {
    std::vector<std::string> busy;
    if (!options_.compiles) return busy;
    for (const auto& url : urls)
        if (options_.compiles->isCompiling(url)) busy.push_back(url);
    return busy;
}

std::vector<std::string> GnomeWebPublisher::uncompiledOurs() const {
    std::vector<std::string> compiling;
    if (!options_.compiles) return compiling;
    for (const auto& url : ourEntries())
        if (!options_.compiles->isCompiled(url)) compiling.push_back(url);
    return compiling;
}

bool GnomeWebPublisher::compiledBeside(const std::string& url) const {
    if (!options_.compiles || !options_.compiles->isBrowserRunning()) return false;
    const auto ours = ourEntries();
    return std::any_of(ours.begin(), ours.end(), [&](const std::string& old) { return old != url && filtersWith(old); });
}

bool GnomeWebPublisher::filtersWith(const std::string& url) const {
    // Switched on, GNOME Web loads a list it has compiled from its cache within moments.
    return options_.compiles->isCompiled(url) ||
           (settings_->adblockEnabled() && options_.compiles->hasCompiledCopy(url));
}

std::optional<std::string> GnomeWebPublisher::compiledBlockingListed() const {
    std::optional<std::string> compiled;
    if (!options_.compiles) return compiled;
    for (const auto& url : ourEntries())
        if (blocks(url) && (options_.compiles->hasCompiledCopy(url) || options_.compiles->isCompiled(url))) compiled = url;
    return compiled;
}

bool GnomeWebPublisher::hasCompiledToResume() const {
    return options_.compiles && (compiledBlockingListed() || keptEntry());
}

bool GnomeWebPublisher::switchPending() const {
    std::lock_guard guard(queue_->mutex);
    return queue_->switchesSeen > queue_->switchesDone && queue_->wantedOnSeen.value_or(false);
}

std::optional<std::string> GnomeWebPublisher::keptCompiled(const std::string& url) const {
    std::optional<std::string> kept;
    for (const auto& old : ourEntries())
        if (old != url && options_.compiles->hasCompiledCopy(old)) kept = old;
    return kept;
}

bool GnomeWebPublisher::canHoldBack(const std::string& url) const {
    // GNOME Web holds every page it loads at its start, a restored session's too, until it
    // has each listed list compiled, and compiles the missing ones first: for minutes.
    // While no GNOME Web filters, the newest list it has compiled stays listed alone.
    if (!options_.compiles || options_.compiles->hasCompiledCopy(url) || options_.compiles->isFiltering()) return false;
    return keptCompiled(url).has_value();
}

bool GnomeWebPublisher::userHasOwnLists() const {
    // The entries GNOME Web ships with are not lists the user gave.
    const auto defaults = settings_->defaultContentFilters();
    const auto current = settings_->contentFilters();
    return std::any_of(current.begin(), current.end(), [&](const std::string& url) {
        return !isOurs(url) && std::find(defaults.begin(), defaults.end(), url) == defaults.end();
    });
}

}  // namespace tessiva::platform
