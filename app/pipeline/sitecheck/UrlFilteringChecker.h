#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/info/ProductInfo.h"

namespace tessiva::app {

using RuleTexts = std::vector<std::string>;

// Per-site filtering is switched through user rules of two shapes, an allowlist
// site rule "@@||host^$important,document" and a block site rule
// "||host^$important,document". The checker recognises and builds them; it is a pure
// function of its arguments.
class UrlFilteringChecker {
public:
    virtual ~UrlFilteringChecker() = default;
    virtual std::vector<std::string> domainCandidates(std::string_view host) const = 0;
    virtual bool hasAllowlistModifiers(std::string_view rule) const = 0;
    virtual bool hasOwnAllowlistRule(std::string_view domain, const RuleTexts& rules) const = 0;
    virtual bool hasSiteAllowlistRule(std::string_view domain, const RuleTexts& rules) const = 0;
    virtual bool hasBlockRule(std::string_view host, const RuleTexts& rules) const = 0;
    virtual RuleTexts allowlistRules(std::string_view host, const RuleTexts& rules) const = 0;
    virtual bool hasInheritedAllowlistRule(std::string_view host, const RuleTexts& rules) const = 0;
    // Nothing for a host that is empty or not a DNS name or IP literal: a rule built
    // from it would match every page.
    virtual std::optional<std::string> allowlistRule(std::string_view host) const = 0;
    virtual std::optional<std::string> blockRule(std::string_view host) const = 0;
};

class UrlFilteringCheckerImpl final : public UrlFilteringChecker {
public:
    explicit UrlFilteringCheckerImpl(std::shared_ptr<const AllowBlockListRuleBuilderImpl> urlBuilder);

    std::vector<std::string> domainCandidates(std::string_view host) const override;
    bool hasAllowlistModifiers(std::string_view rule) const override;
    bool hasOwnAllowlistRule(std::string_view domain, const RuleTexts& rules) const override;
    bool hasSiteAllowlistRule(std::string_view domain, const RuleTexts& rules) const override;
    bool hasBlockRule(std::string_view host, const RuleTexts& rules) const override;
    RuleTexts allowlistRules(std::string_view host, const RuleTexts& rules) const override;
    bool hasInheritedAllowlistRule(std::string_view host, const RuleTexts& rules) const override;
    std::optional<std::string> allowlistRule(std::string_view host) const override;
    std::optional<std::string> blockRule(std::string_view host) const override;

    // A DNS name (labels of letters, digits, "-" and "_", at most 63 bytes each and
    // 253 in all) or an IPv4 or IPv6 literal.
    static bool isValidHost(std::string_view host);

    // Whether a rule is exactly the allowlist or the block site rule of a valid host:
    // one the per-site switch writes.
    bool isSiteSwitchRule(std::string_view rule) const;

private:
    std::string modifiersText() const;
    std::string allowStem(std::string_view d) const { return "@@||" + std::string(d) + builder_->separator; }
    std::string blockStem(std::string_view d) const { return "||" + std::string(d) + builder_->separator; }
    std::string allowRuleOf(std::string_view d) const { return allowStem(d) + modifiersText(); }
    std::string blockRuleOf(std::string_view d) const { return blockStem(d) + modifiersText(); }
    // The host with its leading "www." label removed, or with one put in front.
    std::string wwwToggle(std::string_view d) const;
    std::string withoutLeadingWww(std::string_view d) const;

    std::shared_ptr<const AllowBlockListRuleBuilderImpl> builder_;
};

}  // namespace tessiva::app
