#pragma once

#include "app/core/async/RestartableService.h"

namespace tessiva::app {

// The Mail blocker's ruleset update.
class MailFiltersUpdater : public virtual RestartableService {
public:
    virtual void requestUpdate() = 0;
};

// The variant the application wires: Mail update requests are ignored and no ruleset
// file is written.
class MailFiltersUpdaterNoOp final : public RestartableServiceBase, public MailFiltersUpdater {
public:
    void requestUpdate() override {}
};

}  // namespace tessiva::app
