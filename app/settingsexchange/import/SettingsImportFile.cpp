/*
 * Turns a settings archive or an older single-file export into a list of items, and applies such a
 * list to the stores. prefetch reads and checks the file without changing any settings;
 * importItems then checks the items, opens the transaction, clears the stores and applies filters
 * first, legacy groups next and preferences last. The checks of the user rules come before
 * prepareStorages, so a refusal there leaves the stores untouched. importItems opens an undo group
 * and leaves closing it, and any undoing, to stopImport of the base class.
 */
#include "app/settingsexchange/import/SettingsImportFile.h"

#include <fmt/format.h>

#include "app/settingsexchange/import/PayloadRulesCount.h"
#include "app/settingsexchange/legacy/LegacySettings.h"
#include "app/settingsexchange/model/UserRulesCheck.h"
#include "shared/archive/SystemUtil.h"
#include "shared/containers/MainQueue.h"
#include "shared/files/PrivateFiles.h"
#include "shared/logger/Logger.h"
#include "shared/strings/JsonNesting.h"
#include "shared/strings/JsonParseReason.h"

namespace tessiva::app {
namespace fs = std::filesystem;
namespace {

// The detail ends up only in this message; fileUserText works from the case alone. For
// invalidEntry the detail starts with the quoted name, which gives: Settings archive entry
// "a.json" is not valid JSON.
std::string fileMessage(SettingsImportFileError::Case c, const std::string& detail) {
    using C = SettingsImportFileError::Case;
    switch (c) {
        case C::createExportFolder: return "Can't create temp folder for importing: " + detail;
        case C::convertToActual: return "Can't convert setting into actual version: " + detail;
        case C::uncompress:
            return "Can't uncompress archive into temp settings folder" + (detail.empty() ? "" : ": " + detail);
        case C::emptyArchive: return "Settings archive is empty";
        case C::invalidArchive: return "Settings archive must contain at least one valid file";
        case C::invalidEntry: return "Settings archive entry " + detail;
    }
    return {};
}

std::string fileUserText(SettingsImportFileError::Case c) {
    using C = SettingsImportFileError::Case;
    switch (c) {
        case C::createExportFolder: return "exchange_settings_unknown_error_message";
        case C::convertToActual: return "import_settings_panel_error_message_version_convert";
        case C::uncompress: return "import_settings_panel_error_message_uncompress";
        case C::emptyArchive: return "import_settings_panel_error_message_empty";
        case C::invalidArchive:
        case C::invalidEntry: return "import_settings_panel_error_message_invalid_archive";
    }
    return {};
}

// For cases that need no detail; refuseEntry is the counterpart for an error tied to one entry.
[[noreturn]] void raise(SettingsImportFileError::Case c, const char* function) {
    const SettingsImportFileError error(c);
    error.log(__FILE__, function);
    throw error;
}

void removeFolder(const fs::path& folder) {
    std::error_code ec;
    fs::remove_all(folder, ec);
    LogInfo("Temp folder removed: " + folder.string());
}

// The reason continues the sentence after the name, such as "is larger than 100 bytes", so callers
// pass it without a subject. The function does not return, which is why parseEntry needs no return
// after its catch.
[[noreturn]] void refuseEntry(const std::string& name, const std::string& reason) {
    const SettingsImportFileError error(SettingsImportFileError::Case::invalidEntry, "\"" + name + "\" " + reason);
    error.log(__FILE__, __func__);
    throw error;
}

std::string tooDeep() { return fmt::format("nests deeper than {} levels", kMaxJsonNesting); }

// The bytes of one file of the import, read with the entry limit. The error names the
// file and never carries its content.
std::string readCapped(const fs::path& file, const std::string& name) {
    files::Bytes bytes;
    if (const auto ec = files::readWholeFile(file, bytes, kSettingsArchiveLimits.maxEntryBytes)) {
        const std::string reason = ec == std::errc::file_too_large
                                       ? fmt::format("is larger than {} bytes", kSettingsArchiveLimits.maxEntryBytes)
                                       : "can't be read: " + ec.message();
        refuseEntry(name, reason);
    }
    return std::string(bytes.begin(), bytes.end());
}

// The parsed entry, or an error with the entry's name and the parser's reason (without
// the text the parser last read, which is the archive's content).
Json parseEntry(const std::string& bytes, const std::string& name) {
    // Nesting is checked on the raw text, before a tree of that depth is built.
    if (!jsonNestingWithin(bytes)) refuseEntry(name, tooDeep());
    try {
        return Json::parse(bytes);
    } catch (const Json::parse_error& e) {
        refuseEntry(name, "is not valid JSON: " + jsonParseReason(e));
    }
}

// Regular files below `root`, hidden names skipped, links never followed.
std::vector<fs::path> listFiles(const fs::path& root) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.empty() && name[0] == '.') {
            // A hidden folder is not entered either, so "a.json" inside ".cache" is skipped along
            // with it.
            if (it->is_directory(ec)) it.disable_recursion_pending();
            continue;
        }
        // symlink_status describes the link itself and not its target, so a link is not listed as
        // a regular file, whatever it points to.
        const auto type = it->symlink_status(ec).type();
        if (type == fs::file_type::regular) files.push_back(it->path());
    }
    return files;
}


}  // namespace

