/*
 * Manages the life of the filter framework: its library and constants are loaded once, its facade
 * is created at first use, and the database folder is swapped only while it is closed. Callers
 * borrow the facade through a lease that holds the gate shared; creating and swapping hold it
 * exclusively. Creation first repairs and seeds the folder, then opens the framework, lifts the
 * database up and puts salvaged user data back. Fatal errors are recorded under the gate but told
 * to the delegate after it is released, since a delegate may call back into this object.
 */
#include "flm/client/FLM.h"

#include <fmt/format.h>

#include <cstdlib>
#include <limits>
#include <utility>

#include "flm/client/UrlPath.h"
#include "shared/errors/Error.h"
#include "flm/client/UserRulesVersion.h"

namespace tessiva::flm {

namespace pb = filter_list_manager;

namespace {

// The user's locale as an identifier ("de_DE"), from the POSIX locale variables.
std::string currentLocaleIdentifier() {
    // The first variable that is set and not empty decides, even when it names no real locale.
    // "de_DE.UTF-8" gives "de_DE", while "C.UTF-8" is cut to "C" and falls back to "en_US".
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (!value || !*value) continue;
        std::string text(value);
        text = text.substr(0, text.find_first_of(".@"));
        if (text == "C" || text == "POSIX" || text.empty()) return "en_US";
        return text;
    }
    return "en_US";
}

FrameworkLibrary loadBundledFramework() { return FrameworkLibrary::load(FrameworkLibrary::defaultPath()); }

}  // namespace

// The savepoint and the queue are built from cfg_ and env_, not from the parameters, which have
// been moved from by then; this works because both members are declared earlier. The framework is
// not touched here. When no clock is given, the service takes over the queue's, so both measure
// the same time.
FLM::FLM(Config config, std::weak_ptr<FLMDelegate> delegate, Environment environment)
    : cfg_(std::move(config)),
      env_(std::move(environment)),
      delegate_(std::move(delegate)),
      savepoint_(cfg_.dbDirPath, std::nullopt, env_.files),
      updateQueue_("Filters-UPDATE-" + newUuidString(), env_.clock ? env_.clock : runtime::Clock::system()) {
    if (!env_.loadFramework) env_.loadFramework = loadBundledFramework;
    if (!env_.databaseDamage) env_.databaseDamage = flm::databaseDamage;
    if (!env_.clock) env_.clock = updateQueue_.sharedClock();
}

FLM::~FLM() {
    {
        std::lock_guard lock(lock_);
        flagsLk_.periodicalUpdateStarted = false;
        updateTimerLk_.reset();
        // Said only here, where nothing can end the transaction any more: a stop that
        // stopped waiting for it may still have seen it commit.
        if (flagsLk_.hasActiveTransaction)
            LogError("The transaction of the filter database is still open as the filter-list manager ends: the next "
                     "start undoes it from its savepoint");
    }
    // Waits for the work already queued, with lock_ released so that a pass needing it can finish.
    // Only then is the gate taken, which waits for outstanding leases before the facade goes.
    updateQueue_.sync([] {});
    std::unique_lock gate(gate_);
    facade_.reset();
}

void FLM::drainUpdateQueue() { updateQueue_.sync([] {}); }

// Returns a strong reference, so the delegate stays alive during a callback without delegateMutex_
// being held.
std::shared_ptr<FLMDelegate> FLM::delegate() const {
    std::lock_guard lock(delegateMutex_);
    return delegate_.lock();
}

void FLM::setDelegate(std::weak_ptr<FLMDelegate> delegate) {
    std::lock_guard lock(delegateMutex_);
    delegate_ = std::move(delegate);
}

const FrameworkLibrary* FLM::library() {
    // The exception is caught inside the call, so the flag counts as done and a failed load is not
    // tried again. The message uses the fallback name because databaseName() may start creating
    // the facade, which would enter this same call_once again and block.
    std::call_once(libraryOnce_, [this] {
        try {
            library_ = env_.loadFramework();
        } catch (...) {
            logFailure("library", [this] { return fallbackDatabaseName() + " - Load the framework"; },
                       std::current_exception());
        }
    });
    return library_ ? &*library_ : nullptr;
}

FLMConstants FLM::constants() {
    std::call_once(constantsOnce_, [this] {
        if (const FrameworkLibrary* lib = library()) {
            constants_ = FLMConstants::from(lib->constants());
        } else {
            log(LogLevel::error, "constants", [] { return std::string("The framework's constants are unavailable"); });
        }
    });
    return constants_;
}

