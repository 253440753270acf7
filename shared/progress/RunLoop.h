#pragma once

#include <functional>

#include "platform/runtime/Runtime.h"

namespace tessiva {

// Runs `block` on `loop` and returns once it has run there. Never call it from the
// loop's own thread, and only while the loop runs: the call would not return.
void performSync(runtime::Executor loop, const std::function<void()>& block);

}  // namespace tessiva