void SettingsImportFile::refuseUserRulesOverBound(const std::string& bytes, const std::string& name) const {
    // Works on the raw bytes, so an oversized rule list does not become a JSON tree. Malformed
    // text passes here, since parseEntry gets the same bytes next and names the reason. An entry
    // without a filterId compares unequal to any id and passes as well.
    const auto counted = countPayloadRules(bytes);
    if (!counted || counted->filterId != apiService_->filtersSupervisor().filtersSpecialIds().userRulesId) return;
    // Refused whole before the entry is parsed, rather than cut by every conversion.
    if (const auto reason = userRulesCountRefusal(counted->rules)) refuseEntry(name, *reason);
}

void SettingsImportFile::refuseUnsavableUserRules(const std::vector<ExchangeSettingsContainer>& items) const {
    // Looks at the built-in user rules only: a custom filter that carries the same id is passed
    // over, and so are items of other types.
    const int64_t userRulesId = apiService_->filtersSupervisor().filtersSpecialIds().userRulesId;
    for (const auto& item : items) {
        if (item.manifest.settingsType != ExchangeSettingsItemType::blockingFilters) continue;
        const FilterDTO entity = ExchangeSettingsModel::BlockingFilter::fromDict(item.payload).toEntity();
        if (!entity.meta || entity.meta->filterId != userRulesId || entity.meta->isCustom.value_or(false)) continue;
        if (const auto reason = userRulesRefusal(entity.rules.value_or(std::vector<FilterRuleDTO>{})))
            refuseEntry(item.url.filename().string(), *reason);
    }
}

void SettingsImportFile::leaveOutRulesWithUnicodeLineBreaks(std::vector<ExchangeSettingsContainer>& items) const {
    const int64_t userRulesId = apiService_->filtersSupervisor().filtersSpecialIds().userRulesId;
    for (auto& item : items) {
        if (item.manifest.settingsType != ExchangeSettingsItemType::blockingFilters) continue;
        FilterDTO entity = ExchangeSettingsModel::BlockingFilter::fromDict(item.payload).toEntity();
        if (!entity.meta || entity.meta->filterId != userRulesId || entity.meta->isCustom.value_or(false) ||
            !entity.rules)
            continue;
        // Takes the rules concerned out of the entity and returns their descriptions; with none,
        // the item stays as it came.
        const auto named = takeOutRulesWithUnicodeLineBreaks(*entity.rules);
        if (named.empty()) continue;
        for (const auto& rule : named) {
            LogError("Settings archive entry \"" + item.url.filename().string() + "\": the " + rule +
                     "; it is left out and the rest is imported");
            context()->leftOut.push_back(rule);
        }
        // Until this line the shortened rules exist only in the converted entity; without it the
        // item would still carry the full list.
        item.payload.dto = std::move(entity);
    }
}

void SettingsImportFile::refuseSecondUserRules(const std::vector<ExchangeSettingsContainer>& items) const {
    const int64_t userRulesId = apiService_->filtersSupervisor().filtersSpecialIds().userRulesId;
    // A second entry for the user rules would otherwise fail only in importBlockingFilter, after
    // the stores were cleared. Found here, it stops the import before anything changed.
    std::optional<std::string> first;
    for (const auto& item : items) {
        if (item.manifest.settingsType != ExchangeSettingsItemType::blockingFilters) continue;
        const FilterDTO entity = ExchangeSettingsModel::BlockingFilter::fromDict(item.payload).toEntity();
        if (!entity.meta || entity.meta->filterId != userRulesId || entity.meta->isCustom.value_or(false)) continue;
        // The parent folder is part of the name because both entries may have the same file name,
        // as in "a/rules.json" and "b/rules.json".
        const std::string name = (item.url.parent_path().filename() / item.url.filename()).string();
        if (first)
            refuseEntry(name, "is a second entry of filter " + std::to_string(userRulesId) + ", beside \"" + *first + "\"");
        first = name;
    }
}

