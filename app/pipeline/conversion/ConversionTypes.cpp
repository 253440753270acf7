/*
 * Turns conversion statistics and errors into log text, and the statistics into JSON and back. The
 * two JSON functions must agree on key names, because from_json reads what to_json wrote; the
 * counts are required there, while the advanced rules text may be missing.
 */
#include "app/pipeline/conversion/ConversionTypes.h"

#include <nlohmann/json.hpp>

#include "app/pipeline/state/StateCoding.h"

namespace tessiva::app {

std::string ConversionInfo::description() const {
    // Characters, not bytes: count the UTF-8 sequences' lead bytes.
    size_t characters = 0;
    if (advancedRulesText) {
        // A UTF-8 continuation byte has the form 10xxxxxx, so masking it with 0xC0 gives 0x80 and
        // it is not counted. For "é", bytes C3 A9, C3 masks to C0 and counts, A9 masks to 80 and
        // does not, which makes one character.
        for (unsigned char c : *advancedRulesText) characters += (c & 0xC0) != 0x80;
    }
    // errorsCount is not part of this text, although it is stored in the JSON.
    return "ConversionInfo(sourceRulesCount: " + std::to_string(sourceRulesCount) +
           ", sourceSafariCompatibleRulesCount: " + std::to_string(sourceSafariCompatibleRulesCount) +
           ", safariRulesCount: " + std::to_string(safariRulesCount) +
           ", advancedRulesCount: " + std::to_string(advancedRulesCount) +
           ", discardedSafariRules: " + std::to_string(discardedSafariRules) +
           ", advancedRulesTextLength: " + std::to_string(characters) + ")";
}

void to_json(nlohmann::json& j, const ConversionInfo& info) {
    j = nlohmann::json{{"sourceRulesCount", info.sourceRulesCount},
                       {"sourceSafariCompatibleRulesCount", info.sourceSafariCompatibleRulesCount},
                       {"safariRulesCount", info.safariRulesCount},
                       {"advancedRulesCount", info.advancedRulesCount},
                       {"discardedSafariRules", info.discardedSafariRules},
                       {"errorsCount", info.errorsCount}};
    // The key is left out when there is no text, whereas an empty text is written as an empty
    // string, so the two cases stay distinct in the JSON.
    if (info.advancedRulesText) j["advancedRulesText"] = *info.advancedRulesText;
}

void from_json(const nlohmann::json& j, ConversionInfo& info) {
    using namespace coding;
    requireObject(j, "ConversionInfo");
    info.sourceRulesCount = requiredInteger(j, "sourceRulesCount");
    info.sourceSafariCompatibleRulesCount = requiredInteger(j, "sourceSafariCompatibleRulesCount");
    info.safariRulesCount = requiredInteger(j, "safariRulesCount");
    info.advancedRulesCount = requiredInteger(j, "advancedRulesCount");
    info.discardedSafariRules = requiredInteger(j, "discardedSafariRules");
    info.advancedRulesText = optionalText(j, "advancedRulesText");
    info.errorsCount = requiredInteger(j, "errorsCount");
}

std::string BlockerConversionError::description() const {
    switch (kind) {
        case Kind::cantBuildAdvancedRules: return "cantBuildAdvancedRules(" + cause + ")";
        case Kind::noData: return "noData";
        case Kind::cantSave: return cause.empty() ? "cantSave" : "cantSave(" + cause + ")";
        case Kind::cancelled: return "cancelled";
        // Leaves the switch for the return below, which also covers a value that matches no
        // enumerator.
        case Kind::unknown: break;
    }
    return "unknown";
}

}  // namespace tessiva::app
