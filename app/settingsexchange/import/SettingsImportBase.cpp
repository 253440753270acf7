/*
 * Carries an import over the preference stores and the filter database so that it is either
 * committed or undone. The calls come in a fixed order: prepareStorages registers the undo actions
 * and opens the database transaction, clearStorages clears the stores, importPreferences and
 * importBlockingFilter fill them, finalizeStorages commits, and stopImport closes the undo group
 * and then undoes or forgets. Failures are thrown by fail and handed to stopImport as an exception
 * pointer. A Context gathers what the import under way did, and contextMutex_ guards which Context
 * is current.
 */
#include "app/settingsexchange/import/SettingsImportBase.h"

#include "app/storage/settings/SettingsKey.h"
#include "shared/containers/MainQueue.h"
#include "shared/logger/Logger.h"

namespace tessiva::app {
namespace {

std::string baseMessage(SettingsImportBaseError::Case c) {
    using C = SettingsImportBaseError::Case;
    switch (c) {
        case C::prepareDB: return "Can't prepare DB for new transaction";
        case C::commitDB: return "Can't commit DB";
        case C::clear: return "Can't clear data in storages, before importing";
        case C::applyPrefs: return "Applying prefs failed";
        case C::applyFilters: return "Applying filters failed";
        case C::fatal: return "Silent assert. It shouldn't have happened because it can't be.";
    }
    return {};
}

std::string baseUserText(SettingsImportBaseError::Case c) {
    using C = SettingsImportBaseError::Case;
    if (c == C::applyPrefs) return ".localized.exchangeSettings.apply_error_prefs";
    if (c == C::applyFilters) return ".localized.exchangeSettings.apply_error_filters";
    return ".localized.base.exchange_settings_unknown_error_message";
}

}  // namespace

SettingsImportBaseError::SettingsImportBaseError(Case c)
    : ExchangeError("SettingsImportErrorDomain", static_cast<int64_t>(c), baseMessage(c), baseUserText(c)),
      case_(c) {}

// Built once, on the first call, from the full key list. The three keys skipped here are the ones
// importPreferences passes to the settings service at its end, so skipping one more here means
// handling it there too.
const std::vector<std::string>& importApplicationKeys() {
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> out;
        for (SettingsKey key : allSettingsKeys()) {
            if (key == SettingsKey::realTimeFiltersUpdate || key == SettingsKey::showInMenuBar ||
                key == SettingsKey::themeOption)
                continue;
            out.emplace_back(rawValue(key));
        }
        return out;
    }();
    return keys;
}

SettingsImportBase::SettingsImportBase(std::shared_ptr<UserSettingsServiceImpl> userSettingsService,
                                       SettingsImportStores stores)
    : userSettingsService_(std::move(userSettingsService)), stores_(std::move(stores)) {}

std::vector<std::string> SettingsImportBase::leftOutItems() const { return context()->leftOut; }

// Returns shared ownership, so a caller keeps its Context even after a later import or prefetch
// puts another in its place.
std::shared_ptr<SettingsImportBase::Context> SettingsImportBase::context() const {
    std::lock_guard guard(contextMutex_);
    return context_;
}

void SettingsImportBase::beginImportContext() {
    std::lock_guard guard(contextMutex_);
    // A new Context per import, so the ids seen by an earlier one do not count as duplicates;
    // importing_ stays set until stopImport clears it.
    context_ = std::make_shared<Context>();
    importing_ = true;
}

std::shared_ptr<SettingsImportBase::Context> SettingsImportBase::beginPrefetchContext() {
    auto fresh = std::make_shared<Context>();
    std::lock_guard guard(contextMutex_);
    if (!importing_) context_ = fresh;
    return fresh;
}

void SettingsImportBase::fail(SettingsImportBaseError::Case c, const char* function) const {
    const SettingsImportBaseError error(c);
    error.log(__FILE__, function);
    throw error;
}