// Decides for each custom list where it may come from, in this order: the address that passed the
// check, the list already installed, the rules in the archive, or nothing. Returns the addresses
// whose installed lists clearStorages must not remove, so it has to run before the clearing.
std::set<std::string> SettingsImportFile::confineCustomLists(
    std::vector<ExchangeSettingsContainer>& items, const std::map<std::string, std::string>& installed) const {
    // Copied under the lock and used after it, so one run judges its items by the same source, and
    // the checks do not hold up setCustomListSource.
    CustomListSource source;
    {
        std::lock_guard guard(customListLock_);
        source = customListSource_;
    }
    // A legacy item carries a converted dto and an archive item raw values, so the address is
    // changed in whichever of the two is there.
    const auto setAddress = [](ExchangeSettingsContainer& item, const std::string& address) {
        if (item.payload.dto && item.payload.dto->meta)
            item.payload.dto->meta->url = address;
        else
            item.payload.values["subscriptionUrl"] = address;
    };
    std::set<std::string> spared;
    std::vector<ExchangeSettingsContainer> kept;
    kept.reserve(items.size());
    for (auto& item : items) {
        if (item.manifest.settingsType != ExchangeSettingsItemType::blockingFilters) {
            kept.push_back(std::move(item));
            continue;
        }
        const FilterDTO entity = ExchangeSettingsModel::BlockingFilter::fromDict(item.payload).toEntity();
        // Filters that are not custom, and custom ones without an address, have nothing to check
        // and go on unchanged.
        if (!entity.meta || !entity.meta->isCustom.value_or(false) || !entity.meta->url || entity.meta->url->empty()) {
            kept.push_back(std::move(item));
            continue;
        }
        // Refers into entity, a converted copy, so it keeps the old address after setAddress has
        // changed the item.
        const std::string& address = *entity.meta->url;
        const std::string name = entity.meta->name.value_or("");
        // A list the archive names is the archive's word: a local one is read only when
        // the user picked it, and one on the web only from a public address.
        const auto checked = checkListAddress(address, source);
        const std::string entry = "Settings archive entry \"" + item.url.filename().string() + "\" ";
        if (checked.readFrom) {
            // Read from the address that was checked, so a link changed meanwhile leads nowhere else.
            setAddress(item, *checked.readFrom);
            // The checked address is the one spared, not the archive's own spelling of it:
            // clearStorages compares it with the stored url of each installed custom filter.
            spared.insert(*checked.readFrom);
        } else if (const auto mine = installed.find(address); mine != installed.end()) {
            // The user's own list of that address stays as it is, rather than a copy without it.
            LogError(entry + checked.refusal + "; " + keptListText(mine->second) + " and the entry is left out");
            context()->leftOut.push_back("custom filter \"" + name + "\": " + checked.refusal + "; " +
                                         keptListText(mine->second));
            spared.insert(address);
            // Dropping the item here means that no import step touches the installed list just
            // spared.
            continue;
        } else if (entity.rules && !entity.rules->empty()) {
            // The archive carries the list's rules (the user's own export does): they come
            // back, without an address to read or fetch again.
            LogError(entry + checked.refusal + "; it is installed from the rules the archive carries, without that address");
            context()->leftOut.push_back("the address of custom filter \"" + name + "\": " + checked.refusal +
                                         "; its rules are imported");
            setAddress(item, "");
        } else {
            LogError(entry + checked.refusal + "; it is left out and the rest is imported");
            context()->leftOut.push_back("custom filter \"" + name + "\": " + checked.refusal);
            continue;
        }
        kept.push_back(std::move(item));
    }
    items = std::move(kept);
    return spared;
}

void SettingsImportFile::setCustomListSource(CustomListSource source) {
    std::lock_guard guard(customListLock_);
    customListSource_ = std::move(source);
}

