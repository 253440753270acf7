/*
 * Runs update checks through the framework's controller and answers its questions as its delegate.
 * Alongside, a background probe requests the feed location and then settles whether the feed's own
 * host or the fallback host is used. The framework is never kept waiting for a probe:
 * feedURLString returns whatever the last finished one left, or the initial feed location. lock_
 * guards the feed URL, the in-flight flag and the last task handle, which are shared with the
 * probe's thread.
 */
#include "app/core/updater/UpdaterController.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include "app/core/urlschemes/UrlComponents.h"
#include "shared/logger/Logger.h"

namespace tessiva::app {

UpdateFeedSettings UpdateFeedSettings::fromBundle(const platform::Bundle& bundle) {
    UpdateFeedSettings settings;
    const auto path = bundle.resourcePath() / "UpdateFeed.json";
    nlohmann::json json;
    try {
        std::ifstream in(path);
        // A missing file leaves `json` null without a log line, and a malformed one throws and is
        // logged. Both then fail the is_object() checks below.
        if (in) json = nlohmann::json::parse(in);
    } catch (const std::exception& error) {
        LogError(fmt::format("Cannot read {}: {}", path.string(), error.what()));
    }
    std::optional<std::string> feed;
    if (json.is_object() && json.contains("feedURL") && json["feedURL"].is_string()) feed = json["feedURL"];
    if (json.is_object() && json.contains("fallbackHost") && json["fallbackHost"].is_string())
        settings.fallbackHost = json["fallbackHost"];
    // The file is read once; each probe gets this captured value.
    settings.feedLocation = [feed] { return feed; };
    return settings;
}

std::optional<std::string> replacingHost(const std::string& url, const std::string& host) {
    const size_t schemeEnd = url.find("://");
    if (schemeEnd == std::string::npos || host.empty()) return std::nullopt;
    size_t start = schemeEnd + 3;
    size_t end = url.find_first_of("/?#", start);
    if (end == std::string::npos) end = url.size();
    // Searching backwards from the end of the authority ignores an '@' in the path and picks the
    // last one if the user info contains several.
    const size_t at = url.rfind('@', end);
    if (at != std::string::npos && at >= start) start = at + 1;
    size_t hostEnd = end;
    // A bracketed IPv6 host contains colons itself, so its end is the closing bracket and not the
    // first colon.
    if (url.compare(start, 1, "[") == 0) {
        const size_t bracket = url.find(']', start);
        if (bracket == std::string::npos || bracket > end) return std::nullopt;
        hostEnd = bracket + 1;
    } else if (const size_t colon = url.find(':', start); colon != std::string::npos && colon < end) {
        hostEnd = colon;
    }
    if (hostEnd == start) return std::nullopt;
    return url.substr(0, start) + host + url.substr(hostEnd);
}

namespace {

bool isProbeableUrl(const std::string& text) {
    const auto components = UrlComponents::parse(text);
    return components && components->host && (components->scheme == "http" || components->scheme == "https");
}

}  // namespace

UpdaterControllerImpl::UpdaterControllerImpl(Callbacks callbacks, Dependencies dependencies)
    : callbacks_(std::move(callbacks)), d_(std::move(dependencies)) {}

// The delegate pointer comes from weak_from_this(), which works only once a shared_ptr owns the
// object, so this cannot move into the constructor. The feed URL is set before startUpdater() so
// that the framework finds one if it asks at once.
std::shared_ptr<UpdaterControllerImpl> UpdaterControllerImpl::make(Callbacks callbacks, Dependencies dependencies) {
    std::shared_ptr<UpdaterControllerImpl> self(new UpdaterControllerImpl(std::move(callbacks), std::move(dependencies)));
    if (self->d_.feed.feedLocation) self->appcastFeedUrl_ = self->d_.feed.feedLocation();
    self->updaterController_ = self->d_.framework->makeStandardController(true, self->weak_from_this());
    self->updaterController_->startUpdater();
    self->startFeedProbe();
    return self;
}

void UpdaterControllerImpl::checkForUpdates(bool inBackground) {
    if (inBackground) {
        updaterController_->checkForUpdateInformation();
        return;
    }
    // An update window that is already open is brought forward instead of starting a second check.
    if (updaterController_->bringUpdateWindowToFront()) return;
    updaterController_->checkForUpdates();
}

void UpdaterControllerImpl::setAutomaticallyChecksForUpdates(bool on) {
    updaterController_->setAutomaticallyChecksForUpdates(on);
}

void UpdaterControllerImpl::startFeedProbe() {
    const auto feed = d_.feed.feedLocation ? d_.feed.feedLocation() : std::nullopt;
    // A feed that is not http or https with a host is not probed, and the URL set in make stays in
    // use.
    if (!feed || !isProbeableUrl(*feed)) return;
    FeedProbe probe{*feed, *feed};
    {
        // Testing and setting the flag under one lock lets only one caller through. It must be set
        // before the task is spawned: a quick probe could otherwise clear it first, and setting it
        // afterwards would block all later probes. The lock is not held across the spawn because
        // finishProbe takes it as well.
        std::lock_guard guard(lock_);
        if (feedProbeInFlight_) return;
        feedProbeInFlight_ = true;
    }
    LogInfo(fmt::format("Checking appcast url {}", probe.url));
    auto handle = runtime::spawn(runtime::poolExecutor(), runProbe(weak_from_this(), d_.makeNetworkManager(), probe));
    std::lock_guard guard(lock_);
    lastProbe_ = handle;
}

// The parameters are taken by value so that they live in the coroutine's frame across the
// suspension. The weak pointer lets the controller be destroyed while a request is running; the
// result is then dropped.
runtime::Task<void> UpdaterControllerImpl::runProbe(std::weak_ptr<UpdaterControllerImpl> self,
                                                    std::shared_ptr<NetworkManager> network, FeedProbe probe) {
    NetworkRequest request;
    request.request.url = probe.url;
    request.request.method = "GET";
    request.request.timeout = kProbeTimeout;
    // A cached answer would say nothing about whether the host can be reached now.
    request.cachePolicy = RequestCachePolicy::reloadIgnoringLocalCacheData;
    bool reachable = false;
    std::string failure;
    try {
        const NetworkResponse response = co_await network->data(std::move(request));
        // A status such as 404 counts as unreachable just like an exception, but only the
        // exception's text is logged.
        reachable = response.statusCode >= 200 && response.statusCode <= 299;
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (!failure.empty()) LogInfo(fmt::format("Checking appcast url error: {}", failure));
    // Called on success and failure alike, since this is what clears the in-flight flag and allows
    // the next probe.
    if (auto controller = self.lock()) controller->finishProbe(probe, reachable);
}

// Works from the probed feed, not from the URL currently in use, so a later successful probe
// undoes an earlier fallback. If the probe fails and no host can be replaced, for instance because
// the fallback host is empty, the current URL stays.
void UpdaterControllerImpl::finishProbe(const FeedProbe& probe, bool reachable) {
    std::lock_guard guard(lock_);
    feedProbeInFlight_ = false;
    if (reachable) {
        appcastFeedUrl_ = probe.feed;
    } else if (auto fallback = replacingHost(probe.feed, d_.feed.fallbackHost)) {
        appcastFeedUrl_ = *fallback;
    }
}

std::optional<std::string> UpdaterControllerImpl::appcastFeedUrl() const {
    std::lock_guard guard(lock_);
    return appcastFeedUrl_;
}

bool UpdaterControllerImpl::feedProbeInFlight() const {
    std::lock_guard guard(lock_);
    return feedProbeInFlight_;
}

void UpdaterControllerImpl::waitForProbe() {
    runtime::TaskHandle handle;
    {
        std::lock_guard guard(lock_);
        // Waiting on a copy keeps lock_ free; finishProbe needs it, so waiting under the lock
        // would never end.
        handle = lastProbe_;
    }
    handle.wait();
}

// Does not hold the check back for the probe started here, so a feed URL requested right
// afterwards may still come from the previous one.
bool UpdaterControllerImpl::mayCheckForUpdates() {
    LogDebugTrace();
    startFeedProbe();
    return true;
}

std::optional<std::string> UpdaterControllerImpl::feedURLString() {
    const auto url = appcastFeedUrl();
    LogInfo(fmt::format("appcastFeedUrl: {}", url.value_or("nil")));
    return url;
}

// Nightly users are offered beta builds too, but not the reverse; an unrecognized name gives an
// empty set.
std::set<std::string> UpdaterControllerImpl::channelsFor(const std::string& channel) {
    if (channel == "beta") return {"beta"};
    if (channel == "nightly") return {"nightly", "beta"};
    return {};
}

std::set<std::string> UpdaterControllerImpl::allowedChannels() {
    const auto channels = channelsFor(d_.userSettings->updateChannel());
    LogDebug(fmt::format("Allowed update channels: [{}]", fmt::join(channels, ", ")));
    return channels;
}

void UpdaterControllerImpl::didFindValidUpdate(const std::string& displayVersion) {
    // Each callback may be left unset, and calling an empty std::function would throw.
    if (callbacks_.onFoundUpdate) callbacks_.onFoundUpdate(displayVersion);
}

void UpdaterControllerImpl::didNotFindUpdate() {
    if (callbacks_.onDidntFindUpdate) callbacks_.onDidntFindUpdate();
}

void UpdaterControllerImpl::didFinishUpdateCycle(UpdateCheckKind kind, const std::optional<UpdateCycleError>& error) {
    const char* name = "Unknown default";
    switch (kind) {
        case UpdateCheckKind::userInitiatedUpdates: name = "userInitiatedUpdates"; break;
        case UpdateCheckKind::updatesInBackground: name = "updatesInBackground"; break;
        case UpdateCheckKind::updateInformation: name = "updateInformation"; break;
        case UpdateCheckKind::unknown: break;
    }
    LogInfo(fmt::format("Updater did finish update cycle for: {}", name));
    // countsAsCancel comes first because it also logs the error, which must happen even without a
    // callback.
    if (countsAsCancel(error) && callbacks_.onCancelUpdate) callbacks_.onCancelUpdate();
}

bool UpdaterControllerImpl::countsAsCancel(const std::optional<UpdateCycleError>& error) {
    if (!error || !error->isPlatformError) return false;
    // The codes below have a meaning only within the updater's own domain, so the domain is
    // checked first. An error from elsewhere counts as a cancel whatever its code.
    if (error->domain != kUpdaterErrorDomain) {
        LogError(fmt::format("The error does not come from the updater: {}", error->description));
        return true;
    }
    switch (error->code) {
        // These codes have the same result as the default branch and differ only in being logged
        // as warnings.
        case 1000: case 1002: case 1003: case 1005: case 2001: case 4001: case 4006:
            LogWarn(error->description);
            return true;
        case updater_error::noUpdate:
            LogDebug(error->description);
            return false;
        case updater_error::installationCanceled:
        // A known condition of this platform, not a failure: there is no updater.
        case updater_error::updaterUnavailable:
            LogInfo(error->description);
            return true;
        // Installing later is not a cancel, so onCancelUpdate is not called for it.
        case updater_error::installationAuthorizeLater:
            LogDebug(error->description);
            return false;
        default:
            LogError(error->description);
            return true;
    }
}

void UpdaterControllerImpl::willShowUpdate() {
    if (callbacks_.willShowUpdate) callbacks_.willShowUpdate();
}

}  // namespace tessiva::app
