#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/storage/blockers/SafariBlockerType.h"
#include "converter/ErrorsCounter.h"

namespace tessiva::app {

// The statistics of one blocker's conversion; its JSON form is stored with the
// blocker's state, so it is fixed.
struct ConversionInfo {
    int64_t sourceRulesCount = 0;
    int64_t sourceSafariCompatibleRulesCount = 0;
    int64_t safariRulesCount = 0;
    int64_t advancedRulesCount = 0;
    int64_t discardedSafariRules = 0;
    std::optional<std::string> advancedRulesText;
    int64_t errorsCount = 0;

    bool operator==(const ConversionInfo&) const = default;

    static ConversionInfo zero() { return {}; }
    // Every count -1: the figures are not known.
    static ConversionInfo undetermined() { return {-1, -1, -1, -1, -1, std::nullopt, -1}; }

    // "ConversionInfo(sourceRulesCount: 1, …, advancedRulesTextLength: 0)"
    std::string description() const;
};

void to_json(nlohmann::json& j, const ConversionInfo& info);
void from_json(const nlohmann::json& j, ConversionInfo& info);

// Why a blocker has no usable result.
struct BlockerConversionError {
    enum class Kind { cantBuildAdvancedRules, noData, cantSave, cancelled, unknown };
    Kind kind = Kind::unknown;
    std::string cause;  // the engine's error, for cantBuildAdvancedRules; what was kept, for cantSave

    // The case name, with the cause in parentheses when there is one.
    std::string description() const;
};

struct SafariConversionResult {
    SafariBlockerType blockerType;
    std::variant<ConversionInfo, BlockerConversionError> conversionInfo;
    // The rules the blocker's conversion could not take (counted in its errorsCount).
    std::vector<converter::RefusedRule> refusedRules = {};
    // The rules it converted without the domains no host can have.
    std::vector<converter::RuleWithDomainsLeftOut> domainsLeftOut = {};

    bool succeeded() const { return std::holds_alternative<ConversionInfo>(conversionInfo); }
};

}  // namespace tessiva::app