SettingsImportFileError::SettingsImportFileError(Case c, std::string detail)
    : ExchangeError("SettingsImportFileErrorDomain", static_cast<int64_t>(c), fileMessage(c, detail), fileUserText(c)),
      case_(c) {}

SettingsImportFile::SettingsImportFile(std::shared_ptr<SettingsImportApiService> apiService,
                                       std::shared_ptr<UserSettingsServiceImpl> userSettingsService,
                                       SettingsImportStores stores, std::shared_ptr<Legacy::LegacyMapper> mapper,
                                       std::function<fs::path()> createBuildFolder)
    : SettingsImportBase(std::move(userSettingsService), std::move(stores)),
      mapper_(std::move(mapper)),
      createBuildFolder_(std::move(createBuildFolder)) {
    setApiService(std::move(apiService));
}

// The version "legacy" is one of the two that importPreferencesItem accepts; another value here
// would make the preferences of an older export fail.
ExchangeSettingsModelManifest SettingsImportFile::legacyManifest(ExchangeSettingsItemType type) {
    auto manifest = ExchangeSettingsModelManifest::make(type);
    manifest.version = "legacy";
    manifest.appVersion = "1.x";
    return manifest;
}

runtime::Task<std::vector<ExchangeSettingsContainer>> SettingsImportFile::prefetch(fs::path file) {
    // The extension alone decides: "settings.json" is read as the older single-file format,
    // another extension as an archive. The comparison is case-sensitive, so "settings.JSON" goes
    // to prefetchActual.
    const bool legacy = file.extension() == ".json";
    // The offloaded work captures this, so the importer has to outlive the task.
    runtime::Task<std::vector<ExchangeSettingsContainer>> read =
        runtime::offload<std::vector<ExchangeSettingsContainer>>(
            [this, file, legacy] { return legacy ? prefetchLegacy(file) : prefetchActual(file); });
    co_return co_await std::move(read);
}

// Unpacks into a temporary folder, turns each usable .json file into an item and removes the
// folder again. The urls in the returned items point to files that are gone by then; they serve as
// names in messages, while the content is held in the payload.
std::vector<ExchangeSettingsContainer> SettingsImportFile::prefetchActual(const fs::path& archive) {
    const auto context = beginPrefetchContext();
    fs::path folder;
    try {
        folder = createBuildFolder_();
    } catch (const std::exception& e) {
        throw SettingsImportFileError(SettingsImportFileError::Case::createExportFolder, e.what());
    }
    LogInfo("Tessiva settings prefetch started");
    LogInfo("Tessiva settings prefetch from: " + archive.string());
    LogInfo("Tessiva settings prefetch build folder: " + folder.string());
    // A truncated or refused archive must not be half read: nothing is imported from it.
    const auto unpacked = SystemUtil::unpack(archive, folder, kSettingsArchiveLimits);
    if (!unpacked.unpacked) {
        removeFolder(folder);
        const SettingsImportFileError error(SettingsImportFileError::Case::uncompress, unpacked.failure);
        error.log(__FILE__, __func__);
        throw error;
    }
    const auto files = listFiles(folder);
    if (files.empty()) {
        removeFolder(folder);
        raise(SettingsImportFileError::Case::emptyArchive, __func__);
    }
    std::vector<ExchangeSettingsContainer> items;
    for (const auto& file : files) {
        LogInfo("Prefetching \"" + file.string() + "\" started");
        context->currentProcessedFileUrl = file;
        if (file.extension() != ".json") {
            context->currentProcessedFileUrl.reset();
            continue;
        }
        Json parsed;
        try {
            // Relative to the build folder, so messages show "filters/a.json" and not the
            // temporary path.
            const std::string name = file.lexically_relative(folder).string();
            const std::string bytes = readCapped(file, name);
            refuseUserRulesOverBound(bytes, name);
            parsed = parseEntry(bytes, name);
        } catch (...) {
            // One bad entry ends the whole prefetch, so the state and the folder are cleaned up
            // here before the error goes on.
            context->currentProcessedFileUrl.reset();
            removeFolder(folder);
            throw;
        }
        context->currentProcessedFileUrl.reset();
        // Valid JSON that is no settings entry is skipped rather than refused: not an object, no
        // manifest, no payload object, or a manifest that cannot be read.
        if (!parsed.is_object()) continue;
        const auto manifestJson = parsed.find("manifest");
        const auto payloadJson = parsed.find("payload");
        if (manifestJson == parsed.end() || payloadJson == parsed.end() || !payloadJson->is_object()) continue;
        const auto manifest = ExchangeSettingsModelManifest::fromJson(*manifestJson);
        if (!manifest) continue;
        // Only the raw values are filled and the dto stays empty, unlike in prefetchLegacy, where
        // filters come as a dto.
        ExchangeSettingsContainer item{file, *manifest, ExchangePayload{*payloadJson, std::nullopt}};
        items.push_back(std::move(item));
        LogInfo("Prefetching \"" + file.string() + "\" finished");
    }
    removeFolder(folder);
    return items;
}

