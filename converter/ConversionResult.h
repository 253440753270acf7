#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "converter/ErrorsCounter.h"

namespace tessiva::converter {

// What one conversion gives: the content-blocker JSON, the advanced-rules text and the
// counts the pipeline logs and shows.
struct ConversionResult {
    std::int64_t sourceRulesCount = 0;
    std::int64_t sourceSafariCompatibleRulesCount = 0;
    std::int64_t safariRulesCount = 0;
    std::int64_t advancedRulesCount = 0;
    std::int64_t discardedSafariRules = 0;
    std::int64_t errorsCount = 0;
    std::string safariRulesJSON;
    std::optional<std::string> advancedRulesText;
    // The rules counted in errorsCount, with their reasons (not part of the encoded form).
    std::vector<RefusedRule> refusedRules = {};
    // The rules converted without some of their domains (not part of the encoded form).
    std::vector<RuleWithDomainsLeftOut> domainsLeftOut = {};

    // One rule that does nothing, written whenever there is no entry to write: WebKit
    // refuses an empty rule list.
    static constexpr std::string_view EMPTY_RESULT_JSON =
        R"([{"trigger": {"url-filter": ".*","if-domain": ["domain.com"]},"action":{"type": "ignore-previous-rules"}}])";

    // The result of a cancelled conversion: all counts 0 and the placeholder JSON.
    static ConversionResult cancelled();

    // The two-section report ("## Conversion status", "## Result").
    std::string description() const;
    // The encoded form: the fields under their own names, in declaration order;
    // "advancedRulesText" only when present.
    std::string toJSON() const;
    static ConversionResult fromJSON(std::string_view json);  // throws nlohmann::json::exception

    bool operator==(const ConversionResult&) const = default;
};

}  // namespace tessiva::converter
