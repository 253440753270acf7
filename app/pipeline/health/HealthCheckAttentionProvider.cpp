/*
 * Decides whether protection needs the user's attention, by running checks from the blockers'
 * switches to the enabled filters and stopping at the first that decides. A check that finds
 * something logs its reason and answers true. Cards the user dismissed silence the update,
 * ad-blocking and annoyance checks; the switch, login item and blocker state checks come before
 * the cards are read and cannot be silenced. The filters index is fetched last, and only when one
 * of the two filter cards is still open.
 */
#include "app/pipeline/health/HealthCheckAttentionProvider.h"

#include <algorithm>
#include <array>
#include <set>

#include "shared/logger/Logger.h"

namespace tessiva::app {

namespace {

bool needsAttentionStatus(SafariExtension::Status status) {
    using S = SafariExtension::Status;
    return status == S::unknown || status == S::limitExceeded || status == S::converterError ||
           status == S::safariError;
}

// True for an empty list, so a group without recommended filters counts as fully enabled. Callers
// for whom that is wrong must test for empty first.
bool allEnabled(const std::vector<int64_t>& ids, const std::set<int64_t>& enabled) {
    return std::all_of(ids.begin(), ids.end(), [&](int64_t id) { return enabled.count(id) > 0; });
}

constexpr std::array<int64_t, 4> kAnnoyanceFilterIds{18, 19, 22, 21};

// Says which condition wants the user's attention, for the log.
bool needsAttentionBecause(const std::string& reason) {
    // Returns true so that a caller can log and answer in one co_return.
    LogDebug("Protection needs attention: " + reason);
    return true;
}

}  // namespace

HealthCheckAttentionProviderImpl::HealthCheckAttentionProviderImpl(
    std::shared_ptr<SafariExtensionStatusManager> statusManager, std::shared_ptr<SafariExtensionStateService> stateService,
    std::shared_ptr<LoginItemManager> loginItemManager, std::shared_ptr<UserSettingsServiceImpl> userSettingsService,
    std::shared_ptr<FiltersSupervisor> filtersSupervisor, std::shared_ptr<runtime::Clock> clock)
    : statusManager_(std::move(statusManager)),
      stateService_(std::move(stateService)),
      loginItemManager_(std::move(loginItemManager)),
      userSettingsService_(std::move(userSettingsService)),
      filtersSupervisor_(std::move(filtersSupervisor)),
      clock_(std::move(clock)) {}

// True means trouble: every status other than enabled counts, including one that awaits approval.
bool HealthCheckAttentionProviderImpl::loginItemStatus() {
    return loginItemManager_->helperStatus() != LoginItemManagerRegisterStatus::enabled;
}

runtime::Task<bool> HealthCheckAttentionProviderImpl::needsAttention() {
    const std::optional<std::string> disabledBlocker = co_await statusManager_->extensionsEnabledState();
    // A value here names a blocker that is switched off; an empty optional lets the checks go on.
    if (disabledBlocker) co_return needsAttentionBecause("the blocker " + *disabledBlocker + " is switched off");
    if (loginItemStatus()) co_return needsAttentionBecause("the login helper does not start at login");

    // The order decides which blocker is named in the log when several are in a bad state, as the
    // loop returns at the first.
    constexpr std::array<SafariBlockerType, 7> kOrder{
        SafariBlockerType::general, SafariBlockerType::privacy, SafariBlockerType::socialWidgetsAndAnnoyances,
        SafariBlockerType::security, SafariBlockerType::other, SafariBlockerType::custom, SafariBlockerType::advanced};
    for (const SafariBlockerType type : kOrder) {
        const CurrentExtensionState state = co_await stateService_->getState(type);
        if (needsAttentionStatus(state.status))
            co_return needsAttentionBecause("the blocker " + std::string(rawValue(type)) + " is " +
                                            std::string(rawValue(state.status)));
    }

    const auto cards = userSettingsService_->dismissedHealthCheckCardsData.get();
    const std::set<std::string> dismissed(cards.begin(), cards.end());
    if (!dismissed.count(kNoUpdatesCard)) {
        const double now = std::chrono::duration<double>(clock_->wallNow().time_since_epoch()).count();
        const double last = userSettingsService_->lastFiltersUpdateTime.get().unixSeconds;
        // Both times are seconds since the Unix epoch. The comparison is strict: an age of exactly
        // 604800 passes, 604801 does not. A last update in the future gives a negative age and
        // passes.
        if (now - last > kNoUpdatesAgeSeconds)
            co_return needsAttentionBecause("the filters were not updated for 7 days");
    }
    const bool adBlockingDismissed = dismissed.count(kAdBlockingDisabledCard) > 0;
    const bool annoyancesDismissed = dismissed.count(kAnnoyanceBlockingDisabledCard) > 0;
    // With both cards dismissed nothing below could answer true, so the index and the enabled ids
    // are not fetched.
    if (adBlockingDismissed && annoyancesDismissed) co_return false;

    const FiltersIndexRef index = co_await filtersSupervisor_->getFiltersIndex();
    const std::vector<int64_t> enabledIds = co_await filtersSupervisor_->getEnabledFilterIds();
    const std::set<int64_t> enabled(enabledIds.begin(), enabledIds.end());

    const auto& recommended = index->recommendedFiltersIdsByGroupDict();
    if (!adBlockingDismissed && !allEnabled(filterIdsOfGroup(recommended, index->definedGroups().adBlocking), enabled)) {
        co_return needsAttentionBecause("a recommended ad-blocking filter is off");
    }
    if (annoyancesDismissed) co_return false;
    const auto& social = filterIdsOfGroup(recommended, index->definedGroups().socialWidgets);
    // Having all recommended social filters on is enough to skip the annoyance check. The empty
    // test matters, because allEnabled is true for an empty list and would end the check with no
    // filter on.
    if (!social.empty() && allEnabled(social, enabled)) co_return false;
    // One enabled filter of the four is enough.
    if (std::none_of(kAnnoyanceFilterIds.begin(), kAnnoyanceFilterIds.end(),
                     [&](int64_t id) { return enabled.count(id) > 0; })) {
        co_return needsAttentionBecause("no annoyance filter is on");
    }
    co_return false;
}

}  // namespace tessiva::app
