#pragma once

#include <optional>

#include "extension/popup/store/StoreAction.h"
#include "extension/popup/store/StoreEffect.h"
#include "platform/runtime/Runtime.h"

namespace tessiva::extension {

// What the popup store needs of the effect runner.
class EffectRunning {
public:
    virtual ~EffectRunning() = default;

    // Carries out one effect; the action to send back, if any. Never throws.
    virtual runtime::Task<std::optional<Store::Action>> run(Store::Effect effect) = 0;

    // Keeps `handle` as the category's current task and gives back the one kept
    // before; cancels nothing itself.
    virtual std::optional<runtime::TaskHandle> registerTask(runtime::TaskHandle handle,
                                                            Store::CancellationCategory category) = 0;
};

}  // namespace tessiva::extension
