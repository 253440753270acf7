/*
 * Plays the system's URL-filter manager in memory, with the test steering what each call meets.
 * The asynchronous calls all pass through enter(), which journals them, may hold them at a gate
 * and may throw a queued failure; only then does a call touch the stored or local configuration.
 * The plain setters journal themselves and change the local copy at once. One mutex guards the
 * state, the journal, the failures and the gates, and it is not recursive, so helpers that lock it
 * are called before a method takes its own guard. Events go out through the subscriber lists after
 * that mutex is released.
 */
#include "platform/urlfiltermanager/ScriptedURLFilterManager.h"

#include <fmt/format.h>

namespace tessiva::platform {

// These names are also the journal entries that count() compares with, so a changed name changes
// what tests see in the journal. A value outside the enumeration gives "?".
std::string_view callName(URLFilterManagerCall call) {
    switch (call) {
        case URLFilterManagerCall::loadFromPreferences: return "loadFromPreferences";
        case URLFilterManagerCall::saveToPreferences: return "saveToPreferences";
        case URLFilterManagerCall::removeFromPreferences: return "removeFromPreferences";
        case URLFilterManagerCall::setConfiguration: return "setConfiguration";
        case URLFilterManagerCall::status: return "status";
        case URLFilterManagerCall::lastDisconnectError: return "lastDisconnectError";
        case URLFilterManagerCall::refreshPIRParameters: return "refreshPIRParameters";
        case URLFilterManagerCall::resetPIRCache: return "resetPIRCache";
    }
    return "?";
}

void ScriptedURLFilterManager::setStoredConfiguration(std::optional<URLFilterConfiguration> configuration) {
    std::lock_guard guard(mutex_);
    stored_ = std::move(configuration);
}

std::optional<URLFilterConfiguration> ScriptedURLFilterManager::storedConfiguration() const {
    std::lock_guard guard(mutex_);
    return stored_;
}

void ScriptedURLFilterManager::setStatus(URLFilterManagerStatus status) {
    std::lock_guard guard(mutex_);
    status_ = status;
}

void ScriptedURLFilterManager::setLastDisconnectError(std::optional<URLFilterManagerError> error) {
    std::lock_guard guard(mutex_);
    lastDisconnectError_ = std::move(error);
}

// Failures queue behind those already waiting for the same call. With A queued twice and then B
// once, the next four calls meet A, A, B and no failure. A count of zero or less queues nothing.
void ScriptedURLFilterManager::failNext(URLFilterManagerCall call, std::exception_ptr error, int times) {
    std::lock_guard guard(mutex_);
    for (int i = 0; i < times; ++i) failures_[call].push_back(error);
}

void ScriptedURLFilterManager::holdNext(URLFilterManagerCall call) {
    std::lock_guard guard(mutex_);
    // Holds add up: two calls of holdNext() make the next two arrivals wait, and the third passes
    // straight through.
    ++gates_[call].armed;
}

void ScriptedURLFilterManager::waitUntilHeld(URLFilterManagerCall call) {
    std::unique_lock lock(mutex_);
    // The reference stays good while the wait gives up the mutex, because inserting other gates
    // into a std::map does not move this one.
    Gate& gate = gates_[call];
    // Comparing two running counts means an arrival before this wait is not lost. With two calls
    // already held, arrived is 2 and awaited 0, so two waits return at once and a third blocks
    // until another held call arrives.
    arrivals_.wait(lock, [&] { return gate.arrived > gate.awaited; });
    ++gate.awaited;
}

void ScriptedURLFilterManager::release(URLFilterManagerCall call) {
    runtime::AsyncStream<bool> releases;
    {
        std::lock_guard guard(mutex_);
        // The stream is copied out so that the send happens without the mutex, which the resumed
        // call needs for its own work. The copy has to feed the same stream that enter() waits on.
        releases = gates_[call].releases;
    }
    releases.send(true);
}

void ScriptedURLFilterManager::sendStatus(URLFilterManagerStatus status) {
    {
        std::lock_guard guard(mutex_);
        // The status is set before the event goes out, so a subscriber that answers the event by
        // asking status() does not get the older value.
        status_ = status;
    }
    statusSubscribers_.send(status);
}

void ScriptedURLFilterManager::sendConfigurationChange() { configurationSubscribers_.send(URLFilterConfigurationChange{}); }

std::vector<std::string> ScriptedURLFilterManager::journal() const {
    std::lock_guard guard(mutex_);
    return journal_;
}

size_t ScriptedURLFilterManager::count(URLFilterManagerCall call) const {
    std::lock_guard guard(mutex_);
    size_t n = 0;
    // Only whole entries match. Setters journalled with a value, such as "setEnabled(true)", have
    // no call of their own in the enumeration and are not counted here.
    for (const auto& entry : journal_) n += entry == callName(call) ? 1 : 0;
    return n;
}

// Queued failures and armed gates stay as they are; only the record of past calls goes.
void ScriptedURLFilterManager::clearJournal() {
    std::lock_guard guard(mutex_);
    journal_.clear();
}

void ScriptedURLFilterManager::record(std::string entry) {
    std::lock_guard guard(mutex_);
    journal_.push_back(std::move(entry));
}

// Removes the oldest failure queued for the call, or gives null when there is none. It locks the
// mutex itself, so the caller must not hold it.
std::exception_ptr ScriptedURLFilterManager::takeFailure(URLFilterManagerCall call) {
    std::lock_guard guard(mutex_);
    auto& queue = failures_[call];
    if (queue.empty()) return nullptr;
    auto error = queue.front();
    queue.pop_front();
    return error;
}

runtime::Task<void> ScriptedURLFilterManager::enter(URLFilterManagerCall call, std::string entry) {
    std::optional<runtime::AsyncStream<bool>> wait;
    // The failure belongs to this call even when a later call overtakes it at the gate.
    const auto failure = takeFailure(call);
    {
        // Journalling and arriving at the gate share one locked step, so once waitUntilHeld()
        // returns, the held call is already in the journal.
        std::lock_guard guard(mutex_);
        journal_.push_back(std::move(entry));
        Gate& gate = gates_[call];
        if (gate.armed > 0) {
            --gate.armed;
            ++gate.arrived;
            // Keeping a handle to the stream lets the wait happen after the guard is gone; holding
            // the mutex across the suspension would block the release() that should end it.
            wait = gate.releases;
        }
    }
    if (wait) {
        // Waiters for different calls share this one condition variable, so all are woken and each
        // checks its own gate. Waking just one could pick a waiter for another call.
        arrivals_.notify_all();
        co_await wait->next();
    }
    if (failure) std::rethrow_exception(failure);
}

runtime::Task<void> ScriptedURLFilterManager::loadFromPreferences() {
    co_await enter(URLFilterManagerCall::loadFromPreferences, std::string(callName(URLFilterManagerCall::loadFromPreferences)));
    std::lock_guard guard(mutex_);
    // With nothing stored, the local copy goes back to defaults and staged values are lost. A
    // failure thrown by enter() leaves the local copy untouched.
    local_ = stored_.value_or(URLFilterConfiguration{});
}

runtime::Task<void> ScriptedURLFilterManager::saveToPreferences() {
    co_await enter(URLFilterManagerCall::saveToPreferences, std::string(callName(URLFilterManagerCall::saveToPreferences)));
    std::lock_guard guard(mutex_);
    // The local copy is compared after the gate, so setters run while the save is held still
    // count. With nothing stored, even a default configuration is saved.
    if (stored_ && *stored_ == local_) throw URLFilterManagerError(URLFilterManagerErrorCode::configurationUnchanged);
    stored_ = local_;
}

runtime::Task<void> ScriptedURLFilterManager::removeFromPreferences() {
    co_await enter(URLFilterManagerCall::removeFromPreferences,
                   std::string(callName(URLFilterManagerCall::removeFromPreferences)));
    std::lock_guard guard(mutex_);
    stored_.reset();
    local_ = URLFilterConfiguration{};
}

URLFilterConfiguration ScriptedURLFilterManager::configuration() const {
    std::lock_guard guard(mutex_);
    return local_;
}

void ScriptedURLFilterManager::setConfiguration(std::string pirServerURL, std::optional<std::string> issuer,
                                                std::string token, std::string providerIdentifier) {
    // This call is synchronous and does not go through enter(), so it takes queued failures but
    // does not wait at a gate. The attempt is journalled before anything can throw, by name only,
    // without the values.
    record(std::string(callName(URLFilterManagerCall::setConfiguration)));
    if (auto failure = takeFailure(URLFilterManagerCall::setConfiguration)) std::rethrow_exception(failure);
    // The check comes before the first assignment, so refused values leave the local copy whole.
    checkURLFilterConfigurationValues(pirServerURL, providerIdentifier);
    std::lock_guard guard(mutex_);
    local_.pirServerURL = std::move(pirServerURL);
    local_.pirPrivacyPassIssuerURL = std::move(issuer);
    local_.pirAuthenticationToken = std::move(token);
    local_.controlProviderBundleIdentifier = std::move(providerIdentifier);
}

void ScriptedURLFilterManager::setEnabled(bool enabled) {
    record(fmt::format("setEnabled({})", enabled));
    std::lock_guard guard(mutex_);
    local_.enabled = enabled;
}

void ScriptedURLFilterManager::setPrefilterFetchInterval(double seconds) {
    record(fmt::format("setPrefilterFetchInterval({})", seconds));
    std::lock_guard guard(mutex_);
    local_.prefilterFetchIntervalSeconds = seconds;
}

void ScriptedURLFilterManager::setShouldFailClosed(bool failClosed) {
    record(fmt::format("setShouldFailClosed({})", failClosed));
    std::lock_guard guard(mutex_);
    local_.shouldFailClosed = failClosed;
}

void ScriptedURLFilterManager::setLocalizedDescription(std::string description) {
    // The entry is formatted while the text is still intact; it is moved into the local copy
    // further down.
    record(fmt::format("setLocalizedDescription({})", description));
    std::lock_guard guard(mutex_);
    local_.localizedDescription = std::move(description);
}

runtime::Task<URLFilterManagerStatus> ScriptedURLFilterManager::status() {
    co_await enter(URLFilterManagerCall::status, std::string(callName(URLFilterManagerCall::status)));
    std::lock_guard guard(mutex_);
    co_return status_;
}

runtime::Task<std::optional<URLFilterManagerError>> ScriptedURLFilterManager::lastDisconnectError() {
    co_await enter(URLFilterManagerCall::lastDisconnectError,
                   std::string(callName(URLFilterManagerCall::lastDisconnectError)));
    std::lock_guard guard(mutex_);
    co_return lastDisconnectError_;
}

// Nothing is fetched: the call is only journalled, held or failed as the test arranged.
// resetPIRCache() works the same way.
runtime::Task<void> ScriptedURLFilterManager::refreshPIRParameters() {
    co_await enter(URLFilterManagerCall::refreshPIRParameters,
                   std::string(callName(URLFilterManagerCall::refreshPIRParameters)));
}

runtime::Task<void> ScriptedURLFilterManager::resetPIRCache() {
    co_await enter(URLFilterManagerCall::resetPIRCache, std::string(callName(URLFilterManagerCall::resetPIRCache)));
}

runtime::AsyncStream<URLFilterManagerStatus> ScriptedURLFilterManager::statusUpdates() {
    return statusSubscribers_.subscribe();
}

runtime::AsyncStream<URLFilterConfigurationChange> ScriptedURLFilterManager::configurationUpdates() {
    return configurationSubscribers_.subscribe();
}

}  // namespace tessiva::platform
