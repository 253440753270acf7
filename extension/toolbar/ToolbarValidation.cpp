#include "extension/toolbar/ToolbarValidation.h"

#include "extension/toolbar/ToolbarDecision.h"

namespace tessiva::extension {

ToolbarValidation::ToolbarValidation(Dependencies dependencies) : d_(std::move(dependencies)) {}

runtime::Task<void> ToolbarValidation::validate(std::shared_ptr<SafariWindow> window, Handler handler) {
    std::shared_ptr<ToolbarItem> item;
    if (window) {
        const ToolbarItemAnswer answer = co_await d_.windows->toolbarItem(window);
        // Unanswered (the browser asked faster than it answers): the toolbar stays as it
        // is; saying "disabled" would grey out a button that works.
        if (!answer) co_return;
        item = *answer;
    }
    if (!item) {
        handler(false, std::string());
        co_return;
    }
    const TabStats stats = co_await d_.tracker->activePageStats(window);
    const Store::State state = d_.store->readSnapshot();
    const ToolbarAppearance appearance = decideToolbar(state, stats, d_.sharedSettings->showSafariToolbarBadge());
    item->setImage(appearance.image);
    handler(true, appearance.badgeText);

    // Only the window in front tells the popup which page it shows.
    auto active = co_await d_.windows->activeWindow();
    const Store::SafariWindowToken token = d_.windows->windowToken(*window);
    if (!active || !(d_.windows->windowToken(*active) == token)) co_return;
    std::optional<std::string> url;
    if (auto page = co_await d_.pages->activePage(window)) url = co_await d_.pages->pageUrl(page);
    co_await d_.events->reportTabContext(stats, token, url);
    Store::Action validated = Store::action::ToolbarValidationRequested{token};
    co_await d_.store->send(std::move(validated));
}

}  // namespace tessiva::extension
