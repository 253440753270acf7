/*
 * Translates the filter manager's errors into codes and names, giving unknown for whatever has no
 * match.
 */
#include "app/urlfilter/levels/URLFilterError.h"

namespace tessiva::app {

std::string_view name(URLFilterError error) {
    auto text = platform::urlFilterManagerErrorCodeName(static_cast<int>(error));
    // Codes without a platform name share this text.
    return text ? *text : "unknown";
}

std::string_view name(const std::optional<URLFilterError>& error) { return error ? name(*error) : "none"; }

URLFilterError urlFilterError(const platform::URLFilterManagerError& managerError) {
    return managerError.code().value_or(URLFilterError::unknown);
}

std::optional<URLFilterError> urlFilterError(const std::optional<platform::URLFilterManagerError>& managerError) {
    if (!managerError) return std::nullopt;
    return urlFilterError(*managerError);
}

const URLFilterInfo& URLFilterInfo::empty() {
    // Built once, on first use, even under concurrent calls, so the returned reference stays valid
    // between callers.
    static const URLFilterInfo info;
    return info;
}

}  // namespace tessiva::app
