#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/info/ProductInfo.h"
#include "app/settingsexchange/model/FilterTransferRecords.h"

namespace tessiva::app::Legacy {

// The older product's user rules and allowlist.
struct UserRulesConfig {
    std::optional<bool> enabled;
    std::optional<std::vector<std::string>> userFilterRules;
    std::optional<bool> defaultAllowlistMode;  // false: the inverted allowlist
    std::optional<bool> allowlistEnabled;
    std::optional<std::vector<std::string>> whiteListDomains;
    std::optional<std::vector<std::string>> blockListDomains;
    bool operator==(const UserRulesConfig&) const = default;
};

struct IndexFiltersChange {
    bool found = false;
    std::vector<int64_t> enable;
    std::vector<int64_t> disable;
};

struct UserRulesResult {
    bool enabled = true;
    std::vector<FilterRuleDTO> rules;
};

class LegacyMapper {
public:
    virtual ~LegacyMapper() = default;
    virtual IndexFiltersChange indexFilters(const std::map<int64_t, bool>& filters) const = 0;
    virtual UserRulesResult userRules(const std::optional<UserRulesConfig>& config) const = 0;
};

// Maps the older product's filter states onto the current catalogue (its one
// annoyances filter became five) and folds its allowlist into the user rules.
class Mapper final : public LegacyMapper {
public:
    explicit Mapper(std::shared_ptr<AllowBlockListRuleBuilderImpl> ruleBuilder) : ruleBuilder_(std::move(ruleBuilder)) {}

    IndexFiltersChange indexFilters(const std::map<int64_t, bool>& filters) const override;
    UserRulesResult userRules(const std::optional<UserRulesConfig>& config) const override;

private:
    std::shared_ptr<AllowBlockListRuleBuilderImpl> ruleBuilder_;
};

}  // namespace tessiva::app::Legacy
