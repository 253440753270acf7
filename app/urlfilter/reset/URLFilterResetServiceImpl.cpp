/*
 * Undoes URL filtering in a fixed order: the system configuration first, then two keychain items,
 * the Bloom metadata and finally the prefilter file. An exception from the first step is held back
 * while the local steps run and is then returned as a value. An unsupported platform counts as
 * success.
 */
#include "app/urlfilter/reset/URLFilterResetServiceImpl.h"

#include <fmt/format.h>

#include "app/urlfilter/service/URLFilterServiceError.h"
#include "shared/errors/Error.h"
#include "shared/logger/Logger.h"

namespace tessiva::app {

URLFilterResetServiceImpl::URLFilterResetServiceImpl(std::shared_ptr<URLFilterService> urlFilterService,
                                                     std::shared_ptr<Keychain> keychain,
                                                     std::shared_ptr<URLFilterBloomMetadataStorage> bloomMetadataStorage,
                                                     std::shared_ptr<GroupFolderFileService> groupFolderFileService)
    : urlFilterService_(std::move(urlFilterService)),
      keychain_(std::move(keychain)),
      bloomMetadataStorage_(std::move(bloomMetadataStorage)),
      groupFolderFileService_(std::move(groupFolderFileService)) {}

// The caller must check the returned pointer, because a failed removal is not thrown; null means
// that it succeeded or that the platform has no such filter. The coroutine uses its members after
// suspending, so the service must outlive the task.
runtime::Task<std::exception_ptr> URLFilterResetServiceImpl::reset() {
    std::exception_ptr failure;
    try {
        co_await urlFilterService_->removeConfiguration();
    } catch (...) {
        failure = std::current_exception();
    }
    // Tested before the general failure case, which would otherwise log an error and return it to
    // the caller.
    if (isServiceError(failure, URLFilterServiceError::Kind::unsupportedPlatform)) {
        LogDebug("URLFilter reset skipped: unsupported platform");
        failure = nullptr;
    } else if (failure) {
        LogError(fmt::format("URLFilter reset: failed to remove configuration: {}", describeError(failure)));
    }
    keychain_->remove(fullKey(KeychainItemKey::urlFilterEnabled), kSharedKeychainAccessGroup, kSharedKeychainService);
    keychain_->remove(fullKey(KeychainItemKey::urlFilterProtectionLevelOption), kSharedKeychainAccessGroup,
                      kSharedKeychainService);
    bloomMetadataStorage_->removeMetadata();
    // File access is offloaded so that it does not block the executor running this coroutine.
    auto removeFile = [this] { removePrefilterFile(); };
    runtime::Task<void> removal = runtime::offload<void>(std::move(removeFile));
    // Awaited so that the file step is finished when the caller resumes. Its outcome is only
    // logged and does not change the returned failure.
    co_await std::move(removal);
    co_return failure;
}

void URLFilterResetServiceImpl::removePrefilterFile() {
    // A missing file is the normal case when nothing was downloaded, so it ends here without a log
    // line.
    if (!groupFolderFileService_->fileExists(kURLFilterPrefilterFileName, std::nullopt)) return;
    if (groupFolderFileService_->removeFile(kURLFilterPrefilterFileName, std::nullopt))
        LogInfo("URLFilter prefilter file removed during reset");
    else
        LogError("Failed to remove URLFilter prefilter file during reset");
}

}  // namespace tessiva::app
