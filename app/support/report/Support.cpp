/*
 * Gathers what a support request carries: a plain-text report on the application, attachments
 * holding that text, a set of rule files, and a link for reporting a site. The facts come from
 * sources_ and from env_, whose gaps the constructor fills. applicationState only returns its
 * text; the caller passes it on to generateAttachments or createAdditionalFilesDict. The
 * coroutines use members after suspending, so the object must outlive every task it has started.
 */
#include "app/support/report/Support.h"

#include <fmt/format.h>

#include <stdlib.h>

#include <cerrno>
#include <ctime>
#include <fstream>
#include <future>
#include <sstream>
#include <system_error>

#include "app/core/backend/ReportLink.h"
#include "app/urlfilter/state/URLFilterUIState.h"
#include "shared/logger/Logger.h"
#include "shared/support/SupportArchive.h"
#include "shared/sysinfo/SystemInfo.h"

namespace tessiva::app {
namespace {

const char* state(bool on) { return on ? "Enabled" : "Disabled"; }

struct BlockerLine {
    SafariBlockerType type;
    const char* label;
};

// The order of the lines; the queries run in the type's own order.
constexpr BlockerLine kBlockerLines[] = {
    {SafariBlockerType::general, "General"},   {SafariBlockerType::privacy, "Privacy"},
    {SafariBlockerType::security, "Security"}, {SafariBlockerType::socialWidgetsAndAnnoyances, "Social"},
    {SafariBlockerType::other, "Other"},       {SafariBlockerType::custom, "Custom"},
    {SafariBlockerType::advanced, "Advanced"},
};

// Names are relative and may include a folder, as the advanced one does. createAdditionalFilesDict
// keys its result by the last path component, so a location ending in .webext/rules.txt is stored
// as rules.txt.
std::string rulesFileName(SafariBlockerType type) {
    switch (type) {
        case SafariBlockerType::general: return "blocking-content-rules.json";
        case SafariBlockerType::privacy: return "blocking-content-rules-privacy.json";
        case SafariBlockerType::security: return "blocking-content-rules-security.json";
        case SafariBlockerType::socialWidgetsAndAnnoyances: return "blocking-content-rules-social.json";
        case SafariBlockerType::other: return "blocking-content-rules-other.json";
        case SafariBlockerType::custom: return "blocking-content-rules-custom.json";
        case SafariBlockerType::advanced: return ".webext/rules.txt";
    }
    // Reached only by a value outside the cases above. With no default label, compilers can warn
    // when a new enumerator is left out.
    return "";
}

// Gives 14 digits, year first, so stamps sort by time as text; the epoch becomes 19700101000000.
// Using UTC keeps the result independent of the local time zone.
std::string utcStamp(std::chrono::system_clock::time_point time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y%m%d%H%M%S", &tm);
    return buffer;
}

// Adapts plain texts to the archive library's item type. The map is taken by value so its texts
// can be moved out, and done receives the outcome directly from the library.
void defaultCreateArchive(const std::filesystem::path& destination, std::map<std::string, std::string> items,
                          std::function<void(std::exception_ptr)> done) {
    std::map<std::string, SupportItemValue> included;
    for (auto& [name, text] : items) included.emplace(name, std::move(text));
    SupportUtils::createArchive(destination, std::move(included), SupportLogsPurpose::supportReport, std::nullopt,
                                false, std::move(done));
}

}  // namespace

SupportImpl::SupportImpl(std::shared_ptr<SupportSources> sources, Environment environment)
    : sources_(std::move(sources)), env_(std::move(environment)) {
    // Each default applies only where the caller left the field unset or empty, which lets tests
    // fix the clock, folder and archive builder. The locale has no default and is reported as
    // given.
    if (!env_.clock) env_.clock = runtime::Clock::system();
    if (env_.temporaryFolder.empty()) env_.temporaryFolder = std::filesystem::temp_directory_path();
    if (!env_.createArchive) env_.createArchive = defaultCreateArchive;
    if (env_.osVersionString.empty()) env_.osVersionString = operatingSystemVersionString();
    if (env_.architecture.empty()) {
        const auto type = SystemInfo::getCPUType();
        // Any known type other than arm64 is reported as x86_64.
        env_.architecture = type == CPUType::unknown ? "unknown" : type == CPUType::arm64 ? "arm64" : "x86_64";
    }
}

std::string SupportImpl::ageText(std::chrono::system_clock::time_point now,
                                 std::chrono::system_clock::time_point then) {
    // Works in whole seconds with negatives raised to 0. For 11220 seconds, 11220 / 3600 gives 3
    // hours and 11220 / 60 % 60 = 187 % 60 gives 7 minutes. Days are not split off: 90000 seconds
    // read "25h 0m ago", and anything under a minute reads "0m ago".
    const auto seconds = std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(now - then).count());
    const int64_t hours = seconds / 3600;
    const int64_t minutes = seconds / 60 % 60;
    if (hours >= 1) return fmt::format("{}h {}m ago", hours, minutes);
    return fmt::format("{}m ago", minutes);
}

