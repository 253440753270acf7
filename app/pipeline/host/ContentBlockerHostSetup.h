#pragma once

#include <filesystem>
#include <memory>

#include "platform/contentblocker/ContentBlockerHost.h"

namespace tessiva::app {

class FileStorageProtocol;

// Where the content-blocker host keeps its work in the group container: the compiled
// blockers (a WebKit content-filter store, one filter per bundle identifier) and the
// enabled state of each blocker.
struct ContentBlockerHostPaths {
    std::filesystem::path storeDirectory;
    std::filesystem::path stateFile;

    static ContentBlockerHostPaths inGroupFolder(const std::filesystem::path& groupFolder);
};

// How many blocker compiles run at once: a whole number from 1 up; unset, one per
// online core.
inline constexpr const char* kCompileWorkersVariable = "TESSIVA_COMPILE_WORKERS";
unsigned compileWorkersSetting();

// The host of the product's blockers: each of the six content blockers by its bundle
// identifier, reading its rule file from the converted-filters storage, and the
// browser extension (known for its enabled state only).
std::shared_ptr<platform::ContentBlockerHost> makeContentBlockerHost(const FileStorageProtocol& convertedFilters,
                                                                     const ContentBlockerHostPaths& paths);

}  // namespace tessiva::app
