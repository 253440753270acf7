/*
 * Builds the text forms of an error from its domain, code and user info. The full description
 * prefers the debug message to the localized one and appends the user info. Both log and what draw
 * on it, so an override of an accessor changes their text too, but what keeps the first text it
 * built.
 */
#include "shared/certs/ConvertableError.h"

#include <fmt/format.h>

#include "shared/logger/Logger.h"

namespace tessiva {
namespace {

// An entry that isn't a string counts as missing, so callers fall back to their next choice.
std::optional<std::string> textEntry(const ConvertableError::UserInfo& info, std::string_view key) {
    const auto it = info.find(std::string(key));
    if (it == info.end() || !it->second.is_string()) return std::nullopt;
    return it->second.get<std::string>();
}

}  // namespace

std::optional<std::string> ConvertableError::errorDebugDescription() const {
    return textEntry(errorUserInfo(), kDebugDescriptionKey);
}

std::optional<std::string> ConvertableError::errorDescription() const {
    return textEntry(errorUserInfo(), kLocalizedDescriptionKey);
}

std::string ConvertableError::localizedDescription() const {
    if (auto text = errorDescription()) return *text;
    return fmt::format("Error Domain={} Code={}", errorDomain(), errorCode());
}

std::string ConvertableError::userInfoText(const UserInfo& userInfo) {
    if (userInfo.empty()) return "[:]";
    std::string out = "[";
    bool first = true;
    // The map iterates in key order, so the text doesn't depend on insertion order: b = 2 added
    // before a = "x" still gives ["a": "x", "b": 2].
    for (const auto& [key, value] : userInfo) {
        if (!first) out += ", ";
        first = false;
        // Strings are quoted without escaping. For other values the replace handler matters: the
        // default one makes dump throw on invalid UTF-8.
        out += fmt::format("\"{}\": {}", key,
                           value.is_string() ? fmt::format("\"{}\"", value.get<std::string>())
                                             : value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
    return out + "]";
}

std::string ConvertableError::description() const {
    auto message = errorDebugDescription();
    if (!message) message = errorDescription();
    std::string text = fmt::format("Error Domain={} Code={}", errorDomain(), errorCode());
    if (message) text += " \"" + *message + "\"";
    return text + " UserInfo=" + userInfoText(errorUserInfo());
}

const ConvertableError& ConvertableError::log(std::string_view file, std::string_view function, unsigned line) const {
    Logger& logger = Logger::shared();
    if (logger.passes(LogLevel::error)) {
        logger.log(LogLevel::error, [this] { return "Error occurred: " + description(); }, file, function, line);
    }
    return *this;
}

const char* ConvertableError::what() const noexcept {
    try {
        // If description throws, the flag stays unset and a later call tries again. After success
        // what_ isn't written again, so the returned pointer stays valid while the error lives.
        std::call_once(whatOnce_, [this] { what_ = description(); });
    } catch (...) {
        return "ConvertableError";
    }
    return what_.c_str();
}

}  // namespace tessiva
