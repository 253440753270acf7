#pragma once

#include <string>

#include "extension/host/TabStats.h"
#include "extension/popup/store/StoreState.h"
#include "extension/toolbar/ToolbarItem.h"

namespace tessiva::extension {

struct ToolbarAppearance {
    ToolbarImage image = ToolbarImage::off;
    // Empty for no badge.
    std::string badgeText;
    bool operator==(const ToolbarAppearance&) const = default;
};

// Protection is active when the main application runs and answers, onboarding is not
// known to be unfinished and protection is on; a page whose address the user paused
// shows the off icon. The badge counts ads and trackers, "∞" from 100 on.
ToolbarAppearance decideToolbar(const Store::State& state, const TabStats& stats, bool showBadge);

// The badge text of a total: empty for 0 (or less), the number up to 99, else "∞".
std::string badgeText(int64_t total);

}  // namespace tessiva::extension