std::vector<ExchangeSettingsContainer> SettingsImportFile::prefetchLegacy(const fs::path& file) {
    const auto context = beginPrefetchContext();
    LogInfo("Brakvel for Safari legacy settings prefetch started");
    LogInfo("Brakvel for Safari legacy settings prefetch from: " + file.string());
    context->currentProcessedFileUrl = file;
    Legacy::Settings settings;
    try {
        const std::string name = file.filename().string();
        const std::string bytes = readCapped(file, name);
        // Needs its own nesting check because the text goes to the legacy decoder and not through
        // parseEntry.
        if (!jsonNestingWithin(bytes)) refuseEntry(name, tooDeep());
        settings = Legacy::decodeSettings(bytes);
    } catch (...) {
        context->currentProcessedFileUrl.reset();
        throw;
    }
    auto filterItem = [&file](FilterMetaDTO meta, std::optional<std::vector<FilterRuleDTO>> rules = std::nullopt) {
        ExchangeSettingsContainer item{file, legacyManifest(ExchangeSettingsItemType::blockingFilters), {}};
        item.payload.dto = FilterDTO{std::move(meta), std::move(rules)};
        return item;
    };
    std::vector<ExchangeSettingsContainer> items;
    PreferenceDictionary preferences;
    // Remembers that filter 10 was added from the general settings. If enabledFilters lists 10 as
    // well, that one is skipped below, since importBlockingFilter fails on an id it has already
    // seen.
    bool acceptableAdsItem = false;
    constexpr int64_t kAcceptableAdsFilterId = 10;
    if (const auto& general = settings.generalSettings) {
        if (general->showTrayIcon) preferences["showInMenuBar"] = *general->showTrayIcon;
        if (general->launchAtLogin) preferences["launchOnStartup"] = *general->launchAtLogin;
        if (general->allowAcceptableAds.value_or(false)) {
            FilterMetaDTO meta;
            meta.filterId = kAcceptableAdsFilterId;
            meta.isEnabled = true;
            items.push_back(filterItem(meta));
            acceptableAdsItem = true;
        }
    }
    if (const auto& filters = settings.filters) {
        std::set<int64_t> groups;
        if (filters->enabledGroups) groups.insert(filters->enabledGroups->begin(), filters->enabledGroups->end());
        // Group 7 becomes the languageSpecific preference and leaves the set: enabledGroups {1, 7}
        // gives languageSpecific true and a groups item with {1}.
        const bool languageSpecific = groups.count(7) > 0;
        groups.erase(7);
        ExchangeSettingsContainer groupsItem{file, legacyManifest(ExchangeSettingsItemType::legacyGroups), {}};
        groupsItem.payload.values["enabledLegacyGroups"] = groups;
        items.push_back(std::move(groupsItem));
        preferences["languageSpecific"] = languageSpecific;
        if (filters->enabledFilters) {
            for (int64_t id : *filters->enabledFilters) {
                if (id == kAcceptableAdsFilterId && acceptableAdsItem) continue;
                FilterMetaDTO meta;
                meta.filterId = id;
                meta.isEnabled = true;
                items.push_back(filterItem(meta));
            }
        }
        if (filters->customFilters) {
            for (const auto& custom : *filters->customFilters) {
                FilterMetaDTO meta;
                meta.filterId = custom.filterID;
                meta.name = custom.title;
                meta.url = custom.customURL;
                meta.isCustom = true;
                meta.isTrusted = custom.trusted;
                // A custom filter is enabled only if group 0 is on too; without group 0, even one
                // marked enabled comes in disabled.
                meta.isEnabled = groups.count(0) ? custom.enabled : false;
                items.push_back(filterItem(meta));
            }
        }
        Legacy::UserRulesConfig config;
        if (filters->userFilter) {
            config.enabled = filters->userFilter->enabled;
            if (filters->userFilter->rules) config.userFilterRules = Legacy::splitLines(*filters->userFilter->rules);
        }
        if (const auto& allowlist = filters->allowlist) {
            // Only an explicit false in inverted gives true here; a missing value gives false,
            // just as true does.
            config.defaultAllowlistMode = allowlist->inverted.has_value() && !*allowlist->inverted;
            config.allowlistEnabled = allowlist->enabled;
            config.whiteListDomains = allowlist->domains;
            config.blockListDomains = allowlist->invertedDomains;
        }
        const auto userRules = mapper_->userRules(config);
        // The number of rules is known only after the mapper has worked through the user filter
        // and the allowlist, so the bound is checked on its result and not on the raw text.
        if (const auto reason = userRulesCountRefusal(userRules.rules.size())) {
            context->currentProcessedFileUrl.reset();
            refuseEntry(file.filename().string(), *reason);
        }
        FilterMetaDTO meta;
        meta.filterId = apiService_->filtersSupervisor().filtersSpecialIds().userRulesId;
        meta.isEnabled = userRules.enabled;
        items.push_back(filterItem(meta, userRules.rules));
        if (!preferences.empty()) {
            ExchangeSettingsContainer prefsItem{file, legacyManifest(ExchangeSettingsItemType::preferences), {}};
            // The values put into preferences above are bools, so get<bool> finds one; a
            // preference of another type would need its own conversion here.
            for (const auto& [key, value] : preferences) prefsItem.payload.values[key] = *value.get<bool>();
            items.push_back(std::move(prefsItem));
        }
    }
    LogInfo("Prefetching legacy settings finished");
    context->currentProcessedFileUrl.reset();
    return items;
}

