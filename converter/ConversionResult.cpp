/*
 * Gives a conversion's outcome as a placeholder result, a readable report or a JSON object that
 * can be read back. toJSON and fromJSON must use the same keys, since fromJSON requires each of
 * them except the advanced text. A result that holds refused rules or left-out domains does not
 * compare equal after the round trip.
 */
#include "converter/ConversionResult.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace tessiva::converter {

ConversionResult ConversionResult::cancelled() {
    ConversionResult result;
    result.safariRulesJSON = std::string(EMPTY_RESULT_JSON);
    return result;
}

std::string ConversionResult::description() const {
    // Sizes are in bytes, and a missing advanced text shows as 0 just like an empty one.
    return fmt::format(
        "## Conversion status\n\n* Source rules count: {}\n* Source rules compatible with Safari: {}"
        "\n* Failed to convert: {}\n* Discarded due to limits: {}"
        "\n\n## Result\n\n* Safari JSON rules count: {}\n* JSON size: {}\n* Advanced rules count: {}"
        "\n* Advanced rules size: {}",
        sourceRulesCount, sourceSafariCompatibleRulesCount, errorsCount, discardedSafariRules, safariRulesCount,
        safariRulesJSON.size(), advancedRulesCount, advancedRulesText ? advancedRulesText->size() : 0);
}

std::string ConversionResult::toJSON() const {
    // The ordered type keeps the order of insertion; plain nlohmann::json would sort the keys by
    // name.
    nlohmann::ordered_json json;
    json["sourceRulesCount"] = sourceRulesCount;
    json["sourceSafariCompatibleRulesCount"] = sourceSafariCompatibleRulesCount;
    json["safariRulesCount"] = safariRulesCount;
    json["advancedRulesCount"] = advancedRulesCount;
    json["discardedSafariRules"] = discardedSafariRules;
    json["errorsCount"] = errorsCount;
    json["safariRulesJSON"] = safariRulesJSON;
    if (advancedRulesText) json["advancedRulesText"] = *advancedRulesText;
    // The texts are valid UTF-8 (the rule factory drops other lines); replace anyway
    // rather than throw.
    return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

ConversionResult ConversionResult::fromJSON(std::string_view text) {
    const auto json = nlohmann::ordered_json::parse(text);
    ConversionResult result;
    // at() throws when the key is missing, so a partial object is refused instead of being filled
    // with zeros.
    result.sourceRulesCount = json.at("sourceRulesCount").get<std::int64_t>();
    result.sourceSafariCompatibleRulesCount = json.at("sourceSafariCompatibleRulesCount").get<std::int64_t>();
    result.safariRulesCount = json.at("safariRulesCount").get<std::int64_t>();
    result.advancedRulesCount = json.at("advancedRulesCount").get<std::int64_t>();
    result.discardedSafariRules = json.at("discardedSafariRules").get<std::int64_t>();
    result.errorsCount = json.at("errorsCount").get<std::int64_t>();
    result.safariRulesJSON = json.at("safariRulesJSON").get<std::string>();
    // A missing key and an explicit null both leave the field unset, which stays distinct from an
    // empty text.
    if (const auto found = json.find("advancedRulesText"); found != json.end() && !found->is_null())
        result.advancedRulesText = found->get<std::string>();
    return result;
}

}  // namespace tessiva::converter
