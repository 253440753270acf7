#pragma once

#include "engine/ParsedRule.h"

namespace tessiva::engine {

// A small reader of advanced rule texts (cosmetic rules with "##", "#?#", "#$#",
// "#$?#", "#%#" and their "#@" exceptions, an optional "[$path=...]" modifier, and
// "@@" exception network rules with their options). It stands in for the rule
// converter's factory where no converter is linked: the probe, the tests and the
// benchmark.
class StandInRuleParser final : public AdvancedRuleParser {
public:
    explicit StandInRuleParser(double safariVersion = 15.0) : version_(safariVersion) {}
    std::vector<ParsedRule> parseRules(const std::vector<std::string>& lines) const override;
    std::optional<Scriptlet> parseScriptlet(std::string_view content) const override;
    double safariVersion() const override { return version_; }

    static std::optional<ParsedRule> parseLine(std::string_view line);

private:
    double version_;
};

}  // namespace tessiva::engine
