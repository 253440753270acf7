/*
 * Builds allowlist rule texts by plain joining; domains are neither checked, escaped nor
 * deduplicated.
 */
#include "app/core/info/ProductInfo.h"

namespace tessiva::app {

std::string AllowBlockListRuleBuilderImpl::invertedAllowlistRule(const std::vector<std::string>& domains) const {
    std::string rule = "@@||*$document";
    // Returning here avoids a rule that ends in a bare ",domain=".
    if (domains.empty()) return rule;
    rule += ",domain=";
    for (size_t i = 0; i < domains.size(); ++i) {
        if (i) rule += "|";
        rule += "~" + domains[i];
    }
    return rule;
}

std::string AllowBlockListRuleBuilderImpl::allowlistRule(const std::string& domain) const {
    // For "example.org" this gives "@@||example.org^$", and the loop then adds
    // "important,document".
    std::string rule = "@@||" + domain + separator;
    for (size_t i = 0; i < modifiers.size(); ++i) {
        if (i) rule += ",";
        rule += modifiers[i];
    }
    return rule;
}

}  // namespace tessiva::app
