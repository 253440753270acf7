#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/FileLock.h"
#include "engine/EngineDigests.h"
#include "engine/EngineMeta.h"
#include "engine/FilterEngine.h"
#include "engine/ParsedRule.h"
#include "engine/Schema.h"

namespace tessiva::engine {

class WebExtensionError : public std::runtime_error {
public:
    enum class Kind { containerURLNotFound, containerURLCreationFailed, buildEngineFailed };
    WebExtensionError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// The advanced-blocking container: owns the ".webext" folder inside the folder it is
// created over. The main application builds the engine files from the advanced rules
// text; every program looks pages up and picks up newer builds through "meta.bin".
class WebExtension {
public:
    using Scriptlet = engine::Scriptlet;

    struct Configuration {
        std::vector<std::string> css;
        std::vector<std::string> extendedCss;
        std::vector<std::string> js;
        std::vector<Scriptlet> scriptlets;
        double engineTimestamp = 0;
        bool operator==(const Configuration&) const = default;
    };

    struct BuildReport {
        std::uint32_t rulesCount = 0;
        std::size_t skippedTooLong = 0;
        std::vector<std::string> unreadableScriptlets;
    };

    // Creates ".webext" and its lock file when missing; throws WebExtensionError
    // (containerURLCreationFailed).
    WebExtension(const std::filesystem::path& containerURL, std::shared_ptr<const AdvancedRuleParser> parser);

    // Finds the application-group container of a group identifier.
    using ContainerLocator = std::function<std::optional<std::filesystem::path>(const std::string& groupID)>;
    // The process-wide container for the group and the parser's Safari version, made on
    // first request; throws WebExtensionError (containerURLNotFound) and the errors of
    // the constructor.
    static std::shared_ptr<WebExtension> shared(const std::string& groupID,
                                                std::shared_ptr<const AdvancedRuleParser> parser,
                                                const ContainerLocator& locator);

    // Builds every engine file from the rules text, replacing each atomically with
    // "meta.bin" last; on failure the previous build stays whole. Throws
    // WebExtensionError (buildEngineFailed). The container's loaded engine is not
    // changed: it picks the build up through "meta.bin" like any other process.
    std::shared_ptr<FilterEngine> buildFilterEngine(const std::string& rules, BuildReport* report = nullptr);

    // The rules for a page and its top-level page, or nothing when no engine is
    // available. Never throws.
    std::optional<Configuration> lookup(std::string_view pageUrl, std::optional<std::string_view> topUrl);

    // Every host a rule of the build in place names (whether it permits or excepts it,
    // or whether its address pattern starts with "||host"), sorted and each once; rules
    // for a domain under any public suffix ("name.*") name no host. Empty when no engine
    // is available. Never throws.
    std::vector<std::string> namedHosts();

    // Loads the newest build, as a lookup does (a damaged build is rebuilt from the
    // rules text and logged); whether an engine is there to answer lookups.
    bool hasEngine();

    // What of the last build on disk is damaged (a file that no longer matches the
    // digest recorded when it was built, or a missing record), or nothing when it is
    // whole or there is no build yet. A damaged rules text is never rebuilt from: only
    // a new build from the filter rules mends it.
    std::optional<std::string> filesDamage() const;

    const std::filesystem::path& baseURL() const { return baseURL_; }
    double engineTimestamp() const;
    bool hasFileLock() const { return fileLock_ != nullptr; }

private:
    std::filesystem::path file(const char* name) const { return baseURL_ / name; }
    std::shared_ptr<FilterEngine> currentEngine(double& timestamp);
    // Throws when the build is missing or damaged, a file whose bytes differ from the
    // recorded digest among them.
    std::shared_ptr<FilterEngine> openBuild();
    // Nothing, and the reason in `damage` when the stamp is damaged (empty when there
    // simply is no build yet).
    std::optional<EngineMeta> readMeta(std::string& damage) const;
    std::shared_ptr<FilterEngine> rebuildFromPlainRules(double& timestamp);
    // With the lock held: the digests of the last build, or nothing and the reason.
    std::optional<EngineDigests> readDigests(std::string& damage) const;
    static std::string mismatchOf(const char* name);
    // With the lock held: the first of `names` whose bytes differ from the recorded digest.
    std::optional<std::string> damageOf(std::initializer_list<const char*> names) const;
    Configuration makeConfiguration(const std::vector<RuleRef>& rules, double timestamp) const;

    std::filesystem::path baseURL_;
    std::shared_ptr<const AdvancedRuleParser> parser_;
    std::unique_ptr<FileLock> fileLock_;
    mutable std::mutex stateMutex_;
    std::shared_ptr<FilterEngine> filterEngine_;
    double engineTimestamp_ = 0;
    // The stamp of a build that could not be opened, so it is not opened again.
    double refusedTimestamp_ = 0;
    bool repairFailed_ = false;
};

}  // namespace tessiva::engine
