#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "app/settingsexchange/model/FilterTransferRecords.h"

namespace tessiva::app {

// Why a list of user rules brought in from elsewhere cannot be saved whole, or nothing
// when it can. Each rule is checked as every path that stores user rules checks it (a
// text holding a line break is never cut into lines nobody wrote as rules with flags
// they never had). A list longer than a content blocker holds is refused too, since
// every conversion would cut it.
std::optional<std::string> userRulesRefusal(const std::vector<FilterRuleDTO>& rules);

// Takes out of `rules` each rule no path may store (far too long, a control character,
// only blanks), so that one such rule costs only itself where the rest can be kept; for
// each, a text naming it for the log: its number, its start shown escaped, and why.
std::vector<std::string> takeOutUnsavableRules(std::vector<FilterRuleDTO>& rules);

// Takes out of `rules` each rule holding U+0085, U+2028 or U+2029, named as above: an
// older version stored such a rule whole and exports it, but no save takes it now, so it
// costs only itself when its own export comes back.
std::vector<std::string> takeOutRulesWithUnicodeLineBreaks(std::vector<FilterRuleDTO>& rules);

// The count alone, for a list counted before it is parsed: brought from elsewhere, it
// has no stored list to keep, so the bound of what a content blocker holds applies.
std::optional<std::string> userRulesCountRefusal(std::size_t count);

}  // namespace tessiva::app