pb::Configuration FLM::flmConfig() {
    pb::Configuration configuration;
    try {
        // The framework's defaults come first and the service's values are laid over them. If the
        // defaults cannot be had, a blank configuration is filled in instead.
        if (const FrameworkLibrary* lib = library()) configuration = FLMFacade::defaultConfiguration(*lib);
    } catch (...) {
        logFailure("flmConfig()", [] { return std::string(); }, std::current_exception());
        configuration = pb::Configuration();
    }
    configuration.set_filter_list_type(cfg_.kind);
    configuration.set_locale(cfg_.locale.empty() ? currentLocaleIdentifier() : cfg_.locale);
    configuration.set_metadata_url(cfg_.metadataUrl);
    configuration.set_metadata_locales_url(cfg_.i18nURL);
    configuration.set_request_timeout_ms(kRequestTimeoutMs);
    configuration.set_auto_lift_up_database(cfg_.autoLiftUpDatabase);
    configuration.set_working_directory(cfg_.dbDirPath);
    auto* policy = configuration.mutable_filters_compilation_policy();
    // Without this, default constants from the framework would remain beside the configured ones.
    policy->Clear();
    for (const auto& constant : cfg_.filtersCompilationPolicyConstants) policy->add_constants(constant);
    configuration.set_app_name(cfg_.appName);
    configuration.set_version(cfg_.version);
    return configuration;
}

// Reliable only as a question about the calling thread: other threads may change the owner at any
// time, but none of them can store this thread's id.
bool FLM::holdsGateExclusively() const { return exclusiveOwner_.load() == std::this_thread::get_id(); }

// Must not be called by a thread that already holds the gate, which is not recursive. The lease
// may carry a null facade, so callers check it, and the pointer is good only while the lease keeps
// its lock.
FLM::FacadeLease FLM::acquireFacade() {
    if (facadeState_.load() == FacadeState::notCreated) {
        bool fatal = false;
        {
            std::unique_lock exclusive(gate_);
            exclusiveOwner_ = std::this_thread::get_id();
            // Checked again because another thread may have created the facade while this one
            // waited for the gate.
            if (facadeState_.load() == FacadeState::notCreated) fatal = createFacadeLocked();
            exclusiveOwner_ = std::thread::id();
        }
        if (fatal) notifyFatalError();
    }
    FacadeLease lease{std::shared_lock(gate_), nullptr};
    lease.facade = facade_.get();
    return lease;
}

void FLM::restoreInterruptedTransactionLocked() {
    // The flag is set before the work, so a restore that fails is reported once and not repeated
    // when the framework is reopened.
    if (std::exchange(interruptedTransactionChecked_, true)) return;
    constexpr std::string_view function = "restoreInterruptedTransaction()";
    const LeftoverSavepoints found =
        savepoint_.restoreLeftovers([this](const std::filesystem::path& backup) { return backupFault(backup); });
    for (const auto& aside : found.setAside) {
        log(LogLevel::error, function, [&] {
            return "The savepoint " + aside.backup.string() + " of the filter database in " + cfg_.dbDirPath +
                   " is not whole (" + aside.reason + ") and is never restored; " +
                   (aside.keptAt.empty() ? "it cannot be renamed and stays where it is"
                                         : "it is kept as " + aside.keptAt.string());
        });
    }
    if (found.failure) {
        log(LogLevel::error, function, [&] {
            return "A transaction of the filter database in " + cfg_.dbDirPath +
                   " was left open by an earlier stop, and its backup cannot be put back: " + *found.failure;
        });
    } else if (found.restored) {
        log(LogLevel::warning, function, [&] {
            return "A transaction of the filter database in " + cfg_.dbDirPath +
                   " was left open by an earlier stop and never committed: the database is restored from its savepoint " +
                   found.restored->filename().string() +
                   (found.replaced ? "; the database it replaced is kept as " + found.replaced->string() : std::string());
        });
    }
    for (const auto& leftover : found.removed) {
        log(LogLevel::info, function, [&] { return "Removed the leftover savepoint " + leftover.string(); });
    }
}

bool FLM::createFacadeLocked() {
    // The order matters. An interrupted transaction is undone first, so that the damage check
    // judges the restored database; a damaged one must be out of the way before seeding, so that
    // the seed can take its place; and the framework opens the folder last.
    restoreInterruptedTransactionLocked();
    const auto salvaged = setDamagedDatabaseAside();
    seedWorkingDirectory(false);
    const FrameworkLibrary* lib = library();
    const auto createMessage = [this] { return fallbackDatabaseName() + " - Create FLM object in " + cfg_.dbDirPath; };
    if (!lib) {
        const auto error = std::make_exception_ptr(SomeError("The filter-list manager library is not available"));
        logFailure("_flm", createMessage, error);
        recordFatalError(error);
        // acquireFacade creates only in the state notCreated, so from here on callers get an empty
        // lease at once instead of a new attempt for each call.
        facadeState_ = FacadeState::absent;
        return true;
    }
    const pb::Configuration configuration = flmConfig();
    try {
        facade_ = std::make_unique<FLMFacade>(*lib, configuration);
    } catch (...) {
        logFailure("_flm", createMessage, std::current_exception());
        recordFatalError(std::current_exception());
        facadeState_ = FacadeState::absent;
        return true;
    }
    facadeState_ = FacadeState::present;
    userRulesChanged();  // another database may be open now
    try {
        facade_->liftUpDatabase();
    } catch (...) {
        logFailure("_flm", [this] { return fallbackDatabaseName() + " - Failed to lift up database"; },
                   std::current_exception());
        // The facade stays present after a failed lift-up, so calls still reach it; the delegate
        // is told, and the salvaged data is not put back.
        recordFatalError(std::current_exception());
        return true;
    }
    if (salvaged && !salvaged->empty()) restoreSalvagedUserData(*salvaged);
    return false;
}

