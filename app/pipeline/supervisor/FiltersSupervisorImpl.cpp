// The filters supervisor's lifecycle, first-run defaults, forced updates and its role
// as the filter-list manager's delegate.
#include "app/pipeline/supervisor/FiltersSupervisorImpl.h"
#include "shared/errors/Error.h"

#include <fmt/format.h>

#include <algorithm>

#include "app/pipeline/supervisor/FLMCallTrace.h"
#include "shared/locales/Locales.h"
#include "shared/logger/Logger.h"

namespace tessiva::app {

namespace fs = std::filesystem;

// Keeps the filter-list manager, the Safari and Mail updaters and the periodic update service
// working together. Construction through create() registers the supervisor as the manager's
// delegate and seeds a fresh database; start() then runs the updaters on the pool, and the
// manager's callbacks turn finished passes into update requests and bus events. Two small pieces
// of state are shared between threads, each behind its own mutex: the flag that an update pass is
// running, and the text of a fatal database error. Transactions hold the Safari updater back, so
// every successful begin has to be followed by a commit or a rollback.
std::string_view rawValue(FiltersSupervisorError error) {
    switch (error) {
        case FiltersSupervisorError::cantInstallFilter: return "cantInstallFilter";
        case FiltersSupervisorError::cantRemoveCustomFilter: return "cantRemoveCustomFilter";
    }
    // Reached only for a value outside the enumerators, for example one made by a cast.
    return "unknown";
}

std::string filterIdsDescription(const std::vector<int64_t>& ids) { return fmt::format("[{}]", fmt::join(ids, ", ")); }

namespace {

// Brings a path to a form that can be compared component by component: absolute, with symbolic
// links resolved as far as the path exists, and without "." or "..". When a step fails, the result
// of the step before it is used, so the function gives a path even for a folder that cannot be
// read.
fs::path normalised(const fs::path& path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    if (ec) absolute = path;
    fs::path canonical = fs::weakly_canonical(absolute, ec);
    return (ec ? absolute : canonical).lexically_normal();
}


}  // namespace

// Walks both paths from the top, and every component of `folder` must be matched by `root`. With
// root /g, the folder /g/flm gives false because `root` ends before "flm"; /g and / give true,
// since removing either would take /g along.
bool folderHolds(const fs::path& folder, const fs::path& root) {
    const fs::path f = normalised(folder);
    const fs::path r = normalised(root);
    auto fi = f.begin();
    auto ri = r.begin();
    for (; fi != f.end(); ++fi, ++ri) {
        if (fi->empty()) continue;  // the trailing separator of a folder path
        if (ri == r.end() || *fi != *ri) return false;
    }
    return true;
}

FiltersSupervisorImpl::FiltersSupervisorImpl(FiltersSupervisorDependencies d, FiltersSupervisorEnvironment env)
    : safariFiltersStorage_(std::move(d.safariFiltersStorage)),
      safariFiltersUpdater_(std::move(d.safariFiltersUpdater)),
      mailFiltersUpdater_(std::move(d.mailFiltersUpdater)),
      filtersUpdateService_(std::move(d.filtersUpdateService)),
      filtersManager_(std::move(d.filtersManager)),
      userSettingsService_(std::move(d.userSettingsService)),
      eventBus_(std::move(d.eventBus)),
      env_(std::move(env)) {
    // Empty members get their defaults here, so the other methods call them without a check.
    if (!env_.preferredLanguages) env_.preferredLanguages = [] { return Locales::filtersPreferredLangs(); };
    if (!env_.developerNumber) {
        env_.developerNumber = [](DevConfigProperty p) { return DeveloperConfig::shared().number(p); };
    }
    if (!env_.clock) env_.clock = runtime::Clock::system();
    if (!env_.protectionProblems) env_.protectionProblems = [] { return std::vector<std::string>(); };
    // Taken once from the manager; filtersSpecialIds() and the user-rules check in
    // installIndexFilters read this member.
    filtersSpecialIds_ = filtersManager_->constants();
}

std::shared_ptr<FiltersSupervisorImpl> FiltersSupervisorImpl::create(FiltersSupervisorDependencies dependencies,
                                                                     FiltersSupervisorEnvironment environment) {
    auto supervisor = std::make_shared<FiltersSupervisorImpl>(std::move(dependencies), std::move(environment));
    // The delegate needs a weak pointer to an object already owned by a shared_ptr, so this cannot
    // be done in the constructor. Being weak, it does not keep the supervisor alive. It is set
    // before the defaults are enabled, so that a callback raised by those calls has a receiver.
    supervisor->filtersManager_->setDelegate(std::weak_ptr<flm::FLMDelegate>(supervisor));
    supervisor->enableDefaultFilters();
    return supervisor;
}

// Enables the first-run filter and the filters for the user's languages, and only when
// installIndexFilters reports a first run. With preferred languages "en_US" and "fr", a filter for
// "en" is taken and one for "ru" is not.
void FiltersSupervisorImpl::enableDefaultFilters() {
    const auto filters = installIndexFilters();
    // Empty either because catalogue filters were installed before, so the user's own choice must
    // stand, or because the manager lists no filters.
    if (filters.empty()) return;
    std::vector<int64_t> ids{kFirstRunFilterId};
    const std::set<std::string> languages = env_.preferredLanguages();
    for (const auto& filter : filters) {
        // A language matches when the preferred code contains the filter's code, so "en" matches
        // "en_US", but a filter code "en_US" does not match a preferred "en".
        const bool matches = std::any_of(filter.languages.begin(), filter.languages.end(), [&](const std::string& code) {
            return std::any_of(languages.begin(), languages.end(),
                               [&](const std::string& preferred) { return preferred.find(code) != std::string::npos; });
        });
        if (!matches) continue;
        // The search starts behind the fixed first entry. Filter 2 can therefore appear a second
        // time when its language matches, while the other ids are listed once.
        if (std::find(ids.begin() + 1, ids.end(), filter.filterId) == ids.end()) ids.push_back(filter.filterId);
    }
    filtersManager_->setFilters(ids, true);
    // A database seeded again (set aside as damaged) changes what the blockers hold even
    // when every rule file is still there.
    LogInfo("[FLM] Default filters enabled: " + filterIdsDescription(ids) + "; the blockers are updated");
    safariFiltersUpdater_->requestUpdate();
}

// Works on one snapshot taken before the install. Both the first-run answer and the returned
// entries describe the state before setIndexFilters. With filter 2 installed and filter 4 new, it
// installs [4] and returns an empty list, so a later metadata pull never looks like a first run.
std::vector<flm::FilterInfo> FiltersSupervisorImpl::installIndexFilters() {
    auto filters = filtersManager_->getAllFilters();
    // Catalogue filters only: custom filters carried over from a damaged database into
    // the fresh seed must not make it look like a database that had its first run.
    const bool anyInstalled = std::any_of(filters.begin(), filters.end(),
                                          [](const flm::FilterInfo& f) { return f.isInstalled && !f.isCustom; });
    std::vector<int64_t> ids;
    for (const auto& filter : filters) {
        // The user-rules filter is no catalogue filter; the manager never marks it installed.
        if (filter.filterId == filtersSpecialIds_.userRulesId) continue;
        if (!filter.isCustom && !filter.isInstalled) ids.push_back(filter.filterId);
    }
    if (!ids.empty()) {
        LogInfo("[FLM] Installing index filters: " + filterIdsDescription(ids));
        filtersManager_->setIndexFilters(ids, true);
    }
    if (anyInstalled) return {};
    return filters;
}

// Returns before the updaters run, because the sequence is handed to the pool. The captured shared
// pointer keeps the supervisor alive until the sequence ends; shared_from_this throws if no
// shared_ptr owns the object.
void FiltersSupervisorImpl::start() {
    RestartableServiceBase::start();
    auto self = shared_from_this();
    runtime::spawn(runtime::poolExecutor(), runtime::offload<void>([self] { self->runStartSequence(); }));
}

void FiltersSupervisorImpl::runStartSequence() {
    // A missing rule file, or a blocker or engine that does not match the rule files
    // (an update stopped half-way, a damaged file), makes the updater run as soon as it
    // starts.
    if (!safariFiltersStorage_->allRulesFilesExist()) {
        LogInfo("[Safari] Some blocker rule files are missing; updating the blockers");
        safariFiltersUpdater_->requestUpdate();
    } else if (const auto problems = env_.protectionProblems(); !problems.empty()) {
        for (const auto& problem : problems) LogError("[Safari] Protection is not whole: " + problem);
        LogInfo("[Safari] Updating the blockers to repair them");
        safariFiltersUpdater_->requestUpdate();
    }
    // The request above comes before this start, so the updater finds it waiting.
    safariFiltersUpdater_->start();
    mailFiltersUpdater_->start();
    filtersUpdateService_->start();
    filtersUpdateService_->rescheduleUpdates();
}

void FiltersSupervisorImpl::stop() {
    RestartableServiceBase::stop();
    safariFiltersUpdater_->stop();
    mailFiltersUpdater_->stop();
    filtersUpdateService_->stop();
}

// Stops the services, wipes the database folder and the rule storage on the pool, and starts again
// only if the supervisor was running. The wipe captures a plain `this`, so the caller must keep
// the supervisor alive until the task ends.
runtime::Task<void> FiltersSupervisorImpl::reset() {
    // Read before stop(), which clears it.
    const bool wasStarted = isStarted();
    stop();
    // A pass cut off by the reset might not report its end, and a flag left set would make
    // filtersForceUpdate skip from then on.
    setUpdateInProgress(false);
    // The work is made outside the co_await: GCC 12 destroys temporaries of an awaited
    // expression twice.
    runtime::Task<void> wipe = runtime::offload<void>([this] {
        removeDatabaseFolder();
        safariFiltersStorage_->resetStorage();
    });
    co_await std::move(wipe);
    if (wasStarted) start();
}

void FiltersSupervisorImpl::removeDatabaseFolder() {
    // The database has a folder of its own; the group container around it holds the
    // logs, the engine and the statistics, so reset never removes that or anything above.
    const fs::path folder = fs::path(filtersManager_->databasePath()).parent_path();
    // With group root /g, the database /g/flm/x.db has its folder removed, while /g/x.db is
    // refused because its folder is /g itself. A relative folder would depend on the working
    // directory, and without a group root there is nothing to compare with. A refusal is only
    // logged; the reset goes on with the storage.
    if (folder.empty() || folder.is_relative() || env_.groupRoot.empty() || folderHolds(folder, env_.groupRoot)) {
        LogError("Can't remove db: refusing to remove \"" + folder.string() + "\", it is not a folder of the database's own");
        return;
    }
    std::error_code ec;
    // A folder that does not exist is no error here, so resetting twice is quiet.
    fs::remove_all(folder, ec);
    if (ec) LogError("Can't remove db: " + ec.message());
}

void FiltersSupervisorImpl::setUpdateInProgress(bool value) {
    std::lock_guard guard(lock_);
    isFiltersUpdateInProgress_ = value;
}

void FiltersSupervisorImpl::filtersForceUpdate() {
    bool skip = false;
    {
        // The flag is tested and set under one lock, so of two callers at the same time only one
        // goes on. The lock is given back before the manager is called, because the delegate
        // callbacks take the same non-recursive mutex.
        std::lock_guard guard(lock_);
        skip = isFiltersUpdateInProgress_;
        isFiltersUpdateInProgress_ = true;
    }
    if (skip) {
        LogInfo(std::string("[FLM]") + " filtersForceUpdate skipped \u2014 update already in progress");
        return;
    }
    LogInfo("[FLM] filtersForceUpdate start");
    filtersManager_->updateFilters(true, false);
    LogInfo("[FLM] filtersForceUpdate dispatched");
}

// Closes the gate for passes that did not come from filtersForceUpdate too, so a forced update is
// skipped while one of them runs.
void FiltersSupervisorImpl::willUpdateFilters() {
    setUpdateInProgress(true);
    eventBus_->post(AppEvent::filtersUpdateStarted);
}

void FiltersSupervisorImpl::didUpdateFilters(const flm::FiltersUpdateOutcome& outcome) {
    // Cleared before the outcome is looked at, so a failed pass also lets the next forced update
    // through.
    setUpdateInProgress(false);
    if (!outcome.succeeded()) {
        LogInfo(std::string("[FLM]") + " filtersUpdate end (error: " + outcome.errorDescription() + ")");
        eventBus_->post(AppEvent::filterStatusResolved);
        return;
    }
    const flm::FiltersUpdateResult& result = *outcome.result;
    const double now = std::chrono::duration<double>(env_.clock->wallNow().time_since_epoch()).count();
    // Stored for each successful pass, even one that updated nothing, as seconds since the clock's
    // epoch. A failed pass returned above and keeps the old time.
    userSettingsService_->lastFiltersUpdateTime.set(SettingsDate{now});
    LogInfo(fmt::format("[FLM] filtersUpdate end (updated: {})", result.updatedList.size()));
    if (!result.updatedList.empty()) {
        requestSafariUpdate();
        const bool mailFilterUpdated = std::any_of(result.updatedList.begin(), result.updatedList.end(),
                                                   [](const flm::FilterInfo& f) { return f.filterId == kMailFilterId; });
        if (mailFilterUpdated) mailFiltersUpdater_->requestUpdate();
        eventBus_->post(AppEvent::filtersRulesUpdated);
    }
    // Posted last, after the event about changed rules. The result travels as payload on success
    // only; the failure path posts the same event without one.
    eventBus_->post(AppEvent::filterStatusResolved, std::any(result));
}

void FiltersSupervisorImpl::didPullMetadata(const std::exception_ptr& error) {
    if (error) {
        LogError(std::string("[FLM]") + " didPullMetadata error: " + describeError(error));
        return;
    }
    LogInfo("[FLM] didPullMetadata success");
    runtime::spawn(runtime::poolExecutor(), refreshIndexAfterPull(shared_from_this()));
}

// A static coroutine that takes the shared pointer by value: the copy in its frame keeps the
// supervisor alive across the suspensions. The install is awaited before the index is read, so the
// posted index is built after the new entries were installed.
runtime::Task<void> FiltersSupervisorImpl::refreshIndexAfterPull(std::shared_ptr<FiltersSupervisorImpl> self) {
    // New catalogue entries become installed; none is enabled.
    runtime::Task<void> install = runtime::offload<void>([self] { self->installIndexFilters(); });
    co_await std::move(install);
    FiltersIndexRef index = co_await self->getFiltersIndex();
    self->eventBus_->post(AppEvent::filtersMetadataUpdated, std::any(index));
}

void FiltersSupervisorImpl::onFatalError(flm::FLMProtocol& flm) {
    setUpdateInProgress(false);
    LogError("Fatal error occurred in FLM. See logs above");
    {
        // Kept for the pages: the user looks there, not in the log.
        std::lock_guard guard(problemMutex_);
        databaseProblem_ = flm.fatalErrorDescription();
        // An empty text means "no problem" to readers of databaseProblem(), so a fatal error
        // without a description gets one here.
        if (databaseProblem_.empty()) databaseProblem_ = "the filter-list manager could not be started";
    }
    // Posted after the mutex is released, so a listener may call databaseProblem() at once without
    // a deadlock.
    eventBus_->post(AppEvent::flmFatalError);
}

std::string FiltersSupervisorImpl::databaseProblem() const {
    std::lock_guard guard(problemMutex_);
    return databaseProblem_;
}

std::optional<double> FiltersSupervisorImpl::diffUpdatePeriodOverride() const {
    // No value means no override: nothing numeric is configured for the property. The two getters
    // below work alike.
    return env_.developerNumber(DevConfigProperty::filtersDiffUpdatePeriod);
}

std::optional<double> FiltersSupervisorImpl::fullUpdatePeriodOverride() const {
    return env_.developerNumber(DevConfigProperty::filtersFullUpdatePeriod);
}

std::optional<double> FiltersSupervisorImpl::timerPeriodOverride() const {
    return env_.developerNumber(DevConfigProperty::filtersTimerCheckPeriod);
}

bool FiltersSupervisorImpl::beginTransaction() {
    // Held before the manager begins, so no Safari update can slip in between and read changes
    // that may be undone. If the begin is refused, the hold is given back below.
    safariFiltersUpdater_->holdForTransaction();
    if (filtersManager_->beginTransaction()) {
        transactionHoldsUpdates_ = true;
        return true;
    }
    safariFiltersUpdater_->releaseAfterTransaction();
    return false;
}

bool FiltersSupervisorImpl::commitTransaction() {
    const bool committed = filtersManager_->commitTransaction();
    // The exchange makes the release happen once per begun transaction. After a failed commit the
    // hold is already gone, and a rollback that follows releases nothing more.
    if (transactionHoldsUpdates_.exchange(false)) safariFiltersUpdater_->releaseAfterTransaction();
    return committed;
}

bool FiltersSupervisorImpl::rollbackTransaction() {
    const bool rolledBack = filtersManager_->rollbackTransaction();
    if (transactionHoldsUpdates_.exchange(false)) safariFiltersUpdater_->releaseAfterTransaction();
    return rolledBack;
}

void FiltersSupervisorImpl::requestBothUpdates() {
    safariFiltersUpdater_->requestUpdate();
    mailFiltersUpdater_->requestUpdate();
}

}  // namespace tessiva::app
