#pragma once

#include <string>
#include <vector>

#include "app/pipeline/index/FiltersIndex.h"
#include "app/pipeline/state/BlockerState.h"
#include "app/storage/settings/Theme.h"
#include "app/webui/rpc/UiRpcServices.h"
#include "flm/client/FLMModel.h"

namespace tessiva::app::services {

// Domain records to the pages' messages and back. Pure: any thread.
ui::Filter makeFilterMessage(const flm::FilterInfo& filter, int64_t rulesCount);
// A list not installed yet: id 0, the custom group, disabled, untrusted.
ui::Filter makeCustomFilterPreviewMessage(const flm::FilterMetadata& metadata, int64_t customGroupId);
ui::FiltersIndex makeFiltersIndexMessage(const FiltersIndex& index);
std::vector<ui::UserRule> makeUserRulesMessage(const std::vector<flm::FilterRule>& rules);
std::vector<flm::FilterRule> makeFilterRules(const google::protobuf::RepeatedPtrField<ui::UserRule>& rules);
ui::SafariExtension makeSafariExtensionMessage(const CurrentExtensionState& state);

// Whole seconds since 1970 of an internet date-time with a time zone
// ("2024-05-01T10:00:00Z", "…+02:00", fractions allowed); 0 when it does not parse.
int64_t internetDateTimeSeconds(const std::string& text);

// The look the pages draw for a theme option: the system option follows the appearance.
ui::EffectiveThemeValue effectiveTheme(Theme theme, bool systemIsDark);
// A stored theme option: 1 light, 2 dark, anything else the system's.
Theme normalizedTheme(int64_t stored);

}  // namespace tessiva::app::services