runtime::Task<std::string> SupportImpl::webProtectionSection() {
    URLFilterState filterState;
    // Only the state request is guarded: when it throws, this section says so and the rest of the
    // report still gets written.
    try {
        filterState = co_await sources_->urlFilterState();
    } catch (const std::exception& error) {
        LogWarn(std::string("System Wide Protection state unavailable for diagnostics: ") + error.what());
        co_return std::string("System Wide Protection:\n    State unavailable");
    }
    const auto metadata = sources_->bloomMetadata();
    const auto option = sources_->protectionLevelOption();
    // Option 1 means safe and 2 means family; a missing option or any other number falls back to
    // essential.
    const auto level = option == 1   ? URLFilterProtectionLevel::safe
                       : option == 2 ? URLFilterProtectionLevel::family
                                     : URLFilterProtectionLevel::essential;
    co_return diagnosticsSection(filterState, level, metadata.rulesCount, metadata.timeUpdated);
}

// Every awaited query finishes before the text is begun, so formatting runs without suspending.
// The queries run one after another, and an exception from one ends the whole report, except a
// failed URL filter state, which webProtectionSection turns into a line of text.
runtime::Task<std::string> SupportImpl::applicationState() {
    const auto enabled = co_await sources_->enabledFilters();
    const auto components = sources_->thirdPartyDependencies();
    const auto settings = sources_->currentSettings();
    const bool advancedRules = sources_->advancedRules();
    const bool extra = sources_->brakvelExtra();
    std::vector<std::string> blockerLines;
    std::map<SafariBlockerType, SafariExtension::Status> statuses;
    for (size_t i = 0; i < kSafariBlockerTypeCount; ++i) {
        // The cast relies on the enumerators running from 0 to kSafariBlockerTypeCount - 1 without
        // gaps. A type missed here would be inserted by the later statuses lookup with a default
        // value.
        const auto type = static_cast<SafariBlockerType>(i);
        statuses[type] = co_await sources_->blockerStatus(type);
    }
    const auto rules = co_await sources_->userRules();
    const auto all = co_await sources_->allFilters();
    const auto lastUpdate = sources_->lastFiltersUpdate();
    const auto applicationId = co_await sources_->applicationId();
    const auto webProtection = co_await webProtectionSection();
    const auto lastError = sources_->lastError();

    std::string text;
    text.reserve(443);
    text += "Application version: 3.0\nApplication channel: release\n\nApplication ID: " + applicationId;
    text += "\n\nPlatform: Mac OS X\nOS: " + env_.osVersionString;
    text += "\nArch: " + env_.architecture;
    text += "\nLocale: " + env_.locale;
    text += "\n\nModules versions:\n    ";
    for (size_t i = 0; i < components.size(); ++i) {
        // The separator goes before each item but the first, so the list leaves no trailing line
        // break; the lists below do the same.
        if (i) text += "\n    ";
        text += components[i].first + " version: " + components[i].second;
    }
    text += fmt::format("\n\nDiagnostic Settings:\n    Auto filters update: {}\n    Real-time filters update: {}\n"
                        "    Debug logging: {}",
                        state(settings.autoFiltersUpdate), state(settings.realTimeFiltersUpdate),
                        state(settings.debugLogging));
    text += fmt::format("\n\nFiltration: {}\n    Advanced rules: {}\n    Brakvel Extra: {}\n    Filters last updated: {}",
                        state(sources_->protectionEnabled()), state(advancedRules), state(extra),
                        ageText(env_.clock->wallNow(), lastUpdate));
    text += "\n\nExtensions:\n";
    for (size_t i = 0; i < std::size(kBlockerLines); ++i) {
        if (i) text += "\n";
        text += fmt::format("    {}: {}", kBlockerLines[i].label, SafariExtension::rawValue(statuses[kBlockerLines[i].type]));
    }
    text += "\n\n" + webProtection;
    size_t enabledRules = 0;
    // Adds 1 for each enabled rule. The status follows from this count alone, so a list with only
    // disabled rules reads "disabled".
    for (const auto& rule : rules) enabledRules += rule.isEnabled;
    text += fmt::format("\n\nUser Rules:\n    Enabled count: {}\n    Status: {}", enabledRules,
                        enabledRules ? "active" : "disabled");
    text += "\n\nCustom Filters:";
    size_t n = 0;
    for (const auto& filter : all) {
        // Skipped filters do not use up a number, because n grows only when an entry is written:
        // one disabled and then one enabled custom filter give just "Filter 1". An n still at 0
        // afterwards means none was listed.
        if (!filter.isCustom || !filter.isEnabled) continue;
        text += fmt::format("\n    Filter {}:\n        Name: {}\n        URL: {}\n        Trusted: {}", ++n, filter.name,
                            filter.url, filter.isTrusted ? "true" : "false");
    }
    if (n == 0) text += "\n    None";
    text += "\n\nEnabled filters:\n    ";
    for (size_t i = 0; i < enabled.size(); ++i) {
        if (i) text += "\n    ";
        text += fmt::format("ID={} Name={} Version={}", enabled[i].filterId, enabled[i].name, enabled[i].version);
    }
    text += "\n\nLast error: " + lastError.value_or("None") + "\n";
    co_return text;
}

