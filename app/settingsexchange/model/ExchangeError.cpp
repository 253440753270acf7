/*
 * Builds the exchange model's errors from their case and turns a caught exception of whatever type
 * into text for a log line.
 */
#include "app/settingsexchange/model/ExchangeError.h"

namespace tessiva::app {
namespace {

// Only `other` carries the caller's text; the remaining cases ignore `wrapped` and give a fixed
// message.
std::string modelMessage(ExchangeSettingsModelError::Case c, const std::string& wrapped) {
    using C = ExchangeSettingsModelError::Case;
    switch (c) {
        case C::other: return wrapped;
        case C::oldVersion: return "Must be implemented only in actual version of a model";
        case C::dictCasting: return "Cannot cast dictionary into appropriate type";
        case C::entityCasting: return "Cannot cast entity into appropriate type";
        case C::canceled: return "Operation canceled";
    }
    return {};
}

}  // namespace

// The code is the enumerator's position, `other` 0 up to `canceled` 4, so a case inserted in
// between shifts the codes after it.
ExchangeSettingsModelError::ExchangeSettingsModelError(Case c, std::string wrapped)
    : ExchangeError("ExchangeSettingsModelErrorDomain", static_cast<int64_t>(c), modelMessage(c, wrapped),
                    "Unknown error"),
      case_(c) {}

std::string errorText(const std::exception_ptr& error) {
    if (!error) return "no error";
    // The first matching handler wins, so ConvertableError has to stay ahead of std::exception for
    // its description() to be used.
    try {
        std::rethrow_exception(error);
    } catch (const ConvertableError& e) {
        return e.description();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace tessiva::app
