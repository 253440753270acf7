#pragma once

#include <vector>

#include "extension/popup/store/StoreAction.h"
#include "extension/popup/store/StoreEffect.h"
#include "extension/popup/store/StoreState.h"

namespace tessiva::extension::Store {

struct Reduction {
    State state;
    // In the order in which they are to be started.
    std::vector<Effect> effects;
};

// The popup's state machine: the next state and the effects for one action. Pure: no
// input or output, no clock, nothing kept between calls; it never fails.
Reduction reduce(State state, const Action& action);

}  // namespace tessiva::extension::Store
