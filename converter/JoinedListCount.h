#pragma once

#include <cstddef>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace tessiva::converter {

// A browser that loads one rule file for all the blockers compiles their rules as one
// blocker: filters each blocker's count let through may together pass what one blocker
// may hold. Counts the entries of such a joined list (each the JSON text of one entry,
// in list order) as a conversion counts one blocker's, and names the entries WebKit's
// automata of the whole list cannot hold: their places in the list and why, in order.
// An entry that is not a content-blocker rule is not counted.
std::vector<std::pair<std::size_t, std::string>> entriesPastJoinedListBound(const std::vector<std::string>& entries,
                                                                            std::stop_token stop = {});

}  // namespace tessiva::converter
