#pragma once

#include <cstdint>

namespace tessiva::flm {

// A number that moves after every write of the user rules and every opening of a
// database, in any filter-list manager of the process: a reader that sees the same
// number before two reads gets the same user rules, so it may keep what it read.
uint64_t userRulesVersion();
// Called once a write or an opening has finished (never before: a reader could take
// the old rules for the new number).
void userRulesChanged();

}  // namespace tessiva::flm
