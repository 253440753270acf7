#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "converter/Affinity.h"
#include "converter/ContentBlockerType.h"

namespace tessiva::converter {

// Spreads the lines of filter groups over the six content blockers. A group's lines go
// to its own blocker unless enclosed in "!#safari_cb_affinity(names)" …
// "!#safari_cb_affinity"; comments, blank lines and the directives are dropped.
namespace AffinityRulesGrouper {

using Groups = std::vector<std::pair<ContentBlockerType, std::vector<std::string>>>;
using Grouped = std::map<ContentBlockerType, std::vector<std::string>>;

// Always holds all six blockers. Lines are trimmed of white space other than line
// breaks and keep their order, group after group; a block left open ends with its
// group. A first line naming "Adblock Plus" (a list header) is dropped.
Grouped group(const Groups& rules);

// The affinity an opening directive names, nothing when it names none.
std::optional<Affinity> parseAffinity(std::string_view directive);

// The line wrapped in an affinity block; unchanged without an affinity or when blank.
std::string rule(std::string_view line, std::optional<Affinity> affinity);

}  // namespace AffinityRulesGrouper
}  // namespace tessiva::converter
