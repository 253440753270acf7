#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/storage/settings/SharedSettingsStorage.h"
#include "extension/browser/Browser.h"
#include "extension/host/EngineBuilds.h"
#include "shared/monitors/InotifySource.h"

namespace tessiva::extension {

// What every site's page gets from the host depends on three things only: whether
// protection is on, whether advanced blocking is on, and the build of the advanced
// rules in place (every change of user rules, allowlist or filters ends in a new one).
// The browser keeps every site's rules to run them before the page's first script; this
// tells the browser each new state at once, with the rules that hold under it, so that it
// replaces what it kept under another one before the sites' next loads.
class SiteRulesState final : public std::enable_shared_from_this<SiteRulesState> {
public:
    struct Dependencies {
        std::shared_ptr<Browser> browser;
        std::shared_ptr<app::SharedSettingsStorage> settings;
        std::shared_ptr<EngineBuilds> builds;
        // Where the three change: the shared settings' folder and the engine's folder.
        std::vector<std::filesystem::path> folders;
        // Every site's rules under the state now (siteRulesCatalog).
        std::function<nlohmann::json()> catalog;
    };
    static std::shared_ptr<SiteRulesState> make(Dependencies dependencies);
    ~SiteRulesState();

    // The state now, as the browser is told it.
    std::string current();
    // Tells the browser the state now (soon, from the pool), then each change the folders
    // show.
    void start();
    // Tells the browser the state when it differs from the last one told (the main
    // application's pushes and its return call this too).
    void check();

private:
    explicit SiteRulesState(Dependencies dependencies) : deps_(std::move(dependencies)) {}

    const Dependencies deps_;
    std::mutex checkMutex_;
    std::mutex mutex_;
    std::string told_;
    bool started_ = false;
    // Its thread is joined before the members it uses go.
    std::unique_ptr<InotifySource> watcher_;
};

}  // namespace tessiva::extension
