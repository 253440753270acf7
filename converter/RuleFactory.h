#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "converter/CosmeticRule.h"
#include "converter/ErrorsCounter.h"
#include "converter/NetworkRule.h"
#include "converter/SafariVersion.h"

namespace tessiva::converter {

// Shared so that the stages of one conversion (and the engine) point at the same rule
// objects, which the exception step narrows in place.
using RulePtr = std::shared_ptr<Rule>;

namespace RuleFactory {

// One rule per usable line, in input order. Lines that cannot be parsed (including
// text that is not valid UTF-8) are counted in `errorsCounter` and skipped;
// comments and blank lines are skipped silently.
std::vector<RulePtr> createRules(std::span<const std::string> lines, SafariVersion version,
                                 ErrorsCounter* errorsCounter = nullptr);
std::vector<RulePtr> createRules(std::span<const std::string_view> lines, SafariVersion version,
                                 ErrorsCounter* errorsCounter = nullptr);

// One text, not trimmed and not rewritten: null for an empty text or a comment;
// throws SyntaxError when it cannot be parsed.
RulePtr createRule(std::string_view ruleText, SafariVersion version);

// Applies "$badfilter" and cosmetic exception rules: network rules first, then
// cosmetic rules, each in input order; the exception rules themselves are gone.
std::vector<RulePtr> filterOutExceptions(const std::vector<RulePtr>& rules, SafariVersion version);

bool isComment(std::string_view text);

}  // namespace RuleFactory
}  // namespace tessiva::converter
