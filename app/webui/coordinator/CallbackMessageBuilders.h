/*
 * Groups the conversion functions through which application values become the messages pushed to
 * pages, so that the coordinator needs to know only their signatures.
 */
#pragma once

#include <functional>
#include <vector>

#include "app/core/info/ProductInfo.h"
#include "app/pipeline/index/FiltersIndex.h"
#include "app/pipeline/state/BlockerState.h"
#include "app/pipeline/state/BlockerStateService.h"
#include "app/pipeline/supervisor/FiltersSupervisor.h"
#include "app/storage/settings/Theme.h"
#include "app/urlfilter/state/URLFilterUIState.h"
#include "app/webui/rpc/UiRpcServices.h"
#include "flm/client/FLMModel.h"

namespace tessiva::webui {

// The conversions from application values to push messages; the RPC service
// implementations own them and hand them to the coordinator.
struct CallbackMessageBuilders {
    // As with the other members, this is empty until assigned, and calling an empty std::function
    // throws std::bad_function_call. The coordinator calls builders without checking them, so a
    // builder must be set before its event is posted.
    std::function<ui::FiltersStatus(const flm::FiltersUpdateResult&)> filtersStatus;
    // Receives the state only; the coordinator has already judged the activity.
    std::function<ui::SafariExtensionUpdate(const app::CurrentExtensionState&)> safariExtensionUpdate;
    std::function<ui::EffectiveThemeValue(app::Theme)> effectiveTheme;
    std::function<ui::ImportStatus(const app::ImportStatusDTO&)> importStatus;
    std::function<std::vector<ui::UserRule>(const std::vector<flm::FilterRule>&)> userRules;
    std::function<ui::FiltersIndex(const app::FiltersIndex&)> filtersIndex;
    std::function<ui::URLFilterState(const app::URLFilterUIState&)> urlFilterState;
};

}  // namespace tessiva::webui
