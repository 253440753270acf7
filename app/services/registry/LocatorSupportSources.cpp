/*
 * Answers the support report's questions, mostly from the locator's services, which are asked
 * afresh at each call, so no answer is cached here. Some methods await a service's own task, while
 * others read settings or storage directly on the calling thread. What is converted on the way is
 * small: an error text, a date and two groups of values are brought into the report's own types.
 * Rule files are looked up on disk, and a file that cannot be found is reported as nothing rather
 * than as an error.
 */
#include "app/services/registry/LocatorSupportSources.h"

#include <algorithm>

#include "app/services/about/ThirdPartyDependencies.h"

namespace tessiva::app::services {

runtime::Task<std::vector<flm::FilterInfo>> LocatorSupportSources::enabledFilters() {
    // The task gets a name before it is awaited, so that no temporary lives inside the co_await
    // expression; the other awaiting methods here keep the same shape.
    runtime::Task<std::vector<flm::FilterInfo>> work = locator_.filtersSupervisor()->getEnabledFilters();
    co_return co_await std::move(work);
}

runtime::Task<std::vector<flm::FilterInfo>> LocatorSupportSources::allFilters() {
    runtime::Task<std::vector<flm::FilterInfo>> work = locator_.filtersSupervisor()->getAllFilters();
    co_return co_await std::move(work);
}

runtime::Task<std::vector<flm::FilterRule>> LocatorSupportSources::userRules() {
    runtime::Task<std::vector<flm::FilterRule>> work = locator_.filtersSupervisor()->getUserRules();
    co_return co_await std::move(work);
}

std::vector<std::pair<std::string, std::string>> LocatorSupportSources::thirdPartyDependencies() {
    std::vector<std::pair<std::string, std::string>> out;
    // The namespace qualifier is needed: inside this method the bare name would find the method
    // itself, not the free function that lists the components.
    for (const auto& component : services::thirdPartyDependencies()) out.emplace_back(component.name, component.version);
    return out;
}

SupportSources::DiagnosticSettings LocatorSupportSources::currentSettings() {
    // One copy is taken, so the flags below come from the same reading of the settings.
    const AppSettings settings = locator_.userSettingsService()->currentSettings();
    // Values are matched to DiagnosticSettings by position, so their order must follow that type's
    // fields.
    return {settings.autoFiltersUpdate, settings.realTimeFiltersUpdate, settings.debugLogging};
}

bool LocatorSupportSources::advancedRules() { return locator_.environment().sharedSettings->advancedRules(); }

bool LocatorSupportSources::brakvelExtra() { return locator_.userSettingsManager()->brakvelExtra(); }

bool LocatorSupportSources::protectionEnabled() { return locator_.environment().sharedSettings->protectionEnabled(); }

runtime::Task<SafariExtension::Status> LocatorSupportSources::blockerStatus(SafariBlockerType type) {
    runtime::Task<CurrentExtensionState> work = locator_.safariExtensionStateService()->getState(type);
    const CurrentExtensionState state = co_await std::move(work);
    co_return state.status;
}

// The stored "never" (year 1) lies outside the clock's range: such dates are clamped to
// one far enough back to read as never, yet near enough that an age can be computed.
std::chrono::system_clock::time_point LocatorSupportSources::lastFiltersUpdate() {
    // About 127 years before 1970, so around 1843. Year 1 is near -6.2e10 seconds, while a 64-bit
    // nanosecond clock reaches only about 9.2e9 seconds either way; from this floor to the present
    // is under 6e9, which still fits.
    constexpr double kEarliestSeconds = -4.0e9;
    const double seconds =
        std::max(kEarliestSeconds, locator_.userSettingsService()->lastFiltersUpdateTime.get().unixSeconds);
    // The clamp has to come before this cast, because converting a floating-point value that the
    // clock's integer type cannot hold is undefined.
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(seconds)));
}

runtime::Task<std::string> LocatorSupportSources::applicationId() {
    runtime::Task<std::string> work = locator_.productInfoStorage()->applicationId();
    co_return co_await std::move(work);
}

runtime::Task<URLFilterState> LocatorSupportSources::urlFilterState() {
    runtime::Task<URLFilterState> work = locator_.urlFilterService()->getState();
    co_return co_await std::move(work);
}

SupportSources::BloomMetadata LocatorSupportSources::bloomMetadata() {
    const auto stored = locator_.urlFilterBloomMetadataStorage()->metadata();
    // With nothing stored, the report gets a default-made BloomMetadata instead of an error.
    if (!stored) return {};
    return {stored->rulesCount, stored->timeUpdated};
}

std::optional<int64_t> LocatorSupportSources::protectionLevelOption() {
    return locator_.sharedKeychainStorage()->urlFilterProtectionLevelOption();
}

std::optional<std::string> LocatorSupportSources::lastError() {
    std::string error = locator_.userSettingsManager()->lastError();
    // The settings manager gives an empty text when there is no error; the report expects nothing
    // in that case.
    if (error.empty()) return std::nullopt;
    return error;
}

// Blocker and mail rule files both live in the converted-filters folder.
std::optional<std::filesystem::path> LocatorSupportSources::convertedFile(const std::string& relativeName) const {
    const auto& storage = locator_.environment().sharedFiltersStorage;
    if (!storage) return std::nullopt;
    // The name must be relative: given an absolute path, this operator would drop the folder and
    // use the name alone.
    const auto path = storage->originDir() / relativeName;
    std::error_code error;
    // The error_code form does not throw, so a missing file, a folder or a failed check all end as
    // nothing.
    if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
    return path;
}

runtime::Task<std::optional<std::filesystem::path>> LocatorSupportSources::blockerRulesFile(
    const std::string& relativeName) {
    // The coroutine holds only a reference to the name, so the caller's string must stay alive
    // until this lookup has run.
    co_return convertedFile(relativeName);
}

runtime::Task<std::optional<std::filesystem::path>> LocatorSupportSources::mailRulesFile(
    const std::string& relativeName) {
    co_return convertedFile(relativeName);
}

}  // namespace tessiva::app::services
