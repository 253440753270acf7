#pragma once

#include <memory>

#include "app/storage/folders/FileStorage.h"
#include "app/storage/settings/SharedSettingsStorage.h"

namespace tessiva::app {

// The shared storage that the main application and the extension host open the same
// way: the group settings and the folder of converted filters (which also holds the
// advanced-blocking engine's files). One per process, made on first use.
class SharedDIContainer {
public:
    static SharedDIContainer& shared();

    SharedDIContainer(std::shared_ptr<SharedSettingsStorage> settings, std::shared_ptr<TSFileManager> fileManager);

    const std::shared_ptr<SharedSettingsStorage> sharedSettingsStorage;
    const std::shared_ptr<FiltersStorageImpl> filtersStorage;
};

}  // namespace tessiva::app