// Must finish before anything is cleared or written, since both undo actions rely on the copy
// taken here. A missing application domain ends the import at once, because there would be nothing
// to go back to.
void SettingsImportBase::prepareStorages(Progress& progress) {
    const auto before = ImportPreferencesSnapshot::take(stores_);
    if (!before) fail(SettingsImportBaseError::Case::fatal, __func__);
    const auto undo = progress.undoManager();
    // Registered before the file and the transaction are tried, so a failure in either is covered.
    // The action holds its own copies of the stores and values and does not need this object.
    undo->registerUndo([stores = stores_, before = *before] { before.restore(stores); });
    // Saved in the database's folder before its savepoint is made, then removed from the
    // folder: only the savepoint keeps it, so a start after a kill puts the preferences
    // back exactly when it puts the database back.
    const auto& folder = stores_.databaseFolder;
    if (!folder.empty()) {
        if (const auto ec = savedImportPreferences::save(folder, *before)) {
            LogError("Can't save the preferences beside the filter database: " + ec.message());
            fail(SettingsImportBaseError::Case::prepareDB, __func__);
        }
    }
    const bool begun = apiService_->beginDbTransaction();
    // The file is removed whether or not the transaction began, which is why begun is checked only
    // afterwards. With no database folder there is no file, and the step counts as done.
    const bool onlyInSavepoint = folder.empty() || savedImportPreferences::discard(folder);
    if (!begun) fail(SettingsImportBaseError::Case::prepareDB, __func__);
    if (!onlyInSavepoint) {
        // Left in the folder it would undo the preferences of a committed import at the
        // next start: nothing is changed instead.
        apiService_->rollbackDbTransaction();
        fail(SettingsImportBaseError::Case::prepareDB, __func__);
    }
    // The rollback brings the saved preferences back into the folder: they are restored
    // before the file goes, so no stop in between leaves the two stores apart.
    undo->registerUndo([api = apiService_, stores = stores_, before = *before] {
        api->rollbackDbTransaction();
        before.restore(stores);
        if (!stores.databaseFolder.empty()) savedImportPreferences::discard(stores.databaseFolder);
    });
}

void SettingsImportBase::clearPreferences(Progress&) {
    auto appDomain = stores_.defaults->persistentDomain(stores_.appDomain);
    if (!appDomain) fail(SettingsImportBaseError::Case::fatal, __func__);
    // Only the entries isImportPreferenceName knows are dropped. The rest of the domain has to be
    // written back with them gone, as setPersistentDomain replaces a domain whole.
    std::erase_if(*appDomain, [](const auto& entry) { return isImportPreferenceName(entry.first); });
    stores_.defaults->setPersistentDomain(*appDomain, stores_.appDomain);
    const auto suite = stores_.groupSuite;
    const auto group = suite->persistentDomain(suite->domainName());
    if (!group) {
        LogWarn("Can't clear group preferences because group defaults domain doesn't exist.");
        return;
    }
    for (const auto& [key, value] : *group) {
        if (isImportPreferenceName(key)) suite->remove(key);
    }
}

runtime::Task<void> SettingsImportBase::clearStorages(std::shared_ptr<Progress> progress,
                                                      std::set<std::string> keptAddresses) {
    clearPreferences(*progress);
    auto& supervisor = apiService_->filtersSupervisor();
    // Lists to keep are named by address but removeFilters takes ids, so the addresses are
    // translated first. With no addresses the lookup is skipped and an empty set is passed.
    std::set<int64_t> kept;
    if (!keptAddresses.empty()) {
        const auto all = co_await supervisor.getAllFilters();
        for (const auto& filter : all)
            if (filter.isCustom && keptAddresses.count(filter.url)) kept.insert(filter.filterId);
    }
    runtime::Task<void> removal = supervisor.removeFilters(std::move(kept));
    co_await std::move(removal);
}

