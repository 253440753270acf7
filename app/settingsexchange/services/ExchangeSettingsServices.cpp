#include "app/settingsexchange/services/ExchangeSettingsServices.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "app/settingsexchange/model/ExchangeError.h"
#include "app/settingsexchange/model/ListAddressCheck.h"
#include "shared/files/LocalFileCheck.h"
#include "shared/logger/Logger.h"
#include "shared/url/FileURL.h"
#include "shared/url/PublicAddress.h"
#include "shared/url/URLSession.h"

namespace tessiva::app {
namespace {

// The most a local custom list may hold: what the filter-list manager reads of one list.
constexpr std::size_t kMaxLocalListBytes = 64u << 20;

// A custom record's address to search previous installs by: a parsable URL, and for a
// file URL only a regular file that a read would accept (a named pipe or a device would
// never end; the filter-list manager refuses them too, so the install fails).
std::optional<std::string> downloadLocation(const FilterMetaDTO& meta) {
    if (!meta.isCustom.value_or(false) || !meta.url) return std::nullopt;
    const auto scheme = uriScheme(*meta.url);
    if (!scheme) return std::nullopt;
    if (*scheme == "file") {
        const auto path = url::localPathOfFileURL(*meta.url);
        const auto refusal = path ? files::regularFileRefusal(*path, kMaxLocalListBytes)
                                  : std::optional<std::string>("it names no local path");
        if (refusal) {
            LogError("Custom filter " + *meta.url + " is not read: " + *refusal);
            return std::nullopt;
        }
    }
    return meta.url;
}

// What a list on the web an archive names may reach: a public address, every connection.
ExchangeSettingsServices::FetchedList fetchPublicList(const std::string& url) {
    URLRequest request{url};
    request.mayConnectTo = isPublicAddress;
    std::string body;
    bool tooLarge = false;
    std::optional<URLResponse> response;
    std::optional<URLError> error;
    URLSession::stream(
        request,
        [&](std::string_view bytes) {
            tooLarge = body.size() + bytes.size() > kMaxLocalListBytes;
            if (!tooLarge) body.append(bytes);
            return !tooLarge;
        },
        response, error);
    std::string failure;
    if (tooLarge)
        failure = "it is larger than " + std::to_string(kMaxLocalListBytes) + " bytes";
    else if (error)
        failure = error->description;
    else if (!response || response->statusCode != 200)
        failure = "the server answered " + std::to_string(response ? response->statusCode : 0);
    if (failure.empty()) return {std::move(body), {}};
    return {std::nullopt, failure};
}

const FilterImport kApplied{FilterImport::Outcome::applied};
const FilterImport kFailed{FilterImport::Outcome::failed};

}  // namespace

std::string keptListText(const std::string& title) {
    return "the list \"" + title + "\" installed from that address is kept";
}

std::optional<CustomFilterDTO> customFilterRecord(const FilterMetaDTO& meta, std::vector<std::string> rules) {
    if (!meta.url || !meta.name || !meta.isEnabled || !meta.isTrusted) return std::nullopt;
    double seconds = 0;
    if (meta.timeUpdated) {
        const double t = std::trunc(*meta.timeUpdated);
        if (!std::isfinite(t) || t < -9.2233720368547758e18 || t >= 9.2233720368547758e18) return std::nullopt;
        seconds = t;
    }
    CustomFilterDTO dto;
    dto.downloadUrl = *meta.url;
    dto.lastDownloadTime = seconds;
    dto.isEnabled = *meta.isEnabled;
    dto.isTrusted = *meta.isTrusted;
    dto.rules = std::move(rules);
    dto.customTitle = meta.name;
    dto.customDescription = meta.summary;
    return dto;
}

ExchangeSettingsServices::ExchangeSettingsServices(std::shared_ptr<FiltersSupervisor> supervisor,
                                                   std::shared_ptr<SafariFiltersUpdater> safariFiltersUpdater,
                                                   ListFetch fetchList)
    : supervisor_(std::move(supervisor)),
      safariFiltersUpdater_(std::move(safariFiltersUpdater)),
      fetchList_(fetchList ? std::move(fetchList) : fetchPublicList) {}

bool ExchangeSettingsServices::beginDbTransaction() {
    const bool ok = supervisor_->beginTransaction();
    LogInfo(ok ? "Begin transaction succeeded" : "Begin FiltersSupervisor transaction failed");
    return ok;
}

bool ExchangeSettingsServices::commitDbTransaction() {
    const bool ok = supervisor_->commitTransaction();
    LogInfo(ok ? "Commit transaction succeeded" : "Commit FiltersSupervisor transaction failed");
    return ok;
}

bool ExchangeSettingsServices::rollbackDbTransaction() {
    const bool ok = supervisor_->rollbackTransaction();
    LogInfo(ok ? "Rollback transaction succeeded" : "Rollback FiltersSupervisor transaction failed");
    return ok;
}

runtime::Task<FilterImport> ExchangeSettingsServices::importFilter(FilterDTO filter) {
    if (!filter.meta) co_return kFailed;
    const FilterMetaDTO meta = *filter.meta;
    // The custom lists already installed from the record's address: the clearing spared
    // them, so that they go only once their replacement is in.
    std::vector<flm::FilterInfo> previous;
    if (const auto location = downloadLocation(meta)) {
        const auto all = co_await supervisor_->getAllFilters();
        std::copy_if(all.begin(), all.end(), std::back_inserter(previous),
                     [&](const flm::FilterInfo& f) { return f.isCustom && f.url == *location; });
    }
    if (!filter.rules) {
        LogError("Nil rules for filter " + describe(meta));
        co_return kFailed;
    }
    if (meta.isCustom.value_or(false)) {
        runtime::Task<FilterImport> custom = importCustomFilter(std::move(filter), std::move(previous));
        co_return co_await std::move(custom);
    }

    if (meta.filterId == supervisor_->filtersSpecialIds().userRulesId) {
        std::vector<flm::FilterRule> rules;
        for (const auto& r : *filter.rules) rules.push_back(flm::FilterRule{r.ruleText, r.isEnabled});
        runtime::Task<void> save = supervisor_->saveUserRules(std::move(rules));
        co_await std::move(save);
    }
    std::vector<int64_t> ids{meta.filterId};
    runtime::Task<void> enable = supervisor_->setFilters(std::move(ids), meta.isEnabled.value_or(true));
    co_await std::move(enable);
    co_return kApplied;
}

runtime::Task<FilterImport> ExchangeSettingsServices::importCustomFilter(FilterDTO filter,
                                                                        std::vector<flm::FilterInfo> previous) {
    const FilterMetaDTO meta = *filter.meta;
    std::vector<std::string> texts;
    for (const auto& r : *filter.rules) texts.push_back(r.ruleText);
    // A list on the web the archive carries no rules of is fetched here, each connection
    // (redirects too) only to an address the archive may reach, and installed from what
    // came: the filter-list manager would follow a redirect anywhere.
    const auto scheme = meta.url ? uriScheme(*meta.url) : std::nullopt;
    const bool fetchedHere = texts.empty() && (scheme == "http" || scheme == "https");
    // Nothing of such a list is installed: the rest of the import stands without it, and
    // the list the user has from that address stays as it is.
    const auto leaveOut = [&meta, &previous](const std::string& why) {
        std::string named = "custom filter \"" + meta.name.value_or("") + "\" from " + *meta.url + " " + why;
        if (!previous.empty()) named += "; " + keptListText(previous.front().name);
        LogError("Settings archive " + named + "; it is left out and the rest is imported");
        return FilterImport{FilterImport::Outcome::leftOut, named};
    };
    if (fetchedHere) {
        runtime::Task<FetchedList> fetch = runtime::offload<FetchedList>([this, url = *meta.url] { return fetchList_(url); });
        auto fetched = co_await std::move(fetch);
        if (!fetched.body) co_return leaveOut("could not be fetched (" + fetched.failure + ")");
        texts.push_back(std::move(*fetched.body));
    }
    const bool fromRules = !texts.empty();
    auto record = customFilterRecord(meta, std::move(texts));
    if (!record) {
        LogError("Failed to convert custom filter " + describe(meta));
        co_return kFailed;
    }
    // Trust lets a list's rules run scripts on pages: it is the user's to give, never an archive's.
    record->isTrusted = false;
    int64_t installed = supervisor_->filtersSpecialIds().invalidFilterId;
    if (fromRules) {
        runtime::Task<int64_t> install = supervisor_->installCustomFilter(std::move(*record));
        installed = co_await std::move(install);
    } else {
        runtime::Task<int64_t> install = supervisor_->installCustomFilter(
            record->downloadUrl, record->isTrusted, record->customTitle, record->customDescription);
        installed = co_await std::move(install);
    }
    if (installed == supervisor_->filtersSpecialIds().invalidFilterId) {
        // What the address answered is no list the filter-list manager takes (a page, an
        // empty or binary answer; its log line tells which): the address's fault, not the archive's.
        if (fetchedHere) co_return leaveOut("answered no filter list the filter-list manager takes");
        LogError("Failed to install custom filter " + describe(meta));
        co_return kFailed;
    }
    if (!fromRules && safariFiltersUpdater_) safariFiltersUpdater_->requestUpdate();
    // The archive's id belonged to the exporting installation; the filter lives under its new one.
    std::vector<int64_t> ids{installed};
    runtime::Task<void> enable = supervisor_->setFilters(std::move(ids), meta.isEnabled.value_or(true));
    co_await std::move(enable);
    if (!previous.empty()) {
        std::vector<int64_t> replaced;
        for (const auto& f : previous) replaced.push_back(f.filterId);
        std::exception_ptr failure;
        try {
            runtime::Task<void> removal = supervisor_->removeCustomFilters(std::move(replaced));
            co_await std::move(removal);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            LogError("Can't clear previous custom filter " + errorText(failure));
            co_return kFailed;
        }
    }
    co_return kApplied;
}


runtime::Task<void> ExchangeSettingsServices::disableFiltersOutsideGroups(std::set<int64_t> groupIds) {
    const auto enabled = co_await supervisor_->getEnabledFilters();
    std::vector<int64_t> ids;
    for (const auto& f : enabled) {
        if (!f.isCustom && !groupIds.count(f.groupId)) ids.push_back(f.filterId);
    }
    runtime::Task<void> disable = supervisor_->setFilters(std::move(ids), false);
    co_await std::move(disable);
}

runtime::Task<std::vector<FilterMetaDTO>> ExchangeSettingsServices::filtersForExport() {
    const auto all = co_await supervisor_->getAllFilters();
    std::vector<FilterMetaDTO> out;
    for (const auto& f : all) {
        if (!f.isCustom && !f.isEnabled) continue;
        FilterMetaDTO m;
        m.filterId = f.filterId;
        m.groupId = f.groupId;
        m.timeUpdated = static_cast<double>(f.timeUpdated);
        m.name = f.name;
        m.summary = f.summary;
        m.version = f.version;
        m.displayNumber = f.displayNumber;
        m.url = f.url;
        m.expires = f.expires;
        m.isCustom = f.isCustom;
        m.homepage = f.homepage;
        m.languages = f.languages;
        std::vector<int64_t> tags;
        for (const auto& t : f.tags) tags.push_back(t.id);
        m.tags = std::move(tags);
        m.isTrusted = f.isTrusted;
        m.isEnabled = f.isEnabled;
        m.isInstalled = f.isInstalled;
        out.push_back(std::move(m));
    }
    co_return out;
}

runtime::Task<std::vector<FilterRuleDTO>> ExchangeSettingsServices::rulesForExport(int64_t filterId) {
    runtime::Task<std::vector<flm::FilterRule>> read = supervisor_->getRules(filterId);
    const auto rules = co_await std::move(read);
    std::vector<FilterRuleDTO> out;
    out.reserve(rules.size());
    for (const auto& r : rules) out.push_back(FilterRuleDTO{r.ruleText, r.isEnabled});
    co_return out;
}

}  // namespace tessiva::app
