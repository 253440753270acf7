/*
 * Ties the product's blocker types to the platform's content-blocker host. The host is built from
 * the converted-filters storage, paths below the group folder and the compile-worker setting. Once
 * built, it can also be handed to the converter as its selector probe, which holds it only weakly.
 */
#include "app/pipeline/host/ContentBlockerHostSetup.h"

#include <map>
#include <string>

#include "app/storage/blockers/SafariBlockerType.h"
#include "app/storage/folders/FileStorage.h"
#include "app/storage/support/ProductIdentifiers.h"
#include "converter/ConversionResult.h"
#include "converter/InstalledWebKit.h"
#include "shared/logger/Logger.h"

namespace tessiva::app {

unsigned compileWorkersSetting(const platform::UserDefaults& defaults) {
    // Checked first because an unset key is a normal state and must not reach the error below.
    if (!defaults.object(kCompileWorkersKey)) return 0;
    const int64_t value = defaults.integerForKey(kCompileWorkersKey);
    // Both 0 and 1025 are logged and give 0, as an unset key does; 1 and 1024 pass. The range also
    // keeps the cast below from losing bits or the sign.
    if (value < 1 || value > 1024) {
        LogError(std::string("The setting ") + kCompileWorkersKey +
                 " is not a number of workers from 1 to 1024; using one per online core");
        return 0;
    }
    return static_cast<unsigned>(value);
}

ContentBlockerHostPaths ContentBlockerHostPaths::inGroupFolder(const std::filesystem::path& groupFolder) {
    const auto base = groupFolder / kAppSupportPrefix / "ContentBlockers";
    return {base / "Store", base / "states.json", base / "update-record"};
}

std::shared_ptr<platform::ContentBlockerHost> makeContentBlockerHost(const FileStorageProtocol& convertedFilters,
                                                                     const ContentBlockerHostPaths& paths,
                                                                     const platform::UserDefaults& settings,
                                                                     std::shared_ptr<runtime::Clock> clock) {
    std::map<std::string, platform::ContentBlockerHost::Blocker> blockers;
    for (auto type : allSafariBlockerTypes()) {
        const bool contentBlocker = type != SafariBlockerType::advanced;
        // The advanced type is registered too, but without a file extension and flagged as no
        // content blocker.
        const FileExtension ext = contentBlocker ? FileExtension("json") : std::nullopt;
        blockers.emplace(std::string(bundleIdentifier(type)),
                         platform::ContentBlockerHost::Blocker{
                             convertedFilters.fileURL(std::string(ruleFileName(type)), ext), contentBlocker});
    }
    auto host = std::make_shared<platform::ContentBlockerHost>(
        std::move(blockers), paths.storeDirectory, paths.stateFile,
        platform::ContentBlockerHost::Workers{{}, compileWorkersSetting(settings), std::chrono::minutes(30),
                                              std::move(clock), {}});
    host->useEmptyPlaceholder(std::string(converter::ConversionResult::EMPTY_RESULT_JSON));
    return host;
}

void judgeSelectorsByHostWebKit(std::weak_ptr<const platform::ContentBlockerHost> host) {
    // The probe is set statically on the converter and may outlive the host, hence the weak
    // pointer.
    converter::InstalledWebKit::setSelectorProbe(
        [host](const std::vector<std::string>& samples) -> std::optional<converter::InstalledWebKit::SelectorFindings> {
            // Keeps the host alive for the length of the probe. A host that is gone and a probe
            // without a result both give nullopt.
            const auto strong = host.lock();
            if (!strong) return std::nullopt;
            auto found = strong->probeHidingSelectors(samples);
            if (!found) return std::nullopt;
            return converter::InstalledWebKit::SelectorFindings{
                std::move(found->webKitVersion), std::move(found->dropped), std::move(found->unanswered)};
        });
}

}  // namespace tessiva::app
