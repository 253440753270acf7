#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "converter/OptionalStrings.h"

namespace tessiva::converter {

// One content-blocker rule: which loads it applies to and what to do with them.
struct BlockerEntry {
    struct Trigger {
        OptionalStrings ifDomain;
        OptionalStrings ifFrameUrl;
        std::optional<std::string> urlFilter;
        OptionalStrings unlessDomain;
        OptionalStrings unlessFrameUrl;
        OptionalStrings loadType;
        OptionalStrings resourceType;
        std::optional<std::string> requestMethod;
        std::optional<bool> caseSensitive;
        OptionalStrings loadContext;

        bool operator==(const Trigger&) const = default;
    };

    struct Action {
        std::string type;
        std::optional<std::string> selector;

        bool operator==(const Action&) const = default;
    };

    Trigger trigger;
    Action action;

    bool operator==(const BlockerEntry&) const = default;

    // Pretty-printed structured form with sorted keys; "{}" when it cannot be encoded.
    std::string description() const;
};

// Structured (keyed) coding under the content-blocker keys: absent fields are omitted
// and, when decoding, missing keys leave them absent. Decoding throws
// nlohmann::json::exception for a missing "trigger", "action" or "type" or a value
// of the wrong type.
void to_json(nlohmann::ordered_json& json, const BlockerEntry::Trigger& trigger);
void from_json(const nlohmann::ordered_json& json, BlockerEntry::Trigger& trigger);
void to_json(nlohmann::ordered_json& json, const BlockerEntry::Action& action);
void from_json(const nlohmann::ordered_json& json, BlockerEntry::Action& action);
void to_json(nlohmann::ordered_json& json, const BlockerEntry& entry);
void from_json(const nlohmann::ordered_json& json, BlockerEntry& entry);

}  // namespace tessiva::converter
