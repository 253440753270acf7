#include "app/pipeline/host/ContentBlockerHostSetup.h"

#include <cstdlib>
#include <map>
#include <string>

#include "app/storage/blockers/SafariBlockerType.h"
#include "app/storage/folders/FileStorage.h"
#include "app/storage/support/ProductIdentifiers.h"
#include "shared/logger/Logger.h"

namespace tessiva::app {

unsigned compileWorkersSetting() {
    const char* text = std::getenv(kCompileWorkersVariable);
    if (!text || !*text) return 0;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (*end != '\0' || value < 1 || value > 1024) {
        LogError(std::string(kCompileWorkersVariable) + "=" + text +
                 " is not a number of workers from 1 to 1024; using one per online core");
        return 0;
    }
    return static_cast<unsigned>(value);
}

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
    return std::make_shared<platform::ContentBlockerHost>(std::move(blockers), paths.storeDirectory, paths.stateFile,
                                                         platform::ContentBlockerHost::Workers{{}, compileWorkersSetting()});
}

}  // namespace tessiva::app
