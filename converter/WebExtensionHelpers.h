#pragma once

#include <string>
#include <string_view>

namespace tessiva::converter {

// Allowlist rules and domains turned into each other for the application layer, so
// that it need not know the rule syntax.
class WebExtensionHelpersProtocol {
public:
    virtual ~WebExtensionHelpersProtocol() = default;
    // Whether the user rule names `domain` among its domains or as its address's host
    // (exact text, no subdomains); false for a rule that cannot be parsed.
    virtual bool userRuleIsAssociated(std::string_view domain, std::string_view userRule) const = 0;
    virtual std::string convertDomainToAllowlistRule(std::string_view domain) const = 0;
    virtual std::string convertAllowlistRuleToDomain(std::string_view rule) const = 0;
    virtual std::string convertDomainToInvertedAllowlistRule(std::string_view domain) const = 0;
    virtual std::string convertInvertedAllowlistRuleToDomain(std::string_view rule) const = 0;
};

class WebExtensionHelpers : public WebExtensionHelpersProtocol {
public:
    bool userRuleIsAssociated(std::string_view domain, std::string_view userRule) const override;
    std::string convertDomainToAllowlistRule(std::string_view domain) const override;
    std::string convertAllowlistRuleToDomain(std::string_view rule) const override;
    std::string convertDomainToInvertedAllowlistRule(std::string_view domain) const override;
    std::string convertInvertedAllowlistRuleToDomain(std::string_view rule) const override;
};

}  // namespace tessiva::converter
