#pragma once

#include <cstddef>
#include <functional>
#include <vector>

namespace tessiva::platform {

// Finds the entries of a rule file of `entryCount` entries that each, alone, keep a
// compile from ending within its bounds. `chokes` compiles the entries at the given
// positions and tells whether it was stopped at a bound. The entries are split into
// `parts` groups and only a group that chokes is split again, so one such entry among
// n costs about log(n)/log(parts) stopped compiles, and the good groups together about
// one whole compile per level. Returns the positions found, in order; nothing when
// no single entry chokes (the whole was too much, not one entry) or every one does (the
// worker fails whatever it is given).
std::vector<std::size_t> findChokingEntries(std::size_t entryCount,
                                            const std::function<bool(const std::vector<std::size_t>&)>& chokes,
                                            std::size_t parts = 16);

}  // namespace tessiva::platform