void SettingsImportBase::importPreferences(const PreferenceDictionary& entity, Progress& progress) {
    const auto appDomain = stores_.defaults->persistentDomain(stores_.appDomain).value_or(PreferenceDictionary{});
    const auto suite = stores_.groupSuite;
    const auto group = suite->persistentDomain(suite->domainName()).value_or(PreferenceDictionary{});
    // emplace does not overwrite, so the imported value wins over the application's, and that over
    // the group's: with launchOnStartup true in entity and false in both stores, true is written.
    // A key the archive lacks takes what a store still holds.
    PreferenceDictionary merged = entity;
    for (const auto& [key, value] : appDomain) merged.emplace(key, value);
    for (const auto& [key, value] : group) merged.emplace(key, value);
    if (progress.isCancelled()) return;

    // Starts from the whole stored domain, so keys outside importApplicationKeys survive the
    // replacement.
    PreferenceDictionary app = appDomain;
    for (const auto& key : importApplicationKeys()) {
        if (const auto it = merged.find(key); it != merged.end()) app[key] = it->second;
        else app.erase(key);
    }
    bool written = stores_.defaults->setPersistentDomain(app, stores_.appDomain);
    for (const auto& key : importSharedKeys()) {
        // The store call is on the left of the &&, so the loop tries each key even after one
        // failed; the failure is raised once, after the loop.
        if (const auto it = merged.find(key); it != merged.end()) written = suite->set(key, it->second) && written;
        else if (group.count(key)) written = suite->remove(key) && written;
    }
    if (!written) fail(SettingsImportBaseError::Case::applyPrefs, __func__);

    // The last three settings go through the settings service instead of the domain. A value of
    // another type, or a theme outside 0 to 2, is passed over without failing the import.
    if (const auto it = merged.find("realTimeFiltersUpdate"); it != merged.end() && it->second.is<bool>())
        userSettingsService_->setRealTimeFiltersUpdate(*it->second.get<bool>());
    if (const auto it = merged.find("showInMenuBar"); it != merged.end() && it->second.is<bool>())
        userSettingsService_->setShowInMenuBar(*it->second.get<bool>());
    if (const auto it = merged.find("themeOption"); it != merged.end() && it->second.is<int64_t>()) {
        const int64_t theme = *it->second.get<int64_t>();
        if (theme >= 0 && theme <= 2) userSettingsService_->setTheme(theme);
    }
    context()->preferencesImported = true;
}

runtime::Task<void> SettingsImportBase::importBlockingFilter(FilterDTO entity, std::shared_ptr<Progress>) {
    if (!entity.meta) {
        LogError("Can't getting filterId from meta:\nnil\n");
        fail(SettingsImportBaseError::Case::applyFilters, "importBlockingFilter");
    }
    // Copied out before entity is moved into importFilter, because the messages below still need
    // it.
    const int64_t id = entity.meta->filterId;
    // The id is noted before the filter is applied, so a second item with the same id fails the
    // import instead of being applied over the first.
    if (!context()->importedBlockingFilterIds.insert(id).second) {
        LogError("Blocking filter with id: " + std::to_string(id) + ", already imported, ignored this file");
        fail(SettingsImportBaseError::Case::applyFilters, "importBlockingFilter");
    }
    runtime::Task<FilterImport> apply = apiService_->importFilter(std::move(entity));
    const FilterImport outcome = co_await std::move(apply);
    // A left-out filter is no error: its reason is kept for the user and the import goes on. An
    // outcome other than this and applied fails it.
    if (outcome.outcome == FilterImport::Outcome::leftOut) {
        context()->leftOut.push_back(outcome.leftOut);
    } else if (outcome.outcome != FilterImport::Outcome::applied) {
        LogError("Can't import blocking filter with id: " + std::to_string(id) + ".");
        fail(SettingsImportBaseError::Case::applyFilters, "importBlockingFilter");
    }
}

void SettingsImportBase::finalizeStorages(Progress&) {
    if (!apiService_->commitDbTransaction()) fail(SettingsImportBaseError::Case::commitDB, __func__);
}

// Has to follow every import, also one that returned early: importing_ is cleared and the undo
// group ended here.
void SettingsImportBase::stopImport(Progress& progress, std::exception_ptr error) {
    {
        std::lock_guard guard(contextMutex_);
        importing_ = false;
    }
    // A cancelled importItems returns without an exception, so the cancellation becomes an error
    // here; it also takes the place of an error that was passed in.
    if (progress.isCancelled())
        error = std::make_exception_ptr(ExchangeSettingsModelError(ExchangeSettingsModelError::Case::canceled));
    const auto undo = progress.undoManager();
    safeMainSync([&] { undo->endUndoGrouping(); });
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const SettingsImportBaseError&) {
        } catch (...) {
            // SettingsImportBaseError is passed over above because fail has already logged it.
            LogError("Error occurred: " + errorText(error));
        }
        LogInfo("Performing UNDO");
        undo->undo();
        std::rethrow_exception(error);
    }
    // After a success the undo actions must go: run later, they would bring back the old
    // preferences although the import is committed.
    undo->removeAllActions();
    const std::string kind = progress.kind();
    LogInfo((kind.empty() ? std::string("Tessiva settings importing") : kind) + " finished");
}

}  // namespace tessiva::app
