/*
 * Parses each URL handed to the application, checks its scheme and runs the command named by its
 * host or path. A URL that fails at some stage leaves a log line, and the loop goes on with the
 * next one. Restart and settings commands run inside the caller's call, while a subscription is
 * posted to the main executor. On a first run onboarding is shown instead of the settings, and the
 * requested page or list address is dropped.
 */
#include "app/core/urlschemes/UrlSchemesProcessor.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "app/core/urlschemes/InstanceStart.h"
#include "app/core/urlschemes/InternalURL.h"
#include "shared/logger/Logger.h"

namespace tessiva::app {
namespace {

bool isWebListLocation(const std::string& url) {
    const auto components = UrlComponents::parse(url);
    if (!components) return false;
    std::string scheme = components->scheme;
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return scheme == "http" || scheme == "https";
}

}  // namespace

UrlSchemesProcessorImpl::UrlSchemesProcessorImpl(Dependencies dependencies) : d_(std::move(dependencies)) {}

void UrlSchemesProcessorImpl::processUrl(const std::vector<std::string>& urls) {
    for (const auto& url : urls) {
        const auto components = UrlComponents::parse(url);
        if (!components || components->scheme.empty()) {
            LogWarn(fmt::format("Invalid url: {}", url));
            continue;
        }
        const std::string command = components->host ? *components->host : components->path;
        processUrl(*components, components->scheme, command);
    }
}

void UrlSchemesProcessorImpl::processUrl(const UrlComponents& components, const std::string& scheme,
                                         const std::string& command) {
    if (isInternalScheme(scheme)) {
        processInternalScheme(components, command);
    } else {
        LogWarn(fmt::format("Unknown scheme in {}", components.description()));
    }
}

void UrlSchemesProcessorImpl::processInternalScheme(const UrlComponents& components, const std::string& path) {
    // The match is case-sensitive: "Restart" ends in the unknown-link branch.
    if (path == internal_action::restart) {
        LogInfo("Restart app received by deep link.");
        d_.appLifecycleService->restart();
    } else if (path == internal_action::openSettings) {
        LogInfo("Open settings received by deep link.");
        openSettings(components.firstQueryValue("page"));
    } else if (path == internal_action::subscribeFilter) {
        LogInfo("Subscribe filter settings received by deep link.");
        // The lambda copies the dependencies and the components, and the function it calls is
        // static, so the queued work does not need this processor to be alive.
        asio::post(d_.mainExecutor, [deps = d_, components] { requestSubscription(deps, components); });
    } else {
        LogWarn(fmt::format("Unknown deep link url: {}", components.description()));
    }
}

void UrlSchemesProcessorImpl::openSettings(const std::optional<std::string>& page) {
    if (d_.userSettings->firstRun()) {
        d_.webViewAppsController->showOnboarding();
        return;
    }
    d_.webViewAppsController->showSettings();
    if (page) d_.eventBus->post(AppEvent::settingsPageRequested, *page);
}

void UrlSchemesProcessorImpl::requestSubscription(const Dependencies& d_, const UrlComponents& components) {
    // Both a missing "url" item and one without a value give nothing here.
    const auto url = components.firstQueryValue("url");
    if (!url) {
        LogError("Missing required parameter 'url' in subscribe filter deep link.");
        return;
    }
    // The link comes from a web page: it may name a list on the web, never a local file.
    if (!isWebListLocation(*url)) {
        LogError("Subscribe filter deep link refused: only an http or https list can be subscribed to: " + *url);
        return;
    }
    // Tested after the address check, so a refused link does not open onboarding either.
    const bool firstRun = d_.userSettings->firstRun();
    if (firstRun) {
        d_.webViewAppsController->showOnboarding();
        return;
    }
    d_.webViewAppsController->showSettings();
    // Noted before the page can send it back to be checked.
    d_.offeredSubscriptions->add(*url);
    d_.eventBus->post(AppEvent::customFilterSubscriptionUrlReceived, *url);
}

}  // namespace tessiva::app
