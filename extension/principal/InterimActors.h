#pragma once

#include <memory>

#include "app/storage/settings/SharedSettingsStorage.h"
#include "extension/principal/HostActors.h"

namespace tessiva::extension {

// The actors while the statistics and toolbar actors are not part of the build: the
// toolbar refreshes on every request and shows the protection switch without counts,
// and the counts are not kept (said once in the log).
HostActors makeInterimActors(std::shared_ptr<app::SharedSettingsStorage> settings);

}  // namespace tessiva::extension