// Maps a file name to either a path on disk or a text held in memory. A rules file that cannot be
// located is logged and left out, so the caller may get fewer entries than there are types. Two
// locations with the same file name share one key, and the later one wins.
runtime::Task<std::map<std::string, AdditionalFile>> SupportImpl::createAdditionalFilesDict(
    std::optional<std::string> stateText) {
    std::map<std::string, AdditionalFile> files;
    for (size_t i = 0; i < kSafariBlockerTypeCount; ++i) {
        const auto type = static_cast<SafariBlockerType>(i);
        // The temporary name lives until the end of this full expression, so the reference passed
        // to the source stays valid across the suspension.
        const auto location = co_await sources_->blockerRulesFile(rulesFileName(type));
        if (location) {
            files[location->filename().string()] = *location;
        } else {
            LogWarn("Rules file for " + std::string(rawValue(type)) + " not found");
        }
    }
    const auto mail = co_await sources_->mailRulesFile("blocking-content-rules-mail.json");
    if (mail) {
        files[mail->filename().string()] = *mail;
    } else {
        LogWarn("[Mail] Ruleset file not found for log export");
    }
    // Without a state text there is no state.txt entry; an empty text still makes one.
    if (stateText) files["state.txt"] = *stateText;
    co_return files;
}

// Returns one attachment or none: the bare state text when logs are not wanted, otherwise a zip
// built in a temporary folder and read into memory. If the folder, the archive or the reading
// fails, the reason is logged and the list is empty, with no fallback to the bare text.
runtime::Task<std::vector<RequestFileEntity>> SupportImpl::generateAttachments(bool shouldSendLogs,
                                                                                std::string applicationState) {
    if (!shouldSendLogs) co_return std::vector<RequestFileEntity>{{"state.txt", "text/plain", applicationState}};
    // The logs go into a fresh folder only this user can enter, so no one else reads them
    // and nothing planted beforehand can take the archive's place; it goes once read.
    std::string pattern = (env_.temporaryFolder / "tessiva-feedback-XXXXXX").string();
    // mkdtemp replaces the X characters in place, hence the writable buffer; afterwards pattern
    // holds the real folder name.
    if (!::mkdtemp(pattern.data())) {
        LogWarn(fmt::format("Error while generating logs for support: cannot create a private folder in {}: {}",
                            env_.temporaryFolder.string(), std::generic_category().message(errno)));
        co_return std::vector<RequestFileEntity>{};
    }
    const std::filesystem::path folder = pattern;
    // Removes the folder on every way out below, including exceptions. The error-code overload
    // keeps remove_all from throwing out of a destructor on a file-system error.
    struct RemoveFolder {
        std::filesystem::path path;
        ~RemoveFolder() {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    } removeFolder{folder};
    const auto archive = folder / ("tessiva_logs_" + utcStamp(env_.clock->wallNow()) + ".zip");
    // A promise can only be moved while std::function needs a copyable callable, so the callback
    // shares it through a pointer. The archive builder must call back exactly once: the wait below
    // lasts until it does, and a second set_value would throw.
    auto done = std::make_shared<std::promise<std::exception_ptr>>();
    auto finished = done->get_future();
    env_.createArchive(archive, {{"state.txt", applicationState}},
                       [done](std::exception_ptr error) { done->set_value(error); });
    // get blocks, so it is offloaded. Capturing finished by reference works because it lives in
    // this coroutine's frame, which stays suspended until the call is done.
    const auto error = co_await runtime::offload<std::exception_ptr>([&finished] { return finished.get(); });
    // A null exception_ptr means the archive was made.
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            LogWarn(std::string("Error while generating logs for support: ") + e.what());
        } catch (...) {
            LogWarn("Error while generating logs for support: unknown error");
        }
        co_return std::vector<RequestFileEntity>{};
    }
    std::error_code ec;
    std::filesystem::permissions(archive, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ec);
    std::ifstream in(archive, std::ios::binary);
    std::ostringstream bytes;
    // A stream that failed to open skips the copy and is reported by the next check.
    if (in) bytes << in.rdbuf();
    if (!in) {
        LogWarn("Error while converting logs for support: cannot read " + archive.string());
        co_return std::vector<RequestFileEntity>{};
    }
    // The bytes are copied into the result before removeFolder deletes the archive, and only the
    // file name is passed on, not the temporary path.
    co_return std::vector<RequestFileEntity>{{archive.filename().string(), "application/zip", bytes.str()}};
}

