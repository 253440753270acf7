/*
 * Wires the content-blocker host to a publisher for GNOME Web. The options are filled first and
 * moved into the publisher; then the host's change callback is set to request a new publish. A
 * separate function wraps the publisher's hold for callers that run updates.
 */
#include "app/pipeline/host/GnomeWebPublishing.h"

#include "app/storage/blockers/SafariBlockerType.h"
#include "converter/ConversionResult.h"
#include "converter/JoinedListCount.h"

namespace tessiva::app {

std::shared_ptr<platform::GnomeWebPublisher> publishBlockersToGnomeWeb(
    const std::shared_ptr<platform::ContentBlockerHost>& host, const std::filesystem::path& folder,
    std::shared_ptr<platform::GnomeWebSettings> settings, std::shared_ptr<platform::GnomeWebCompiles> compiles) {
    platform::GnomeWebPublisher::Options options;
    for (auto type : allSafariBlockerTypes())
        if (type != SafariBlockerType::advanced) options.blockerOrder.emplace_back(bundleIdentifier(type));
    options.folder = folder;
    options.emptyRules = std::string(converter::ConversionResult::EMPTY_RESULT_JSON);
    options.compiles = compiles ? std::move(compiles) : platform::cacheFolderGnomeWebCompiles();
    // GNOME Web compiles the blockers' rules as one list, which may hold less than each.
    options.joinedBound = [](const std::vector<std::string>& entries) {
        return converter::entriesPastJoinedListBound(entries);
    };
    auto publisher = std::make_shared<platform::GnomeWebPublisher>(
        host, settings ? std::move(settings) : platform::gioGnomeWebSettings(), std::move(options));
    // The host keeps this callback, so it holds the publisher weakly: the host does not prolong
    // the publisher's life, and a change after its end does nothing.
    host->onServedRulesChanged([weak = std::weak_ptr(publisher)] {
        if (auto alive = weak.lock()) alive->requestPublish();
    });
    // A file lost while the program was not running comes back.
    if (publisher->isSwitchedOn()) publisher->requestPublish();
    return publisher;
}

std::function<std::shared_ptr<void>()> gnomeWebPublishingHold(std::shared_ptr<platform::GnomeWebPublisher> publisher) {
    // Past this check the returned function shares ownership of the publisher, so it can be called
    // at any later time.
    if (!publisher) return {};
    return [publisher = std::move(publisher)] { return publisher->hold(); };
}

}  // namespace tessiva::app