// Runs one import from the first check to the commit. A cancelled progress ends it with a plain
// return at the next check, without a commit, and stopImport then sees the cancellation and undoes
// what was done.
runtime::Task<void> SettingsImportFile::importItems(std::vector<ExchangeSettingsContainer> items, ImportMode mode,
                                                    std::vector<int64_t> annoyanceFiltersIds,
                                                    std::shared_ptr<Progress> progress) {
    beginImportContext();
    const auto context = this->context();
    const auto undo = progress->undoManager();
    // Opened before the first return or throw, so stopImport has a group to end on each of those
    // paths.
    safeMainSync([&] { undo->beginUndoGrouping(); });
    if (progress->isCancelled()) co_return;
    LogInfo("Tessiva settings import started");
    if (items.empty()) raise(SettingsImportFileError::Case::emptyArchive, __func__);
    // Goes before the refusal on the next line: once single rules are taken out, the rest of the
    // entry may pass it.
    leaveOutRulesWithUnicodeLineBreaks(items);
    refuseUnsavableUserRules(items);
    refuseSecondUserRules(items);
    // Maps the address of each installed custom list to its name. If two lists share an address,
    // emplace keeps the first.
    std::map<std::string, std::string> installed;
    {
        const auto all = co_await apiService_->filtersSupervisor().getAllFilters();
        for (const auto& filter : all)
            if (filter.isCustom && !filter.url.empty()) installed.emplace(filter.url, filter.name);
    }
    auto spared = confineCustomLists(items, installed);
    if (progress->isCancelled()) co_return;
    prepareStorages(*progress);
    runtime::Task<void> clearing = clearStorages(progress, std::move(spared));
    co_await std::move(clearing);

    // Both are set aside in the loop and applied after it: disableFiltersOutsideGroups has to act
    // on the filters this import brings, so it cannot run before them. Of several items of one
    // kind, the last one wins.
    std::optional<ExchangeSettingsContainer> legacyGroups;
    std::optional<ExchangeSettingsContainer> preferences;
    std::vector<int64_t> importedAnnoyance;
    const std::set<int64_t> annoyance(annoyanceFiltersIds.begin(), annoyanceFiltersIds.end());
    for (auto& item : items) {
        if (progress->isCancelled()) co_return;
        const std::string text = item.description();
        LogInfo("Processing \"" + text + "\" started");
        if (item.manifest.settingsType == ExchangeSettingsItemType::legacyGroups) {
            legacyGroups = item;
            continue;
        }
        if (item.manifest.settingsType == ExchangeSettingsItemType::preferences) {
            preferences = item;
            continue;
        }
        // With annoyance ids {5, 6} and an item for filter 5, withoutAnnoyance drops the item;
        // otherwise it is imported and 5 is noted for the consent below. An item without an id is
        // imported in either case.
        if (const auto id = item.payload.filterId(); id && annoyance.count(*id)) {
            if (mode == ImportMode::withoutAnnoyance) {
                LogDebug("Skip annoyance filter due to .withoutAnnoyance import Mode");
                continue;
            }
            importedAnnoyance.push_back(*id);
        }
        runtime::Task<void> apply = importContainer(item, progress);
        co_await std::move(apply);
        LogInfo("Processing \"" + text + "\" finished");
    }
    if (mode == ImportMode::full && !importedAnnoyance.empty()) {
        // Reached only after the loop has applied the filters, so an import that fails on one of
        // them records no consent. The ids held before are appended, so earlier consent is kept.
        auto& settings = *userSettingsService_->userSettingsManager();
        std::vector<int64_t> consent = importedAnnoyance;
        const auto held = settings.userConsent();
        consent.insert(consent.end(), held.begin(), held.end());
        settings.setUserConsent(consent);
    }
    if (progress->isCancelled()) co_return;
    if (legacyGroups) {
        runtime::Task<void> apply = importContainer(*legacyGroups, progress);
        co_await std::move(apply);
        if (progress->isCancelled()) co_return;
    }
    if (preferences) {
        runtime::Task<void> apply = importContainer(*preferences, progress);
        co_await std::move(apply);
    }
    // Cancelled during the last steps: nothing may be committed.
    if (progress->isCancelled()) co_return;
    if (context->settingsModified) {
        finalizeStorages(*progress);
    } else {
        raise(SettingsImportFileError::Case::invalidArchive, __func__);
    }
}

