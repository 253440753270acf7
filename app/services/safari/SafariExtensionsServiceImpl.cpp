/*
 * Answers the settings page's calls about the blockers and GNOME Web. The public methods only pass
 * replyFromTask the executor, a label and a lambda that starts a private coroutine, whose result
 * is the reply. Those lambdas capture this, so the service must outlive the calls it has accepted.
 * The GNOME Web state is built in one place, for the plain query and for the answer to a switch
 * alike. The publisher and the host may be null; the other dependencies are used unchecked.
 */
#include "app/services/safari/SafariExtensionsServiceImpl.h"

#include "app/services/common/ReplyMappers.h"

namespace tessiva::app::services {

namespace {

// Compares the whole identifier, case included, with the bundle identifier of each blocker type; a
// prefix or a near match is not enough.
bool isProductExtension(const std::string& identifier) {
    for (auto type : allSafariBlockerTypes())
        if (bundleIdentifier(type) == identifier) return true;
    return false;
}

}  // namespace

SafariExtensionsServiceImpl::SafariExtensionsServiceImpl(SafariExtensionsServiceDependencies dependencies)
    : deps_(std::move(dependencies)) {}

void SafariExtensionsServiceImpl::getSafariExtensions(const ui::EmptyValue&,
                                                      ReplyCallback<ui::SafariExtensions> reply) {
    replyFromTask<ui::SafariExtensions>(deps_.executor, "getSafariExtensions(_:_:)", std::move(reply),
                                        [this] { return states(); });
}

void SafariExtensionsServiceImpl::openSafariExtensionPreferences(const ui::OptionalStringValue& request,
                                                                 ReplyCallback<ui::OptionalError> reply) {
    // The string is copied into the lambda, as request is only a reference. An unset value reads
    // as an empty string, so openPreferences treats both alike.
    replyFromTask<ui::OptionalError>(deps_.executor, "openSafariExtensionPreferences(_:_:)", std::move(reply),
                                     [this, value = request.value()] { return openPreferences(value); });
}

void SafariExtensionsServiceImpl::requestReloadContentBlockers(const ui::EmptyValue&,
                                                               ReplyCallback<ui::EmptyValue> reply) {
    replyFromTask<ui::EmptyValue>(deps_.executor, "requestReloadContentBlockers(_:_:)", std::move(reply),
                                  [this] { return reload(); });
}

void SafariExtensionsServiceImpl::getGnomeWebState(const ui::EmptyValue&, ReplyCallback<ui::GnomeWebState> reply) {
    replyFromTask<ui::GnomeWebState>(deps_.executor, "getGnomeWebState(_:_:)", std::move(reply),
                                     [this] { return gnomeWebState(); });
}

void SafariExtensionsServiceImpl::updateGnomeWebEnabled(const ui::BoolValue& request,
                                                        ReplyCallback<ui::GnomeWebState> reply) {
    replyFromTask<ui::GnomeWebState>(deps_.executor, "updateGnomeWebEnabled(_:_:)", std::move(reply),
                                     [this, on = request.value()] { return switchGnomeWeb(on); });
}

// Pairs each blocker with the accessor of its own reply field, since names and order differ
// between the two: T::advanced, for one, fills brakvel_for_safari. A new blocker needs a row here
// to reach the page.
runtime::Task<ui::SafariExtensions> SafariExtensionsServiceImpl::states() {
    ui::SafariExtensions reply;
    using T = SafariBlockerType;
    // One after the other, in the order the page lists them.
    const std::pair<T, ui::SafariExtension* (ui::SafariExtensions::*)()> fields[] = {
        {T::general, &ui::SafariExtensions::mutable_general},
        {T::privacy, &ui::SafariExtensions::mutable_privacy},
        {T::socialWidgetsAndAnnoyances, &ui::SafariExtensions::mutable_social},
        {T::security, &ui::SafariExtensions::mutable_security},
        {T::other, &ui::SafariExtensions::mutable_other},
        {T::custom, &ui::SafariExtensions::mutable_custom},
        {T::advanced, &ui::SafariExtensions::mutable_brakvel_for_safari},
    };
    for (const auto& [type, field] : fields) {
        const CurrentExtensionState state = co_await deps_.stateService->getState(type);
        auto& message = *(reply.*field)();
        // This assignment replaces the whole message, so the notice has to be set after it or it
        // would be lost.
        message = makeSafariExtensionMessage(state);
        if (deps_.host) message.set_notice(deps_.host->compileNotice(std::string(bundleIdentifier(type))));
    }
    co_return reply;
}

// Picks the blocker to show: the requested one, else the first disabled one, else general. With
// privacy disabled, an empty request opens privacy, while an unknown identifier opens general,
// because the status is asked for empty requests only.
runtime::Task<ui::OptionalError> SafariExtensionsServiceImpl::openPreferences(std::string requested) {
    std::optional<std::string> candidate;
    if (!requested.empty()) {
        candidate = requested;
    } else {
        candidate = co_await deps_.statusManager->extensionsEnabledState();
    }
    std::string identifier = candidate.value_or("");
    // Also catches the empty string left when no blocker was named and none is disabled, so
    // showPreferences only ever gets an identifier of the product.
    if (!isProductExtension(identifier)) {
        LogError(
            "Attempting to open settings in a situation where no extension ID is specified and all extensions are "
            "active.");
        identifier = std::string(bundleIdentifier(SafariBlockerType::general));
    }
    // Both the call and the await are inside the try: a coroutine's exception surfaces at the
    // await, a plain function's at the call. Either way the page gets an error reply with the
    // reason.
    try {
        runtime::Task<void> work = deps_.preferences->showPreferences(identifier);
        co_await std::move(work);
    } catch (...) {
        const std::string message = "Failed to open safari preferences: " + errorText(std::current_exception());
        LogError(message);
        co_return optionalError(true, message);
    }
    co_return success();
}

runtime::Task<ui::EmptyValue> SafariExtensionsServiceImpl::reload() {
    // Puts back GNOME Web's entry if it was taken out by hand while the choice is on:
    // asked at once, served once GNOME Web's list may change.
    if (deps_.gnomeWeb) deps_.gnomeWeb->restore();
    std::vector<SafariBlockerType> all(allSafariBlockerTypes().begin(), allSafariBlockerTypes().end());
    runtime::Task<bool> work = deps_.extensionManager->reloadContentBlockers(std::move(all));
    // The awaited bool is not used: the reply is the same empty value whichever it is. An
    // exception would still leave this task.
    co_await std::move(work);
    co_return ui::EmptyValue{};
}

// Without a publisher or an installed browser the state keeps its defaults, so installed and
// enabled are both false.
runtime::Task<ui::GnomeWebState> SafariExtensionsServiceImpl::gnomeWebState() {
    ui::GnomeWebState state;
    if (deps_.gnomeWeb && deps_.gnomeWeb->isBrowserInstalled()) {
        state.set_installed(true);
        // GNOME Web filters nothing with its ad blocking switched off by hand.
        const bool offByHand = deps_.gnomeWeb->isAdblockOffByHand();
        // The one reading of offByHand serves both fields, so a reply can't say enabled and
        // switched off by hand at once.
        state.set_enabled(deps_.gnomeWeb->isSwitchedOn() && !offByHand);
        state.set_adblock_off_by_hand(offByHand);
        state.set_rules_left_out(static_cast<std::uint32_t>(deps_.gnomeWeb->rulesLeftOut()));
        state.set_behind(deps_.gnomeWeb->behind());
        state.set_filtering(deps_.gnomeWeb->filtersWithBlockers());
        state.set_protection_off(deps_.gnomeWeb->blockersPause());
    }
    co_return state;
}

runtime::Task<ui::GnomeWebState> SafariExtensionsServiceImpl::switchGnomeWeb(bool on) {
    if (!deps_.gnomeWeb || !deps_.gnomeWeb->isBrowserInstalled()) {
        LogError(std::string("GNOME Web can't be switched ") + (on ? "on" : "off") + ": it is not installed");
    } else {
        LogInfo(std::string("GNOME Web switched ") + (on ? "on" : "off"));
        // Answered at once, with the choice: GNOME Web's list changes only once it has
        // compiled the previous one, and the page hears when it did.
        deps_.gnomeWeb->switchOn(on);
    }
    // Read after the switch, so the reply carries the new choice. When nothing could be switched
    // the caller still gets a state, not an error.
    runtime::Task<ui::GnomeWebState> state = gnomeWebState();
    co_return co_await std::move(state);
}

}  // namespace tessiva::app::services
