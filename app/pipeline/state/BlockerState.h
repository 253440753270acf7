/*
 * Defines the values that describe how a Safari blocker or the Mail extension fared in its last
 * conversion, and declares their stored JSON forms. The two namespaces use the same type names for
 * parallel but different models: Safari keeps its status apart from the stored state, Mail stores
 * it inside. The types are plain values compared member by member. Only the forward declarations
 * of nlohmann::json are included, so code that handles JSON values must include the full header
 * itself.
 */
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "app/pipeline/conversion/ConversionTypes.h"
#include "app/storage/blockers/SafariBlockerType.h"

namespace tessiva::app {

namespace SafariExtension {

// The factories keep kind and text consistent, with no text on a converterError. Equality includes
// the text, so two safariError values with different texts differ.
struct ExtensionError {
    enum class Kind { converterError, safariError };
    Kind kind = Kind::converterError;
    std::optional<std::string> text;  // safariError only

    static ExtensionError converterError() { return {Kind::converterError, std::nullopt}; }
    static ExtensionError safariError(std::optional<std::string> text) { return {Kind::safariError, std::move(text)}; }
    bool operator==(const ExtensionError&) const = default;
};

// The outcome of a blocker's last conversion and reload, as stored.
struct State {
    ConversionInfo rulesInfo;
    std::optional<ExtensionError> error;
    bool operator==(const State&) const = default;
};

// What the user is shown; derived, never stored.
enum class Status { unknown, ok, loading, disabled, limitExceeded, converterError, safariError };

// The view refers to a string literal, so it stays valid for the whole run.
std::string_view rawValue(Status status);

}  // namespace SafariExtension

// Pairs the stored state with the status to show for it. Neither type nor status has a default
// value, so supply both on creation.
struct CurrentExtensionState {
    SafariBlockerType type;
    SafariExtension::Status status;
    SafariExtension::State state;
    bool operator==(const CurrentExtensionState&) const = default;
};

namespace MailExtension {

// The order is tied to the list of names used for encoding and decoding: insert or move an
// enumerator only together with its name there.
enum class Status { unknown, ok, loading, limitExceeded, converterError, writeError };

struct ExtensionError {
    enum class Kind { converterError, writeError };
    Kind kind = Kind::converterError;
    std::optional<std::string> text;  // writeError only
    bool operator==(const ExtensionError&) const = default;
};

// A new count must also be added to both JSON conversions, or it falls back to zero after a round
// trip.
struct MailConversionInfo {
    int64_t sourceRulesCount = 0;
    int64_t jsonEntriesCount = 0;
    int64_t discardedRules = 0;
    int64_t errorsCount = 0;
    bool operator==(const MailConversionInfo&) const = default;
};

struct State {
    MailConversionInfo rulesInfo;
    // Stored with the rest of the state, so it has to be set whenever the counts or the error
    // change.
    Status status = Status::unknown;
    std::optional<ExtensionError> error;
    bool operator==(const State&) const = default;
};

}  // namespace MailExtension

enum class MailRulesetConversionOutcome { populated, disabled };

// The stored JSON forms; decoding throws StateDecodingError.
namespace SafariExtension {
// These overloads must stay in the namespace of their types, because nlohmann::json finds them by
// argument-dependent lookup.
void to_json(nlohmann::json& j, const ExtensionError& error);
void from_json(const nlohmann::json& j, ExtensionError& error);
void to_json(nlohmann::json& j, const State& state);
void from_json(const nlohmann::json& j, State& state);
std::string encodeState(const State& state);
State decodeState(std::string_view json);
}  // namespace SafariExtension

namespace MailExtension {
void to_json(nlohmann::json& j, const Status& status);
void from_json(const nlohmann::json& j, Status& status);
void to_json(nlohmann::json& j, const ExtensionError& error);
void from_json(const nlohmann::json& j, ExtensionError& error);
void to_json(nlohmann::json& j, const MailConversionInfo& info);
void from_json(const nlohmann::json& j, MailConversionInfo& info);
void to_json(nlohmann::json& j, const State& state);
void from_json(const nlohmann::json& j, State& state);
std::string encodeState(const State& state);
State decodeState(std::string_view json);
}  // namespace MailExtension

}  // namespace tessiva::app
