/*
 * Turns commands for the main application into internal URLs and passes them to the virtual open,
 * which a subclass supplies. Both commands use the foreground configuration, copied from a
 * constant that is built once on first use.
 */
#include "extension/host/MainAppDiscovery.h"

#include <vector>

#include "app/core/urlschemes/InternalURL.h"

namespace tessiva::extension {

const OpenConfiguration& backgroundOpenConfiguration() {
    static const OpenConfiguration configuration{.activates = false, .hides = true};
    return configuration;
}

const OpenConfiguration& foregroundOpenConfiguration() {
    static const OpenConfiguration configuration{.activates = true, .hides = false};
    return configuration;
}

runtime::Task<void> MainAppDiscovery::openSettings(std::optional<std::string> page) {
    std::vector<QueryItem> items;
    // Only nullopt leaves the item out; a page that is present but empty is still added.
    if (page) items.push_back(QueryItem{"page", *page});
    std::string url = app::InternalURL::make(app::internal_action::openSettings, items);
    OpenConfiguration configuration = foregroundOpenConfiguration();
    co_await open(std::move(url), configuration);
}

runtime::Task<void> MainAppDiscovery::subscribeCustomFilter(std::string url) {
    std::vector<QueryItem> items{QueryItem{"url", std::move(url)}};
    std::string internal = app::InternalURL::make(app::internal_action::subscribeFilter, items);
    OpenConfiguration configuration = foregroundOpenConfiguration();
    co_await open(std::move(internal), configuration);
}

}  // namespace tessiva::extension
