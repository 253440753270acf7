/*
 * Carries out the export and import of settings and of user rules. A settings import has two steps
 * that share the prefetched items: the first reads the file, keeps its items and either posts the
 * filter ids that need consent or goes straight on, and the second takes the items and applies
 * them with the filters supervisor stopped. The exchange services, importer and exporter are made
 * at first use, under the lock that also guards the items.
 */
#include "app/settingsexchange/service/ImportExportService.h"


#include "app/pipeline/supervisor/FLMCallTrace.h"
#include "platform/paths/AtomicFile.h"
#include "shared/files/PrivateFiles.h"
#include "shared/logger/Logger.h"
#include "shared/strings/Utf8.h"

namespace tessiva::app {
namespace fs = std::filesystem;

// The error code is the case's position in the enum, so reordering the cases changes the codes:
// invalidArchive is 3, noTempImportedFile is 4.
ImportError::ImportError(Case c)
    : ExchangeError("Tessiva.ImportError", static_cast<int64_t>(c), "", ""), case_(c) {}

ImportExportServiceImpl::ImportExportServiceImpl(std::shared_ptr<UserSettingsServiceImpl> userSettingsService,
                                                 std::shared_ptr<FiltersSupervisor> filtersSupervisor,
                                                 std::shared_ptr<SafariFiltersUpdater> safariFiltersUpdater,
                                                 std::shared_ptr<Legacy::LegacyMapper> legacyMapper,
                                                 std::shared_ptr<EventBus> eventBus,
                                                 ImportExportEnvironment environment)
    : userSettingsService_(std::move(userSettingsService)),
      filtersSupervisor_(std::move(filtersSupervisor)),
      safariFiltersUpdater_(std::move(safariFiltersUpdater)),
      legacyMapper_(std::move(legacyMapper)),
      eventBus_(std::move(eventBus)),
      env_(std::move(environment)) {}

std::shared_ptr<ExchangeSettingsServices> ImportExportServiceImpl::exchangeApi() {
    std::lock_guard guard(lock_);
    if (!exchangeApi_) exchangeApi_ = std::make_shared<ExchangeSettingsServices>(filtersSupervisor_, safariFiltersUpdater_);
    return exchangeApi_;
}

// The services are fetched before the lock is taken, because exchangeApi() takes the same lock and
// std::mutex is not recursive; the other order would deadlock.
std::shared_ptr<SettingsImportFile> ImportExportServiceImpl::importer() {
    auto api = exchangeApi();
    std::lock_guard guard(lock_);
    if (!importer_) {
        importer_ = std::make_shared<SettingsImportFile>(api, userSettingsService_, env_.stores, legacyMapper_,
                                                         env_.createBuildFolder);
        importer_->setCustomListSource(customListSource_);
    }
    return importer_;
}

// Works before or after the importer exists: the kept copy is handed over when the importer is
// made, and an existing one gets the new source at once.
void ImportExportServiceImpl::setCustomListSource(CustomListSource source) {
    std::lock_guard guard(lock_);
    customListSource_ = source;
    if (importer_) importer_->setCustomListSource(std::move(source));
}

// Takes the lock only after exchangeApi() has released it, as importer() does.
std::shared_ptr<SettingsExport> ImportExportServiceImpl::exporter() {
    auto api = exchangeApi();
    std::lock_guard guard(lock_);
    if (!exporter_) {
        SettingsExportEnvironment e{env_.stores.defaults, env_.stores.appDomain, env_.stores.groupSuite,
                                    env_.createBuildFolder};
        exporter_ = std::make_shared<SettingsExport>(api, std::move(e));
    }
    return exporter_;
}

// A request for consent is posted as no success with ids; no success without ids is a failure.
void ImportExportServiceImpl::post(bool success, std::vector<int64_t> consentIds, std::vector<std::string> leftOut) {
    eventBus_->post(AppEvent::importStateChange,
                    std::any(ImportStatusDTO{success, std::move(consentIds), std::move(leftOut)}));
}

runtime::Task<std::vector<int64_t>> ImportExportServiceImpl::annoyanceFiltersIds() {
    // The index is built in a task of its own, traced like every filter call.
    const FLMCallTrace trace("getFiltersIndex()", false);
    runtime::Task<FiltersIndexRef> fetch = filtersSupervisor_->getFiltersIndex();
    const FiltersIndexRef index = co_await std::move(fetch);
    // Reached only when the index came without an exception. A null index still counts as success
    // here and gives an empty list, so no filter is then held to need consent.
    trace.succeeded();
    co_return index ? index->annoyanceFiltersIds() : std::vector<int64_t>{};
}

runtime::Task<void> ImportExportServiceImpl::exportSettings(std::string path) {
    const fs::path url(path);
    runtime::Task<SettingsExportResult> job = exporter()->exportTo(url, nullptr);
    const auto result = co_await std::move(job);
    // The exporter hands its error back as a value; it is thrown here so that the caller gets it
    // and the success line is not logged.
    if (const auto* error = std::get_if<std::exception_ptr>(&result)) std::rethrow_exception(*error);
    LogInfo("Settings exported to " + url.string());
}

runtime::Task<void> ImportExportServiceImpl::fetchSettingsForImport(std::string path) {
    const fs::path url(path);
    const std::string extension = url.extension().string();
    // The extension is compared with its dot, which extension() includes.
    if (extension != std::string(".") + kSettingsArchiveExtension && extension != ".json") {
        ImportError(ImportError::Case::invalidArchive).log(__FILE__, __func__);
        post(false);
        co_return;
    }
    std::vector<ExchangeSettingsContainer> items;
    bool read = true;
    try {
        runtime::Task<std::vector<ExchangeSettingsContainer>> reading = importer()->prefetch(url);
        items = co_await std::move(reading);
    } catch (...) {
        read = false;
    }
    if (!read) {
        post(false);
        co_return;
    }
    {
        // Stored before the question of consent, so that a later importSettings() call finds the
        // items once the user has answered. A new fetch replaces those of an earlier one.
        std::lock_guard guard(lock_);
        prefetched_ = items;
    }
    runtime::Task<std::vector<int64_t>> fetch = annoyanceFiltersIds();
    const auto annoyance = co_await std::move(fetch);
    const auto consented = userSettingsService_->userSettingsManager()->userConsent();
    std::vector<int64_t> consent;
    for (const auto& item : items) {
        if (item.manifest.settingsType == ExchangeSettingsItemType::preferences || item.payload.empty()) continue;
        const auto id = item.payload.filterId();
        if (!id) continue;
        // Asks only about annoyance filters not yet agreed to: with annoyance ids 4 and 7, consent
        // for 4 and an archive holding 4, 7 and 9, only 7 is asked about.
        if (std::find(annoyance.begin(), annoyance.end(), *id) != annoyance.end() &&
            std::find(consented.begin(), consented.end(), *id) == consented.end())
            consent.push_back(*id);
    }
    // Stops here with the items still stored; the import goes on when importSettings() is called
    // with a mode.
    if (!consent.empty()) {
        post(false, std::move(consent));
        co_return;
    }
    runtime::Task<void> import = importSettings(ImportMode::full);
    co_await std::move(import);
}

runtime::Task<void> ImportExportServiceImpl::importSettings(ImportMode mode) {
    const bool wasStarted = filtersSupervisor_->isStarted();
    std::vector<ExchangeSettingsContainer> items;
    {
        std::lock_guard guard(lock_);
        // The swap empties the store under the lock, so a second call finds nothing and posts a
        // failure instead of importing the same items twice.
        items.swap(prefetched_);
    }
    if (items.empty()) {
        ImportError(ImportError::Case::noTempImportedFile).log(__FILE__, __func__);
        post(false);
        co_return;
    }
    // The swap has already dropped the items, so a cancel only posts its outcome, as a success.
    if (mode == ImportMode::cancel) {
        post(true);
        co_return;
    }
    // Stopped only after the early exits, which therefore need no restart.
    if (wasStarted) filtersSupervisor_->stop();
    std::exception_ptr failure;
    const auto progress = std::make_shared<Progress>(100);
    progress->setLocalizedDescription("Importing Tessiva Settings");
    progress->setKind("Tessiva settings importing from file");
    const auto file = importer();
    try {
        runtime::Task<std::vector<int64_t>> fetch = annoyanceFiltersIds();
        const auto annoyance = co_await std::move(fetch);
        runtime::Task<void> job = file->importItems(std::move(items), mode, annoyance, progress);
        co_await std::move(job);
    } catch (...) {
        // Kept, not posted yet: stopImport() must run after a failure as well.
        failure = std::current_exception();
    }
    bool succeeded = true;
    try {
        // Gets a null pointer when the import went through, else the error. Whether this call
        // throws decides which outcome is posted.
        file->stopImport(*progress, failure);
    } catch (...) {
        succeeded = false;
    }
    if (!succeeded) {
        // Needed on this path too, or a failed import would leave the supervisor stopped.
        if (wasStarted) filtersSupervisor_->start();
        post(false);
        co_return;
    }
    post(true, {}, file->leftOutItems());
    if (wasStarted) filtersSupervisor_->start();
}

// The text is moved and the path copied into the task, so neither depends on the caller's objects.
// The writer reports an error code, which is turned into an exception for the awaiting caller.
runtime::Task<void> ImportExportServiceImpl::exportUserRules(std::string rules, fs::path to) {
    runtime::Task<void> write = runtime::offload<void>([rules = std::move(rules), to] {
        if (const auto ec = platform::writeFileAtomically(to, rules, 0644)) throw fs::filesystem_error("write", to, ec);
    });
    co_await std::move(write);
}

// Errors are caught inside the offloaded work and returned in the variant, so the caller must look
// at which alternative it holds.
runtime::Task<UserRulesReadResult> ImportExportServiceImpl::importUserRules(std::string path) {
    runtime::Task<UserRulesReadResult> read = runtime::offload<UserRulesReadResult>([path]() -> UserRulesReadResult {
        try {
            // Only a regular file, checked before reading, so a FIFO cannot hold the worker
            // and a huge file is refused without being loaded.
            files::Bytes bytes;
            if (const auto ec = files::readWholeFile(path, bytes, kMaxUserRulesFileBytes)) {
                const std::string what = ec == std::errc::file_too_large
                                             ? "File is larger than 32 MiB"
                                             : ec == std::errc::invalid_argument ? "Not a regular file" : "Can't read file";
                // Caught by the handler below, so the message chosen above reaches the caller as a
                // value.
                throw fs::filesystem_error(what, fs::path(path), ec);
            }
            // The length is passed along because the bytes need not end in a zero and may hold
            // some.
            return repairingUtf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        } catch (...) {
            return std::current_exception();
        }
    });
    co_return co_await std::move(read);
}

}  // namespace tessiva::app
