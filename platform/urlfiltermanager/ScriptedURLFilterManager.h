#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <vector>

#include "platform/urlfiltermanager/Subscribers.h"
#include "platform/urlfiltermanager/URLFilterManager.h"

namespace tessiva::platform {

enum class URLFilterManagerCall {
    loadFromPreferences,
    saveToPreferences,
    removeFromPreferences,
    setConfiguration,
    status,
    lastDisconnectError,
    refreshPIRParameters,
    resetPIRCache,
};
std::string_view callName(URLFilterManagerCall call);

// A URL-filter manager driven by a test: a stored configuration with the same
// local-copy rules as the system's, failures queued per call, gates that hold a call
// open until the test releases it, injected events and a journal of every call.
class ScriptedURLFilterManager final : public URLFilterManager {
public:
    // The system's side.
    void setStoredConfiguration(std::optional<URLFilterConfiguration> configuration);
    std::optional<URLFilterConfiguration> storedConfiguration() const;
    void setStatus(URLFilterManagerStatus status);
    void setLastDisconnectError(std::optional<URLFilterManagerError> error);

    // The next `times` calls of `call` fail with `error` (after passing any gate; the
    // failure is taken when the call arrives).
    void failNext(URLFilterManagerCall call, std::exception_ptr error, int times = 1);
    template <class E>
    void failNext(URLFilterManagerCall call, E error, int times = 1) {
        failNext(call, std::make_exception_ptr(std::move(error)), times);
    }

    // The next call of `call` waits at its gate until release(call).
    void holdNext(URLFilterManagerCall call);
    // Blocks until one more held call of `call` has reached its gate.
    void waitUntilHeld(URLFilterManagerCall call);
    void release(URLFilterManagerCall call);

    // Events seen by every subscriber; sendStatus also sets the status.
    void sendStatus(URLFilterManagerStatus status);
    void sendConfigurationChange();

    // Every call in order: the call's name, setters with their value.
    std::vector<std::string> journal() const;
    size_t count(URLFilterManagerCall call) const;
    void clearJournal();

    // URLFilterManager
    runtime::Task<void> loadFromPreferences() override;
    runtime::Task<void> saveToPreferences() override;
    runtime::Task<void> removeFromPreferences() override;
    URLFilterConfiguration configuration() const override;
    void setConfiguration(std::string pirServerURL, std::optional<std::string> pirPrivacyPassIssuerURL,
                          std::string pirAuthenticationToken, std::string controlProviderBundleIdentifier) override;
    void setEnabled(bool enabled) override;
    void setPrefilterFetchInterval(double seconds) override;
    void setShouldFailClosed(bool failClosed) override;
    void setLocalizedDescription(std::string description) override;
    runtime::Task<URLFilterManagerStatus> status() override;
    runtime::Task<std::optional<URLFilterManagerError>> lastDisconnectError() override;
    runtime::Task<void> refreshPIRParameters() override;
    runtime::Task<void> resetPIRCache() override;
    runtime::AsyncStream<URLFilterManagerStatus> statusUpdates() override;
    runtime::AsyncStream<URLFilterConfigurationChange> configurationUpdates() override;

private:
    struct Gate {
        int armed = 0;
        int arrived = 0;
        int awaited = 0;
        runtime::AsyncStream<bool> releases;
    };

    // Journals the call, takes a queued failure, waits at its gate when one is armed,
    // then throws the failure.
    runtime::Task<void> enter(URLFilterManagerCall call, std::string entry);
    void record(std::string entry);
    std::exception_ptr takeFailure(URLFilterManagerCall call);

    mutable std::mutex mutex_;
    std::condition_variable arrivals_;
    std::optional<URLFilterConfiguration> stored_;
    URLFilterConfiguration local_;
    URLFilterManagerStatus status_ = URLFilterManagerStatus::invalid;
    std::optional<URLFilterManagerError> lastDisconnectError_;
    std::map<URLFilterManagerCall, std::deque<std::exception_ptr>> failures_;
    std::map<URLFilterManagerCall, Gate> gates_;
    std::vector<std::string> journal_;
    Subscribers<URLFilterManagerStatus> statusSubscribers_;
    Subscribers<URLFilterConfigurationChange> configurationSubscribers_;
};

}  // namespace tessiva::platform
