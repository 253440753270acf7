#include "app/storage/containers/SharedDIContainer.h"

namespace tessiva::app {

SharedDIContainer::SharedDIContainer(std::shared_ptr<SharedSettingsStorage> settings,
                                     std::shared_ptr<TSFileManager> fileManager)
    : sharedSettingsStorage(std::move(settings)),
      // Its own file service, not the one of the main application's service locator.
      filtersStorage(std::make_shared<FiltersStorageImpl>(
          std::make_shared<GroupFolderFileServiceImpl>(std::move(fileManager)))) {}

SharedDIContainer& SharedDIContainer::shared() {
    // Thread-safe once-initialisation: racing first uses build one container.
    static SharedDIContainer container(std::make_shared<SharedSettingsStorageImpl>(),
                                       std::make_shared<TSFileManagerImpl>());
    return container;
}

}  // namespace tessiva::app
