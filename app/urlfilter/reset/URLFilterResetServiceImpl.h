#pragma once

#include <memory>

#include "app/core/lifecycle/AppReset.h"
#include "app/storage/folders/FileStorage.h"
#include "app/storage/keychain/Keychain.h"
#include "app/urlfilter/levels/URLFilterBloomMetadata.h"
#include "app/urlfilter/service/URLFilterService.h"

namespace tessiva::app {

// The prefilter data file the URL-filter extension downloads into the group container.
inline constexpr const char* kURLFilterPrefilterFileName = "urlfilter-prefilter-bloomfilterdata";

// Removes every trace of URL filtering: the system configuration, the intent and level
// items, the Bloom-filter metadata and the prefilter file. The local traces go even when
// the system refuses the removal.
class URLFilterResetServiceImpl final : public URLFilterResetService {
public:
    URLFilterResetServiceImpl(std::shared_ptr<URLFilterService> urlFilterService, std::shared_ptr<Keychain> keychain,
                              std::shared_ptr<URLFilterBloomMetadataStorage> bloomMetadataStorage,
                              std::shared_ptr<GroupFolderFileService> groupFolderFileService);

    runtime::Task<std::exception_ptr> reset() override;

private:
    void removePrefilterFile();

    std::shared_ptr<URLFilterService> urlFilterService_;
    std::shared_ptr<Keychain> keychain_;
    std::shared_ptr<URLFilterBloomMetadataStorage> bloomMetadataStorage_;
    std::shared_ptr<GroupFolderFileService> groupFolderFileService_;
};

}  // namespace tessiva::app
