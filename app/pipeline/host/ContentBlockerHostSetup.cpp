#include "app/pipeline/host/ContentBlockerHostSetup.h"

#include <map>
#include <string>

#include "app/storage/blockers/SafariBlockerType.h"
#include "app/storage/folders/FileStorage.h"
#include "app/storage/support/ProductIdentifiers.h"

namespace tessiva::app {

ContentBlockerHostPaths ContentBlockerHostPaths::inGroupFolder(const std::filesystem::path& groupFolder) {
    const auto base = groupFolder / kAppSupportPrefix / "ContentBlockers";
    return {base / "Store", base / "states.json"};
}

std::shared_ptr<platform::ContentBlockerHost> makeContentBlockerHost(const FileStorageProtocol& convertedFilters,
                                                                     const ContentBlockerHostPaths& paths) {
    std::map<std::string, platform::ContentBlockerHost::Blocker> blockers;
    for (auto type : allSafariBlockerTypes()) {
        const bool contentBlocker = type != SafariBlockerType::advanced;
        const FileExtension ext = contentBlocker ? FileExtension("json") : std::nullopt;
        blockers.emplace(std::string(bundleIdentifier(type)),
                         platform::ContentBlockerHost::Blocker{
                             convertedFilters.fileURL(std::string(ruleFileName(type)), ext), contentBlocker});
    }
    return std::make_shared<platform::ContentBlockerHost>(std::move(blockers), paths.storeDirectory, paths.stateFile);
}

}  // namespace tessiva::app
