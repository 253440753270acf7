/*
 * Answers the extension's requests by combining the application's services. The user rules are the
 * common ground: a site's filtering state is derived from their texts, while setFilteringStatus
 * and addRule change them and then post the new list on the event bus. Derived states are cached
 * per host under the version of the rules they came from. A failed wait on a service is caught,
 * logged and turned into a fallback value or an error in the answer, except for telemetry, whose
 * exceptions pass to the caller.
 */
#include "app/extensionapi/service/MainAppApiService.h"

#include <chrono>

#include "app/extensionapi/service/PageHost.h"
#include "app/extensionapi/service/PageRulePolicy.h"
#include "app/storage/blockers/SafariBlockerType.h"
#include "shared/errors/Error.h"
#include "shared/logger/Logger.h"

namespace tessiva::app::extensionapi {

using contract_error = tessiva::extensionapi::ExtensionSafariApiProtocolError;
using runtime::Task;

namespace {

constexpr const char* kReportSource = "safari_popup";

std::string boolText(bool value) { return value ? "true" : "false"; }

// The usable host of a page: nothing for an address without one, or with one that is
// no DNS name or IP literal.
std::optional<std::string> validHost(const std::string& url) {
    auto host = pageHost(url);
    if (!host || !UrlFilteringCheckerImpl::isValidHost(*host)) return std::nullopt;
    return host;
}

}  // namespace

// siteRules_ is built from the member, since the parameter has been moved from by then. Members
// are initialised in declaration order, so deps_ must stay declared before siteRules_.
MainAppApiService::MainAppApiService(MainAppApiDependencies dependencies)
    : deps_(std::move(dependencies)), siteRules_(deps_.urlFilteringChecker) {}

double MainAppApiService::secondsSince1970() const {
    const auto since = deps_.clock->wallNow().time_since_epoch();
    // The fraction is kept: 1500 ms after the epoch gives 1.5.
    return std::chrono::duration<double>(since).count();
}

EBAAppState MainAppApiService::appState(std::optional<double> after) const {
    // The argument causes a log line and nothing else; the full state is built either way.
    if (after) LogWarn("Create app state after " + std::to_string(*after) + " is not supported yet");
    EBAAppState state;
    state.isProtectionEnabled = deps_.protectionService->isProtectionEnabled();
    state.logLevel = static_cast<int32_t>(Logger::shared().logLevel());
    const int64_t theme = deps_.userSettings->themeOption();
    // Only 1 and 2 pass, so a stored 7 is reported as 0, the same rule that SafariPopupApiClient
    // applies to a pushed theme.
    state.theme = theme == 2 ? 2 : theme == 1 ? 1 : 0;
    return state;
}

Task<std::vector<std::string>> MainAppApiService::enabledUserRuleTexts() {
    co_return co_await deps_.filtersSupervisor->getUserRuleTexts();
}

namespace {
// Limit on the hosts remembered for one version; reaching it empties the cache instead of evicting
// single entries.
constexpr size_t kMaxCachedSites = 4096;
}

std::optional<bool> MainAppApiService::cachedAnswer(const std::string& host, uint64_t version) {
    std::lock_guard guard(cacheMutex_);
    // No value means unknown, which differs from a known false: the caller then has to read the
    // rules.
    if (!cache_ || cache_->version != version) return std::nullopt;
    const auto found = cache_->disabled.find(host);
    if (found == cache_->disabled.end()) return std::nullopt;
    return found->second;
}

void MainAppApiService::keepAnswer(const std::string& host, uint64_t version, bool disabled) {
    std::lock_guard guard(cacheMutex_);
    // With 4096 hosts kept, the next answer starts a new map holding only that host. A slow call
    // may also finish with version 5 after the cache has moved to 6 and set it back to 5; the next
    // lookup at 6 then misses and reads the rules again, which costs time but gives no stale
    // answer.
    if (!cache_ || cache_->version != version || cache_->disabled.size() >= kMaxCachedSites) {
        cache_ = SiteCache{version, {}};
    }
    cache_->disabled[host] = disabled;
}

Task<bool> MainAppApiService::isFilteringDisabled(std::string url) {
    const auto host = validHost(url);
    // A page without a usable host counts as filtered, since there is no site to look up in the
    // rules.
    if (!host) co_return false;
    // Read before the rules: a write during the read moves it, so that answer is not reused.
    const std::optional<uint64_t> version =
        deps_.userRulesVersion ? std::optional<uint64_t>(deps_.userRulesVersion()) : std::nullopt;
    // Without a version nothing would tell that the rules have changed, so the cache is neither
    // read nor written.
    if (version) {
        if (const auto cached = cachedAnswer(*host, *version)) co_return *cached;
    }
    std::vector<std::string> rules;
    try {
        rules = co_await enabledUserRuleTexts();
    } catch (...) {
        LogError("Cannot read the user rules for the filtering state: " + describeError(std::current_exception()));
        // This fallback is not cached, so the next call tries the rules again.
        co_return false;
    }
    const bool disabled = siteRules_.isFilteringDisabled(*host, rules);
    if (version) keepAnswer(*host, *version, disabled);
    co_return disabled;
}

Task<EBACurrentFilteringState> MainAppApiService::currentFilteringState(std::string url) {
    // This host serves the log line alone; isFilteringDisabled gets the whole address and does its
    // own, stricter check.
    const auto host = pageHost(url);
    EBACurrentFilteringState state;
    state.isFilteringEnabled = !co_await isFilteringDisabled(url);
    LogDebug("Filtering state for " + (host ? *host : std::string("(invalid url)")) + ": " +
             boolText(state.isFilteringEnabled));
    co_return state;
}

Task<bool> MainAppApiService::extraState(std::string url) {
    // Protection is read before the wait and brakvelExtra after it, so only a change of the latter
    // during the wait is seen.
    const bool protection = deps_.protectionService->isProtectionEnabled();
    const bool disabled = co_await isFilteringDisabled(url);
    co_return protection && !disabled && deps_.userSettings->brakvelExtra();
}

Task<bool> MainAppApiService::popupPresentationState() {
    try {
        co_return co_await deps_.healthCheckAttentionProvider->needsAttention();
    } catch (...) {
        LogError("Health check failed: " + describeError(std::current_exception()));
        // A check that fails is answered as no attention needed; the log is the only trace of it.
        co_return false;
    }
}

bool MainAppApiService::isOnboardingCompleted() const { return !deps_.userSettings->firstRun(); }

Task<double> MainAppApiService::setProtectionStatus(bool enabled) {
    LogInfo("Set protection status " + boolText(enabled));
    try {
        co_await deps_.protectionService->setProtectionEnabled(enabled);
    } catch (...) {
        LogError("Switching protection failed: " + describeError(std::current_exception()));
    }
    // Taken after the wait, and returned whether or not the switch worked.
    co_return secondsSince1970();
}

Task<bool> MainAppApiService::applyEdit(SiteFilteringRules::Edit edit, bool enable) {
    // Starts as true so that an edit with nothing to remove counts as a removal that worked.
    bool removed = true;
    if (!edit.remove.empty()) {
        removed = co_await deps_.filtersSupervisor->removeUserRules(flm::UserRulesRemoveOption::ruleTexts(edit.remove));
    }
    if (!edit.add) co_return removed;
    // The addition is tried even after a failed removal. Removal false and addition true then give
    // true when enabling and false when disabling.
    const bool added = co_await deps_.filtersSupervisor->addUserRule(*edit.add);
    // Enabling counts the last step alone; disabling needs both.
    co_return enable ? added : removed && added;
}

Task<MainAppApiService::TimedAnswer> MainAppApiService::setFilteringStatus(std::string url, bool enabled) {
    const auto host = pageHost(url);
    LogInfo("Set filtering status " + boolText(enabled));
    TimedAnswer answer;
    if (!host || !UrlFilteringCheckerImpl::isValidHost(*host)) {
        // A rule for an empty or malformed host would switch filtering for other sites.
        LogWarn("Set filtering status " + boolText(enabled) + " refused: the page has no usable host: \"" +
                escapedForLog(url) + "\"");
        answer.error = ApiError::of(contract_error::cantSetFilteringStatus);
        answer.time = secondsSince1970();
        co_return answer;
    }
    bool succeeded = false;
    try {
        const auto rules = co_await enabledUserRuleTexts();
        auto edit = siteRules_.edit(*host, enabled, rules);
        // A missing edit is a failure, while an empty one means the rules already give the wanted
        // state and succeeds without touching them.
        succeeded = edit && (edit->empty() || co_await applyEdit(std::move(*edit), enabled));
    } catch (...) {
        LogError("Changing the user rules failed: " + describeError(std::current_exception()));
    }
    // Announced after a failure too, because applyEdit may have removed rules before its addition
    // failed.
    co_await notifyUserRulesChanged();
    if (!succeeded) {
        answer.error = ApiError::of(contract_error::cantSetFilteringStatus);
        LogWarn("Set filtering status " + boolText(enabled) + " failed");
    }
    answer.time = secondsSince1970();
    co_return answer;
}

Task<void> MainAppApiService::notifyUserRulesChanged() {
    try {
        // The whole list is read back after the change, so listeners get the result and not a
        // difference. They must take it out of the std::any as exactly the type getUserRules
        // returns. A failure here leaves the answer to the extension unchanged.
        auto rules = co_await deps_.filtersSupervisor->getUserRules();
        deps_.eventBus->post(AppEvent::userFilterChange, std::any(std::move(rules)));
    } catch (...) {
        LogError("Cannot announce the user rules: " + describeError(std::current_exception()));
    }
}

Task<std::optional<ApiError>> MainAppApiService::addRule(std::string rule, std::optional<std::string> pageUrl) {
    // A rule without its page could not be held to that page's site.
    if (!pageUrl) {
        LogWarn("Rule from the page refused (the call names no page): \"" + escapedForLog(rule) + "\"");
        co_return ApiError::of(contract_error::cantAddRule);
    }
    const auto host = validHost(*pageUrl);
    if (!host) {
        LogWarn("Rule from the page refused (the page has no usable host): \"" + escapedForLog(rule) + "\"");
        co_return ApiError::of(contract_error::cantAddRule);
    }
    // A set value is the reason for refusing; nothing means the rule may be added for this host.
    if (const auto refusal = pageRuleRefusal(rule, std::string_view(*host))) {
        LogWarn("Rule from the page refused (" + *refusal + "): \"" + escapedForLog(rule) + "\"");
        co_return ApiError::of(contract_error::cantAddRule);
    }
    bool added = false;
    try {
        added = co_await deps_.filtersSupervisor->addUserRule(rule);
    } catch (...) {
        LogError("Adding a rule from the page failed: " + describeError(std::current_exception()));
    }
    // A false answer and a caught exception end in the same error. Nothing is announced then,
    // since the addition is the only step and there is no earlier one to report.
    if (!added) co_return ApiError::of(contract_error::cantAddRule);
    co_await notifyUserRulesChanged();
    co_return std::nullopt;
}

Task<MainAppApiService::ReportAnswer> MainAppApiService::reportSite(std::string url) {
    ReportAnswer answer;
    try {
        answer.address = co_await deps_.supportService->reportSiteURL(url, kReportSource);
    } catch (...) {
        LogError("Cannot make the report address: " + describeError(std::current_exception()));
    }
    // Derived from the missing address, so an exception, which leaves it unset, needs no error
    // handling of its own.
    if (!answer.address) answer.error = ApiError::of(contract_error::cantCreateReportUrl);
    co_return answer;
}

Task<std::optional<ApiError>> MainAppApiService::openSafariSettings() {
    std::optional<std::string> identifier;
    try {
        identifier = co_await deps_.safariExtensionStatusManager->extensionsEnabledState();
    } catch (...) {
        LogError("Cannot tell which extension is off: " + describeError(std::current_exception()));
    }
    // When the lookup failed or named no extension, the general blocker is used, so
    // showPreferences gets an identifier in either case.
    const std::string shown = identifier ? *identifier : std::string(bundleIdentifier(SafariBlockerType::general));
    std::optional<ApiError> failure;
    try {
        co_await deps_.extensionPreferences->showPreferences(shown);
    } catch (...) {
        const auto text = describeError(std::current_exception());
        LogDebug("Failed to open safari preferences: " + text);
        // The separate domain matters: in the API's own domain code 1 is cantSetFilteringStatus,
        // while here protocolError() gives nothing and the text carries the cause.
        failure = ApiError{"ExtensionPreferences", 1, text};
    }
    co_return failure;
}

Task<void> MainAppApiService::telemetryPageViewEvent(std::string screenName) {
    telemetry::Pageview pageview{std::move(screenName), std::nullopt};
    telemetry::Event event = std::move(pageview);
    co_await deps_.telemetry->sendEvent(std::move(event));
}

Task<void> MainAppApiService::telemetryActionEvent(std::string screenName, std::string action) {
    // The action comes first and the screen name second, the reverse of the parameters. Both are
    // strings, so swapping them would still compile.
    telemetry::CustomEvent custom{std::move(action), std::move(screenName), std::nullopt, std::nullopt};
    telemetry::Event event = std::move(custom);
    co_await deps_.telemetry->sendEvent(std::move(event));
}

}  // namespace tessiva::app::extensionapi
