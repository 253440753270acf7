#pragma once

#include <memory>

#include "converter/PublicSuffixList.h"
#include "converter/SafariVersion.h"
#include "engine/ParsedRule.h"

namespace tessiva::engine {

// The rule converter's factory and scriptlet parser behind the engine's parser seam:
// the parser the product's builds and lookups use.
class ConverterRuleParser final : public AdvancedRuleParser {
public:
    explicit ConverterRuleParser(converter::SafariVersion version) : version_(version) {}

    std::vector<ParsedRule> parseRules(const std::vector<std::string>& lines) const override;
    std::optional<Scriptlet> parseScriptlet(std::string_view content) const override;
    double safariVersion() const override { return version_.doubleValue(); }

private:
    converter::SafariVersion version_;
};

// The engine's public suffix list as the converter's suffix lookup.
std::shared_ptr<const converter::PublicSuffixLookup> enginePublicSuffixLookup();

}  // namespace tessiva::engine
