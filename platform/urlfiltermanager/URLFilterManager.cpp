#include "platform/urlfiltermanager/URLFilterManager.h"

#include <array>

#include <fmt/format.h>

namespace tessiva::platform {

namespace {

constexpr std::array<std::string_view, kURLFilterManagerErrorCodeCount> kCodeNames = {
    "configurationUnchanged",       "configurationInvalid",       "configurationDisabled",
    "configurationStale",           "configurationCannotBeRemoved", "configurationPermissionDenied",
    "configurationInternalError",   "configurationNotLoaded",     "serverSetupIncomplete",
    "internalError",                "extensionCancelled",         "extensionNotFound",
    "extensionFailedToLoad",        "unknown",
};

std::string describeCode(int rawCode) {
    if (auto name = urlFilterManagerErrorCodeName(rawCode)) return fmt::format("URLFilterManagerError.{}", *name);
    return fmt::format("URLFilterManagerError(rawValue: {})", rawCode);
}

}  // namespace

std::optional<std::string_view> urlFilterManagerErrorCodeName(int rawCode) {
    if (rawCode < 0 || rawCode >= kURLFilterManagerErrorCodeCount) return std::nullopt;
    return kCodeNames[static_cast<size_t>(rawCode)];
}

URLFilterManagerError::URLFilterManagerError(int rawCode) : std::runtime_error(describeCode(rawCode)), rawCode_(rawCode) {}

std::optional<URLFilterManagerErrorCode> URLFilterManagerError::code() const {
    if (!urlFilterManagerErrorCodeName(rawCode_)) return std::nullopt;
    return static_cast<URLFilterManagerErrorCode>(rawCode_);
}

}  // namespace tessiva::platform
