/*
 * Derives a window's icon and badge purely from the values passed in, settling the icon first,
 * since an off icon carries no badge.
 */
#include "extension/toolbar/ToolbarDecision.h"

#include <cstdint>

namespace tessiva::extension {

std::string badgeText(int64_t total) {
    if (total <= 0) return {};
    if (total < 100) return std::to_string(total);
    return "\u221E";
}

ToolbarAppearance decideToolbar(const Store::State& state, const TabStats& stats, bool showBadge) {
    const bool active = state.mainAppRunning && state.xpcAvailable &&
                        state.onboardingStatus != Store::OnboardingStatus::notCompleted && state.protectionEnabled;
    // A page without an address is never paused.
    const bool paused = !stats.url.empty() && state.pausedUrls.contains(stats.url);
    if (!active || paused) return {ToolbarImage::off, {}};
    if (!showBadge) return {ToolbarImage::on, {}};
    int64_t total = 0;
    // A sum beyond the type's range is held at INT64_MAX and so shows "∞"; a wrapped, negative
    // total would show no badge.
    if (__builtin_add_overflow(stats.adsBlocked, stats.trackersBlocked, &total)) total = INT64_MAX;
    return {ToolbarImage::on, badgeText(total)};
}

}  // namespace tessiva::extension