// Kept under its own mutex, so the description can be read without waiting for the gate.
void FLM::recordFatalError(const std::exception_ptr& error) {
    std::lock_guard lock(fatalErrorMutex_);
    fatalError_ = describeError(error);
}

std::string FLM::fatalErrorDescription() {
    std::lock_guard lock(fatalErrorMutex_);
    return fatalError_;
}

void FLM::notifyFatalError() {
    if (auto d = delegate()) d->onFatalError(*this);
}

// The calling thread must hold no lease, or it would wait for itself. The owner is recorded so
// that code run by the swap can ask for the database name and get the fallback instead of blocking
// on the gate.
FLM::SwapOutcome FLM::withFrameworkClosed(const std::function<bool()>& swap) {
    SwapOutcome outcome;
    std::unique_lock exclusive(gate_);
    exclusiveOwner_ = std::this_thread::get_id();
    // A framework that was not open is not opened here; if it was never created, its first use
    // does that later. One that was open is reopened even when the swap fails, on whatever the
    // folder then holds.
    const bool wasOpen = facadeState_.load() == FacadeState::present;
    facade_.reset();  // frees the framework's handle: nothing of the folder stays open
    outcome.ok = swap();
    if (wasOpen) {
        facadeState_ = FacadeState::notCreated;
        outcome.fatal = createFacadeLocked();
    }
    exclusiveOwner_ = std::thread::id();
    return outcome;
}

std::optional<std::string> FLM::frameworkDatabasePath() {
    if (holdsGateExclusively()) return std::nullopt;  // being created or swapped: never a second creation
    FacadeLease lease = acquireFacade();
    if (!lease.facade) return std::nullopt;
    try {
        return lease.facade->getDatabasePath();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string FLM::fallbackDatabaseName() const {
    return lastPathComponentOfText(cfg_.dbDirPath) + "/???";
}

std::string FLM::databasePath() {
    if (auto path = frameworkDatabasePath()) return *path;
    return (std::filesystem::path(cfg_.dbDirPath) / "???").string();
}

std::string FLM::databaseName() {
    if (auto path = frameworkDatabasePath()) return lastPathComponentOfText(*path);
    return fallbackDatabaseName();
}

void FLM::logNotInitialized(std::string_view function, bool fallbackName) {
    log(LogLevel::error, function, [&] {
        // The fallback is for callers that must not reach databaseName(), which may itself create
        // the facade.
        return (fallbackName ? fallbackDatabaseName() : databaseName()) + ": FLM is not initialized";
    });
}

void FLM::logFailure(std::string_view function, const std::function<std::string()>& message,
                     const std::exception_ptr& error) {
    // The level is checked first because building the message can be costly: it may call
    // databaseName(), which takes the gate. For the same reason a caller with such a message must
    // have released its lease, as call() does.
    if (!Logger::shared().passes(LogLevel::error)) return;
    tessiva::logError(error, message(), kLogFile, function);
}

std::optional<int32_t> FLM::narrowId(std::string_view function, int64_t id) {
    // The limits themselves are accepted. 2147483648 is refused; a plain cast would turn it into
    // -2147483648, the id of another filter.
    if (id < std::numeric_limits<int32_t>::min() || id > std::numeric_limits<int32_t>::max()) {
        logPrefixed(LogLevel::error, function,
                    [&] { return fmt::format("Filter id {} is outside the framework's 32-bit range", id); });
        return std::nullopt;
    }
    return static_cast<int32_t>(id);
}

std::optional<FilterIds> FLM::narrowIds(std::string_view function, const FilterIdList& ids) {
    FilterIds narrowed;
    narrowed.reserve(ids.size());
    for (int64_t id : ids) {
        auto n = narrowId(function, id);
        // One id that does not fit discards the whole list, so no caller acts on part of it. An
        // empty list gives an empty result, not a missing one.
        if (!n) return std::nullopt;
        narrowed.push_back(*n);
    }
    return narrowed;
}

// Asking for the name takes the gate shared, which works because notifyFatalError is called once
// the exclusive hold has ended.
void FLMFatalErrorDelegate::onFatalError(FLMProtocol& flm) {
    Logger::shared().log(
        LogLevel::error, [&] { return "FLM fatal error " + flm.databaseName(); }, "FLM/FLMProtocol", "onFatalError(_:)");
}

}  // namespace tessiva::flm
