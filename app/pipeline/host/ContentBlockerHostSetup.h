#pragma once

#include <filesystem>
#include <memory>

#include "platform/contentblocker/ContentBlockerHost.h"
#include "platform/preferences/UserDefaults.h"

namespace tessiva::app {

class FileStorageProtocol;

// Where the content-blocker host keeps its work in the group container: the compiled
// blockers (a WebKit content-filter store, one filter per bundle identifier) and the
// enabled state of each blocker, beside which the host keeps what each blocker's row
// says of its last compile ("compile-notices.json").
struct ContentBlockerHostPaths {
    std::filesystem::path storeDirectory;
    std::filesystem::path stateFile;
    // Whether the blockers owe an update (the Safari update's durable record).
    std::filesystem::path updateRecord;

    static ContentBlockerHostPaths inGroupFolder(const std::filesystem::path& groupFolder);
};

// How many blocker compiles run at once, a setting of the main program's own defaults:
// a whole number from 1 to 1024; unset or anything else (logged), one per online core
// (returned as 0).
inline constexpr const char* kCompileWorkersKey = "compileWorkers";
unsigned compileWorkersSetting(const platform::UserDefaults& defaults);

// The host of the product's blockers: each of the six content blockers by its bundle
// identifier, reading its rule file from the converted-filters storage, and the
// browser extension (known for its enabled state only). `settings`: the main
// program's own defaults, for the number of compile workers; `clock` (real time when
// null) runs the workers' time limit. A rule file whose every entry WebKit drops
// compiles as the converter's placeholder.
std::shared_ptr<platform::ContentBlockerHost> makeContentBlockerHost(const FileStorageProtocol& convertedFilters,
                                                                     const ContentBlockerHostPaths& paths,
                                                                     const platform::UserDefaults& settings,
                                                                     std::shared_ptr<runtime::Clock> clock = nullptr);

// From now on the converter refuses the pseudo-classes and pseudo-elements that the
// host's WebKit drops, asking it (through a worker, once per WebKit version) at the
// first selector that needs it.
void judgeSelectorsByHostWebKit(std::weak_ptr<const platform::ContentBlockerHost> host);

}  // namespace tessiva::app