// Describes the enabled filters in two ways: a custom one by its name and address, any other by
// its numeric id. Those lists, the settings and the application ID then go into the link built on
// reportsBaseURL.
runtime::Task<std::optional<std::string>> SupportImpl::reportSiteURL(std::optional<std::string> url, std::string from,
                                                                     std::optional<std::string> reportsBaseURL) {
    const auto enabled = co_await sources_->enabledFilters();
    std::vector<long long> ids;
    std::vector<ReportsWebAPI::FilterSubscription> custom;
    for (const auto& filter : enabled) {
        if (filter.isCustom) {
            custom.push_back(ReportsWebAPI::FilterSubscription::make(filter.name, filter.url));
        } else {
            ids.push_back(filter.filterId);
        }
    }
    ReportsWebAPI::ReportParams params;
    params.advancedRules = sources_->advancedRules();
    params.extensionsEnabled = sources_->brakvelExtra();
    const auto applicationId = co_await sources_->applicationId();
    params.filtersLastUpdate = sources_->lastFiltersUpdate();
    params.productType = ReportsWebAPI::ProductType::macTessiva;
    params.productVersion = "3.0";
    params.systemVersion = ReportsWebAPI::systemVersionText(env_.osVersionString);
    params.browser = ReportsWebAPI::Browser{};
    params.url = std::move(url);
    params.filters = std::move(ids);
    // Left unset when there are no custom filters, so the parameter is absent and not an empty
    // list.
    if (!custom.empty()) params.customFilters = std::move(custom);
    params.extensions = std::vector<ReportsWebAPI::Extension>{
        ReportsWebAPI::Extension::make("Brakvel Extra", ReportsWebAPI::ExtensionType::script, std::nullopt)};
    // Must come before the dereference of reportsBaseURL below.
    if (!reportsBaseURL) co_return std::nullopt;
    const ForwardLinkParams tds{std::nullopt, "mac-tessiva", applicationId, std::move(from), "3.0"};
    co_return ReportsWebAPI::reportLink(tds, params, *reportsBaseURL);
}

}  // namespace tessiva::app