runtime::Task<void> SettingsImportFile::importContainer(ExchangeSettingsContainer item,
                                                        std::shared_ptr<Progress> progress) {
    LogInfo("Importing " + std::string(description(item.manifest.settingsType)) + " started");
    switch (item.manifest.settingsType) {
        case ExchangeSettingsItemType::base: break;
        case ExchangeSettingsItemType::blockingFilters: {
            const auto model = ExchangeSettingsModel::BlockingFilter::fromDict(item.payload);
            runtime::Task<void> apply = importBlockingFilter(model.toEntity(), progress);
            co_await std::move(apply);
            break;
        }
        case ExchangeSettingsItemType::legacyGroups: {
            std::set<int64_t> groups;
            const auto it = item.payload.values.find("enabledLegacyGroups");
            // If the value is missing, is not an array or holds anything but integers, groups
            // stays empty, and disableFiltersOutsideGroups gets the same empty set as for an
            // export with no group enabled.
            if (it != item.payload.values.end() && it->is_array() &&
                std::all_of(it->begin(), it->end(), [](const Json& e) { return e.is_number_integer(); })) {
                for (const auto& e : *it) groups.insert(e.get<int64_t>());
            }
            runtime::Task<void> apply = apiService_->disableFiltersOutsideGroups(std::move(groups));
            co_await std::move(apply);
            break;
        }
        case ExchangeSettingsItemType::preferences:
            importPreferencesItem(item, *progress);
            LogInfo("Importing Preferences finished");
            context()->settingsModified = true;
            break;
    }
}

void SettingsImportFile::importPreferencesItem(const ExchangeSettingsContainer& item, Progress& progress) {
    Json lowered = Json::object();
    // Keys are brought to a lower first letter, so "LaunchOnStartup" is read as "launchOnStartup";
    // of two keys that become the same, the later value stays.
    for (const auto& [key, value] : item.payload.values.items()) lowered[lowercasedFirstLetter(key)] = value;
    // Another version fails the import. The stores are already cleared by now, so it is the undo
    // in stopImport that brings them back.
    if (item.manifest.version != "legacy" && item.manifest.version != kExchangeVersionOne)
        raise(SettingsImportFileError::Case::invalidArchive, __func__);
    const auto model = ExchangeSettingsModel::Preferences::fromDict(preferenceDictionaryFromJson(lowered), &progress);
    importPreferences(model.toEntity(&progress), progress);
}

}  // namespace tessiva::app
