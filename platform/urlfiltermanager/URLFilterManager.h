#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/runtime/AsyncStream.h"
#include "platform/runtime/Runtime.h"

namespace tessiva::platform {

// Run state of the system URL filter. The system may report values this program does
// not know; they arrive as other numbers of the same type.
enum class URLFilterManagerStatus : int { invalid = 0, stopped = 1, starting = 2, running = 3, stopping = 4 };

// The system manager's error codes.
enum class URLFilterManagerErrorCode : int {
    configurationUnchanged = 0,
    configurationInvalid,
    configurationDisabled,
    configurationStale,
    configurationCannotBeRemoved,
    configurationPermissionDenied,
    configurationInternalError,
    configurationNotLoaded,
    serverSetupIncomplete,
    internalError,
    extensionCancelled,
    extensionNotFound,
    extensionFailedToLoad,
    unknown,
};
inline constexpr int kURLFilterManagerErrorCodeCount = 14;

// The name of a known code, or nothing for a number this program does not know.
std::optional<std::string_view> urlFilterManagerErrorCodeName(int rawCode);

// An error of the system manager, by its raw code (which may be one this program does
// not know).
class URLFilterManagerError : public std::runtime_error {
public:
    explicit URLFilterManagerError(int rawCode);
    explicit URLFilterManagerError(URLFilterManagerErrorCode code) : URLFilterManagerError(static_cast<int>(code)) {}

    int rawCode() const { return rawCode_; }
    std::optional<URLFilterManagerErrorCode> code() const;

    friend bool operator==(const URLFilterManagerError& a, const URLFilterManagerError& b) {
        return a.rawCode_ == b.rawCode_;
    }

private:
    int rawCode_;
};

// The properties of the product's URL-filter configuration.
struct URLFilterConfiguration {
    bool enabled = false;
    std::optional<std::string> pirServerURL;  // none: no configuration is installed
    std::optional<std::string> pirPrivacyPassIssuerURL;
    std::string pirAuthenticationToken;
    std::optional<std::string> controlProviderBundleIdentifier;
    double prefilterFetchIntervalSeconds = 0;
    bool shouldFailClosed = false;
    std::string localizedDescription;

    friend bool operator==(const URLFilterConfiguration&, const URLFilterConfiguration&) = default;
};

// Throws URLFilterManagerError(configurationInvalid) for a server that is no absolute
// URL with a host, or an empty provider identifier: what the manager refuses to stage.
void checkURLFilterConfigurationValues(const std::string& pirServerURL, const std::string& controlProviderBundleIdentifier);

// A change of the stored configuration, seen by the system.
struct URLFilterConfigurationChange {};

// The system's URL-filter manager. It keeps a local copy of the configuration: the
// setters change only that copy, and only loadFromPreferences() refreshes it from the
// stored configuration. Calls come from one actor at a time.
class URLFilterManager {
public:
    virtual ~URLFilterManager() = default;

    virtual runtime::Task<void> loadFromPreferences() = 0;
    // Persists the local copy; URLFilterManagerError(configurationUnchanged) when it
    // equals the stored configuration.
    virtual runtime::Task<void> saveToPreferences() = 0;
    virtual runtime::Task<void> removeFromPreferences() = 0;

    virtual URLFilterConfiguration configuration() const = 0;
    // Stages the PIR values; throws when they are not accepted.
    virtual void setConfiguration(std::string pirServerURL, std::optional<std::string> pirPrivacyPassIssuerURL,
                                  std::string pirAuthenticationToken, std::string controlProviderBundleIdentifier) = 0;
    virtual void setEnabled(bool enabled) = 0;
    virtual void setPrefilterFetchInterval(double seconds) = 0;
    virtual void setShouldFailClosed(bool failClosed) = 0;
    virtual void setLocalizedDescription(std::string description) = 0;

    virtual runtime::Task<URLFilterManagerStatus> status() = 0;
    virtual runtime::Task<std::optional<URLFilterManagerError>> lastDisconnectError() = 0;
    virtual runtime::Task<void> refreshPIRParameters() = 0;
    virtual runtime::Task<void> resetPIRCache() = 0;

    // Streams that never fail; each call gives a new subscription.
    virtual runtime::AsyncStream<URLFilterManagerStatus> statusUpdates() = 0;
    virtual runtime::AsyncStream<URLFilterConfigurationChange> configurationUpdates() = 0;
};

}  // namespace tessiva::platform
