/*
 * Turns the Safari and Mail extension states into JSON text and back. encodeState and decodeState
 * are the entry points; nlohmann::json finds the to_json and from_json overloads for the nested
 * types by their namespace. Decoding parses the text first, then checks for an object, then reads
 * required members before the optional error. Errors and the Mail status are written as named
 * cases through the coding helpers, so the names here are part of the stored format.
 */
#include "app/pipeline/state/BlockerState.h"

#include <nlohmann/json.hpp>

#include "app/pipeline/state/StateCoding.h"

namespace tessiva::app {

using coding::decodeCase;
using coding::encodeCase;

namespace {

nlohmann::json parseStored(std::string_view json) {
    // With exceptions switched off, a syntax error comes back as a discarded value, which is
    // turned into the module's own error type.
    auto parsed = nlohmann::json::parse(json, nullptr, false);
    if (parsed.is_discarded()) {
        throw StateDecodingError(StateDecodingError::Kind::typeMismatch, "The given data was not valid JSON.");
    }
    return parsed;
}

// A missing key and an explicit null both mean no value. A value that is present must decode as T;
// its errors are passed on, not read as absence.
template <class T>
std::optional<T> optionalMember(const nlohmann::json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return std::nullopt;
    return it->get<T>();
}

}  // namespace

namespace SafariExtension {

// The switch has no default, so a compiler can warn when a new status lacks a name. The final
// return covers values outside the enumeration.
std::string_view rawValue(Status status) {
    switch (status) {
        case Status::unknown: return "unknown";
        case Status::ok: return "ok";
        case Status::loading: return "loading";
        case Status::disabled: return "disabled";
        case Status::limitExceeded: return "limitExceeded";
        case Status::converterError: return "converterError";
        case Status::safariError: return "safariError";
    }
    return "unknown";
}

// The text is written only with safariError; any text set on a converterError is dropped.
void to_json(nlohmann::json& j, const ExtensionError& error) {
    j = error.kind == ExtensionError::Kind::converterError ? encodeCase("converterError")
                                                           : encodeCase("safariError", error.text, true);
}

void from_json(const nlohmann::json& j, ExtensionError& error) {
    auto [name, payload] = decodeCase(j, "ExtensionError", {"converterError", "safariError"});
    if (name == "converterError") {
        error = ExtensionError::converterError();
    } else {
        // This branch takes every name but converterError as safariError, so a name added to the
        // list above needs a branch of its own.
        error = ExtensionError::safariError(coding::optionalText(*payload, "_0"));
    }
}

void to_json(nlohmann::json& j, const State& state) {
    j = nlohmann::json{{"rulesInfo", state.rulesInfo}};
    // Without an error the key is left out rather than written as null; decoding accepts either
    // form.
    if (state.error) j["error"] = *state.error;
}

void from_json(const nlohmann::json& j, State& state) {
    coding::requireObject(j, "State");
    state.rulesInfo = coding::requiredValue(j, "rulesInfo").get<ConversionInfo>();
    // Assigned even when the key is absent, so an error already held by the target is cleared.
    state.error = optionalMember<ExtensionError>(j, "error");
}

std::string encodeState(const State& state) { return nlohmann::json(state).dump(); }
State decodeState(std::string_view json) { return parseStored(json).get<State>(); }

}  // namespace SafariExtension

namespace MailExtension {

namespace {
// The position of each name must equal the value of its Status enumerator, because both
// conversions go by index. "limitExceeded" is at index 3, as is Status::limitExceeded.
const std::initializer_list<std::string_view> kStatusNames{"unknown",       "ok",             "loading",
                                                           "limitExceeded", "converterError", "writeError"};
}

void to_json(nlohmann::json& j, const Status& status) {
    // The value is used as an unchecked index, so status must be one of the declared enumerators.
    j = encodeCase(*(kStatusNames.begin() + static_cast<int>(status)));
}

void from_json(const nlohmann::json& j, Status& status) {
    auto [name, payload] = decodeCase(j, "Status", kStatusNames);
    int index = 0;
    // Counts up to the matching name: "writeError" stops at 5. The name must be in the list, since
    // running off the end would leave 6, which is no Status.
    for (auto n : kStatusNames) {
        if (n == name) break;
        ++index;
    }
    status = static_cast<Status>(index);
}

void to_json(nlohmann::json& j, const ExtensionError& error) {
    j = error.kind == ExtensionError::Kind::converterError ? encodeCase("converterError")
                                                           : encodeCase("writeError", error.text, true);
}

void from_json(const nlohmann::json& j, ExtensionError& error) {
    auto [name, payload] = decodeCase(j, "ExtensionError", {"converterError", "writeError"});
    if (name == "converterError") {
        // Resets the text as well, so none is left over from the target's earlier value.
        error = ExtensionError{ExtensionError::Kind::converterError, std::nullopt};
    } else {
        error = ExtensionError{ExtensionError::Kind::writeError, coding::optionalText(*payload, "_0")};
    }
}

void to_json(nlohmann::json& j, const MailConversionInfo& info) {
    j = nlohmann::json{{"sourceRulesCount", info.sourceRulesCount},
                       {"jsonEntriesCount", info.jsonEntriesCount},
                       {"discardedRules", info.discardedRules},
                       {"errorsCount", info.errorsCount}};
}

// All four counts are required. Adding or renaming a key here makes states stored earlier fail to
// decode.
void from_json(const nlohmann::json& j, MailConversionInfo& info) {
    coding::requireObject(j, "MailConversionInfo");
    info.sourceRulesCount = coding::requiredInteger(j, "sourceRulesCount");
    info.jsonEntriesCount = coding::requiredInteger(j, "jsonEntriesCount");
    info.discardedRules = coding::requiredInteger(j, "discardedRules");
    info.errorsCount = coding::requiredInteger(j, "errorsCount");
}

void to_json(nlohmann::json& j, const State& state) {
    // The status is stored along with the counts, as a named case and not as a number, so its
    // position in the enumeration does not reach the stored text.
    j = nlohmann::json{{"rulesInfo", state.rulesInfo}, {"status", state.status}};
    if (state.error) j["error"] = *state.error;
}

void from_json(const nlohmann::json& j, State& state) {
    coding::requireObject(j, "State");
    state.rulesInfo = coding::requiredValue(j, "rulesInfo").get<MailConversionInfo>();
    // A missing status is not replaced by unknown; like rulesInfo, it is a required member.
    state.status = coding::requiredValue(j, "status").get<Status>();
    state.error = optionalMember<ExtensionError>(j, "error");
}

std::string encodeState(const State& state) { return nlohmann::json(state).dump(); }
State decodeState(std::string_view json) { return parseStored(json).get<State>(); }

}  // namespace MailExtension
}  // namespace tessiva::app
