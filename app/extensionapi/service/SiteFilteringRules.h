#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/pipeline/sitecheck/UrlFilteringChecker.h"

namespace tessiva::app::extensionapi {

// The per-site switch expressed in user rules: the allowlist rule of a site turns
// filtering off for it and its subdomains, the site's own filtering rule turns it back
// on under an allowlisted enclosing domain. Pure functions of the rules given.
class SiteFilteringRules {
public:
    // What one switch does to the user rules: the texts to remove, then the rule to add.
    struct Edit {
        std::vector<std::string> remove;
        std::optional<std::string> add;

        bool empty() const { return remove.empty() && !add; }
        bool operator==(const Edit&) const = default;
    };

    explicit SiteFilteringRules(std::shared_ptr<const UrlFilteringChecker> checker);

    // A site's own filtering rule wins; else the allowlist rule of the site, its www
    // variant or an enclosing domain turns filtering off.
    bool isFilteringDisabled(std::string_view host, const RuleTexts& rules) const;

    // Nothing for a host that is not a DNS name or IP literal: a rule made from it would
    // reach other sites or carry modifiers of its own.
    std::optional<Edit> edit(std::string_view host, bool enable, const RuleTexts& rules) const;

private:
    std::vector<std::string> filteringRulesOf(std::string_view host, const RuleTexts& rules) const;

    std::shared_ptr<const UrlFilteringChecker> checker_;
};

}  // namespace tessiva::app::extensionapi
