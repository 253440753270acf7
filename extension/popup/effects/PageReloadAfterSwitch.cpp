/*
 * Wraps another runner and reloads a page after the two switch effects. For these, run() looks the
 * page up first, then forwards the effect, and reloads only if the answer carries a time and not
 * an error. The site switch leaves its reload to a separate task; the protection switch reloads
 * before it answers.
 */
#include "extension/popup/effects/PageReloadAfterSwitch.h"

namespace tessiva::extension {

namespace {

// No answer, an action of another type and a completion holding an error all count as not
// succeeded.
template <class Completed>
bool succeeded(const std::optional<Store::Action>& answer) {
    if (!answer) return false;
    const auto* completed = std::get_if<Completed>(&*answer);
    return completed && std::holds_alternative<double>(completed->result);
}

// Takes its pointers by value because the task goes on after run() has returned.
runtime::Task<void> reloadAfterBuild(std::shared_ptr<SafariPage> page, std::shared_ptr<EngineBuilds> builds,
                                     double stamp, runtime::Clock::Duration limit) {
    co_await builds->newerThan(stamp, limit);
    page->reload();
}

}  // namespace

runtime::Task<std::shared_ptr<SafariPage>> PageReloadAfterSwitch::pageInFront() {
    std::shared_ptr<SafariWindow> window = co_await deps_.safariApp->activeWindow();
    std::shared_ptr<SafariPage> page = co_await deps_.safariApp->activePage(std::move(window));
    co_return page;
}

runtime::Task<std::optional<Store::Action>> PageReloadAfterSwitch::run(Store::Effect effect) {
    namespace action = Store::action;
    if (std::holds_alternative<Store::effect::SetFilteringStatusForUrl>(effect)) {
        // The page and the build as they are when the user flips the switch: a later
        // tab change must not move the reload elsewhere.
        std::shared_ptr<SafariPage> page = co_await pageInFront();
        // Read before forwarding: a build landing during the call then still counts as newer.
        const double stamp = deps_.builds->current();
        std::optional<Store::Action> answer = co_await deps_.runner->run(std::move(effect));
        if (page && succeeded<action::SetFilteringStatusCompleted>(answer)) {
            // Spawned, not awaited, so the answer need not wait for the build.
            runtime::spawn(deps_.executor, reloadAfterBuild(std::move(page), deps_.builds, stamp, deps_.buildLimit));
        }
        co_return answer;
    }
    if (std::holds_alternative<Store::effect::SetProtectionStatus>(effect)) {
        std::shared_ptr<SafariPage> page = co_await pageInFront();
        std::optional<Store::Action> answer = co_await deps_.runner->run(std::move(effect));
        // The advanced rules follow the global switch as soon as it is stored.
        if (page && succeeded<action::SetProtectionStatusCompleted>(answer)) page->reload();
        co_return answer;
    }
    std::optional<Store::Action> answer = co_await deps_.runner->run(std::move(effect));
    co_return answer;
}

}  // namespace tessiva::extension
